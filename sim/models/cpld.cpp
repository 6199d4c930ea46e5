// The CPLD's status side: write-one-to-clear fault registers (with fault
// conditions that persist), the debug multiplexer's per-domain words, the
// trace FIFO and the hotplug acknowledge that clears the fabric's mirror.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "sim/sim.h"

namespace {

constexpr unsigned kDbgMux = 0x04, kSysCtrl = 0x09, kSomEn = 0x15, kSomCtrlErr = 0x17, kSomDebug = 0x1f,
		   kSeqStat = 0x20, kSe = 0x23, kPwrCtrlErr = 0x27, kTraceData = 0x2c, kTraceStat = 0x2d;
constexpr uint16_t kTraceClear = 0xc100, kTraceMark = 0xc101, kHotplugAck = 0x9735;
// The fabric mirrors the CPLD status word at top 0xb0 (low half); the
// hotplug bits are 16-27 of it.
constexpr uint32_t kMirrorLow = 0xb0, kHotplugBits = 0x0fff0000;
// Bit 45 of the word, in the high half at 0xb4: the PLL is locked.
constexpr uint32_t kMirrorHigh = 0xb4, kPllLocked = 1u << 13;

// Per-domain words behind DBG_MUX, for the sixteen selector values.
constexpr unsigned kMuxDomains = 16;
enum { kStatus, kDebug, kTime, kWords };
const char *const kWordNames[kWords] = {"status", "debug", "time"};

uint16_t *mux_words(sim::Board &b) { return (uint16_t *)b.state("cpld_dbgmux", kMuxDomains * kWords * 2); }

// The trace FIFO, as many words as the depth field can report.
constexpr uint32_t kTraceWords = 1024;
constexpr uint16_t kEmpty = 1, kFull = 2, kDropped = 4, kDrop = 8;
struct Trace {
	uint32_t head, count;
	uint16_t flags; // kDropped, kDrop
	uint16_t words[kTraceWords];
};

Trace *trace(sim::Board &b) { return (Trace *)b.state("cpld_trace", sizeof(Trace)); }

// TRACE_STAT is kept current in the register file, so that `hubsim get`
// shows it and `hubsim set` can still inject a status.
void sync_trace_stat(sim::Board &b, Trace *t)
{
	volatile uint16_t *regs = b.cpld();
	if (!regs)
		return;
	uint16_t st = (uint16_t)(t->count << 4) | (t->flags & (kDropped | kDrop));
	if (t->count == 0)
		st |= kEmpty;
	if (t->count == kTraceWords)
		st |= kFull;
	regs[kTraceStat] = st;
}

void trace_push(Trace *t, uint16_t w)
{
	if (t->count == kTraceWords) {
		t->flags |= kDropped | kDrop;
		return;
	}
	t->words[(t->head + t->count++) % kTraceWords] = w;
}

// Conditions that hold a fault bit: the CPLD latches it again as soon as
// it is cleared.
struct Faults {
	uint16_t hold[3];
};
const unsigned kFaultRegs[3] = {kSomCtrlErr, kSe, kPwrCtrlErr};

int fault_index(unsigned addr)
{
	for (int i = 0; i < 3; i++)
		if (kFaultRegs[i] == addr)
			return i;
	return -1;
}

Faults *faults(sim::Board &b) { return (Faults *)b.state("cpld_faults", sizeof(Faults)); }

bool mux_read(sim::Board &b, unsigned, uint16_t *val)
{
	volatile uint16_t *regs = b.cpld();
	uint16_t *w = mux_words(b);
	if (!regs || !w)
		return false;
	uint16_t sel = regs[kDbgMux];
	int which = sel & 0x8000 ? kDebug : sel & 0x4000 ? kTime : kStatus;
	*val = w[(sel & 0xf) * kWords + which];
	return true;
}

bool fault_write(sim::Board &b, unsigned addr, uint16_t val)
{
	volatile uint16_t *regs = b.cpld();
	Faults *f = faults(b);
	int i = fault_index(addr);
	if (!regs || !f || i < 0)
		return false;
	regs[addr] = (regs[addr] & ~val) | f->hold[i];
	return true;
}

uint16_t now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint16_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Other models may act on other commands: the register always takes the
// value, and the access stays unserved.
bool sys_ctrl_write(sim::Board &b, unsigned, uint16_t val)
{
	volatile uint16_t *regs = b.cpld();
	Trace *t = trace(b);
	if (!regs || !t)
		return false;
	if (val == kHotplugAck) {
		size_t len;
		volatile uint32_t *top = b.window("top", &len);
		if (top && len > kMirrorLow)
			top[kMirrorLow / 4] &= ~kHotplugBits;
	} else if (val == kTraceClear) {
		t->head = t->count = 0;
		t->flags = 0;
		sync_trace_stat(b, t);
	} else if (val == kTraceMark) {
		// w0 = w4, w1 = w5, w2 = w6 is what makes a record a mark.
		uint16_t rec[8] = {regs[kSomDebug], regs[kSomEn], 0, 0, regs[kSomDebug], regs[kSomEn], 0, now_ms()};
		for (uint16_t w : rec)
			trace_push(t, w);
		sync_trace_stat(b, t);
	}
	return false;
}

bool trace_read(sim::Board &b, unsigned addr, uint16_t *val)
{
	volatile uint16_t *regs = b.cpld();
	Trace *t = trace(b);
	if (!regs || !t || addr != kTraceData)
		return false;
	// An empty FIFO leaves the data register as it was.
	if (t->count == 0)
		return false;
	*val = t->words[t->head];
	t->head = (t->head + 1) % kTraceWords;
	t->count--;
	t->flags &= ~kDrop;
	regs[kTraceData] = *val;
	sync_trace_stat(b, t);
	return true;
}

// Both trace registers are read-only.
bool trace_write(sim::Board &, unsigned, uint16_t) { return true; }

int create(sim::Board &b)
{
	volatile uint16_t *regs = b.cpld();
	uint16_t *w = mux_words(b);
	Trace *t = trace(b);
	if (!regs || !w || !t || !faults(b))
		return -EIO;
	// Sequencer up with every domain requested; each domain on and good.
	regs[kSeqStat] = 0x8fff;
	for (unsigned n = 0; n < 12; n++) {
		w[n * kWords + kStatus] = 0x00fc;
		w[n * kWords + kDebug] = 0x0033;
	}
	sync_trace_stat(b, t);
	size_t len;
	volatile uint32_t *top = b.window("top", &len);
	if (top && len > kMirrorHigh)
		top[kMirrorHigh / 4] = kPllLocked;
	return 0;
}

bool parse16(const char *s, uint32_t *v) { return sim::parse_u32(s, v) && *v <= 0xffff; }

int cmd_dbgmux(sim::Board &b, int argc, char **argv)
{
	uint32_t n, val = 0;
	int which = -1;
	for (int i = 0; argc >= 3 && i < kWords; i++)
		if (!strcmp(argv[2], kWordNames[i]))
			which = i;
	if ((argc != 3 && argc != 4) || !sim::parse_u32(argv[1], &n) || n >= kMuxDomains || which < 0) {
		fprintf(stderr, "usage: hubsim dbgmux DIR DOMAIN status|debug|time [VALUE] (DOMAIN 0..15)\n");
		return 2;
	}
	if (argc == 4 && !parse16(argv[3], &val)) {
		fprintf(stderr, "hubsim: bad value '%s' for a 16-bit word\n", argv[3]);
		return 1;
	}
	uint16_t *w = mux_words(b);
	if (!w) {
		fprintf(stderr, "hubsim: no CPLD state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 3)
		printf("0x%08x\n", w[n * kWords + which]);
	else
		w[n * kWords + which] = (uint16_t)val;
	return 0;
}

int cmd_trace(sim::Board &b, int argc, char **argv)
{
	Trace *t = trace(b);
	if (!t || !b.cpld()) {
		fprintf(stderr, "hubsim: no CPLD state in %s\n", b.dir().c_str());
		return 1;
	}
	std::string op = argc >= 2 ? argv[1] : "";
	if (op == "show" && argc == 2) {
		// Eight words, a record, to a line.
		for (uint32_t i = 0; i < t->count; i++)
			printf("%s0x%04x%s", i % 8 ? " " : "", t->words[(t->head + i) % kTraceWords],
			       i % 8 == 7 || i + 1 == t->count ? "\n" : "");
		return 0;
	}
	if (op == "clear" && argc == 2) {
		t->head = t->count = 0;
		t->flags = 0;
		sync_trace_stat(b, t);
		return 0;
	}
	if (op == "push" && argc >= 3) {
		std::vector<uint16_t> words;
		for (int i = 2; i < argc; i++) {
			uint32_t v;
			if (!parse16(argv[i], &v)) {
				fprintf(stderr, "hubsim: bad trace word '%s'\n", argv[i]);
				return 1;
			}
			words.push_back((uint16_t)v);
		}
		for (uint16_t w : words)
			trace_push(t, w);
		sync_trace_stat(b, t);
		return 0;
	}
	fprintf(stderr, "usage: hubsim trace DIR push WORD... | clear | show\n");
	return 2;
}

int cmd_cpldfault(sim::Board &b, int argc, char **argv)
{
	uint32_t addr, mask;
	if (argc != 3 || !sim::parse_u32(argv[1], &addr) || fault_index(addr) < 0) {
		fprintf(stderr, "usage: hubsim cpldfault DIR REG MASK (REG 0x17, 0x23 or 0x27)\n");
		return 2;
	}
	if (!parse16(argv[2], &mask)) {
		fprintf(stderr, "hubsim: bad mask '%s' for a 16-bit register\n", argv[2]);
		return 1;
	}
	volatile uint16_t *regs = b.cpld();
	Faults *f = faults(b);
	if (!regs || !f) {
		fprintf(stderr, "hubsim: no CPLD state in %s\n", b.dir().c_str());
		return 1;
	}
	f->hold[fault_index(addr)] = (uint16_t)mask;
	regs[addr] |= (uint16_t)mask;
	return 0;
}

sim::Register reg([] {
	sim::add_cpld_hook({kDbgMux, kDbgMux, mux_read, nullptr});
	sim::add_cpld_hook({kSysCtrl, kSysCtrl, nullptr, sys_ctrl_write});
	sim::add_cpld_hook({kSomCtrlErr, kSomCtrlErr, nullptr, fault_write});
	sim::add_cpld_hook({kSe, kSe, nullptr, fault_write});
	sim::add_cpld_hook({kPwrCtrlErr, kPwrCtrlErr, nullptr, fault_write});
	sim::add_cpld_hook({kTraceData, kTraceStat, trace_read, trace_write});
	sim::add_create_hook(create);
	sim::add_command({"dbgmux",
			  "  hubsim dbgmux DIR DOMAIN WORD [VALUE] print (or set) the CPLD's status, debug or time\n"
			  "                                        word of a domain (0..15), as DBG_MUX selects it\n",
			  cmd_dbgmux});
	sim::add_command({"trace",
			  "  hubsim trace DIR push WORD...         append 16-bit words to the CPLD trace FIFO\n"
			  "  hubsim trace DIR clear|show           empty the trace FIFO, or print what it holds\n",
			  cmd_trace});
	sim::add_command(
		{"cpldfault",
		 "  hubsim cpldfault DIR REG MASK         a fault that persists: the bits of MASK latch in\n"
		 "                                        REG (0x17, 0x23, 0x27) now and again after every\n"
		 "                                        clear; MASK 0 ends it (the bits stay until cleared)\n",
		 cmd_cpldfault});
});

} // namespace
