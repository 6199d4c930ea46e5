// The free-running counters of the top window: clock cycle counters and
// packet and event counters. A counter holds its value until it is given a
// rate; then it reads base + rate x (now - t0), modulo 2^32, so it wraps as
// the fabric's does. Rates live in board state so that every process sees
// one board.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"

namespace {

constexpr uint32_t kLo = 0x1c, kHi = 0x28c;
constexpr int64_t kNsPerS = 1000000000;
const char kState[] = "counters";

// A register family: 'n' counters 'stride' bytes apart from 'first'.
const struct Family {
	const char *name; // %u: the port, chain or adder input
	uint32_t first, stride;
	unsigned n;
	uint32_t nominal_hz; // clocks only
} families[] = {
	{"sys_clock", 0x1c, 0, 1, 250000000},	    {"ch%u_clock", 0x28, 4, 7, 125000000},
	{"xg_ref_clock", 0x48, 0, 1, 156250000},    {"ch_ref_clock", 0x4c, 0, 1, 125000000},
	{"clay_ref_clock", 0x50, 0, 1, 100000000},  {"xg%u_clock", 0x70, 4, 4, 156250000},
	{"fec_no_data_errors", 0xdc, 0, 1, 0},	    {"xg%u_tx_packets", 0x100, 8, 4, 0},
	{"xg%u_rx_packets", 0x104, 8, 4, 0},	    {"ch%u_tx_packets", 0x120, 8, 7, 0},
	{"ch%u_rx_packets", 0x124, 8, 7, 0},	    {"adder%u_in_packets", 0x158, 4, 6, 0},
	{"ch%u_link_events", 0x190, 4, 7, 0},	    {"fec_tx_packets", 0x1b0, 0, 1, 0},
	{"fec_rx_packets", 0x1b4, 0, 1, 0},	    {"fec_throttle_count", 0x1b8, 0, 1, 0},
	{"dec_tx_packets", 0x1c0, 0, 1, 0},	    {"dec_rx_packets", 0x1c4, 0, 1, 0},
	{"dec_adder_packets", 0x1c8, 0, 1, 0},	    {"cpu_tx_packets", 0x1e0, 0, 1, 0},
	{"cpu_rx_packets", 0x1e4, 0, 1, 0},	    {"adder%u_unready_count", 0x200, 4, 6, 0},
	{"adder%u_throttle_count", 0x220, 4, 6, 0}, {"adder%u_discard_count", 0x240, 4, 6, 0},
	{"fec_mm2s_axis_count", 0x260, 0, 1, 0},    {"fec_mm2s_cmd_count", 0x264, 0, 1, 0},
	{"fec_mm2s_sts_count", 0x268, 0, 1, 0},	    {"fec_s2mm_axis_count", 0x26c, 0, 1, 0},
	{"fec_s2mm_cmd_count", 0x270, 0, 1, 0},	    {"fec_s2mm_sts_count", 0x274, 0, 1, 0},
	{"dec_mm2s_axis_count", 0x278, 0, 1, 0},    {"dec_mm2s_cmd_count", 0x27c, 0, 1, 0},
	{"dec_mm2s_sts_count", 0x280, 0, 1, 0},	    {"dec_s2mm_axis_count", 0x284, 0, 1, 0},
	{"dec_s2mm_cmd_count", 0x288, 0, 1, 0},	    {"dec_s2mm_sts_count", 0x28c, 0, 1, 0},
};

struct Def {
	std::string name;
	uint32_t off, nominal_hz;
};

struct Table {
	std::vector<Def> defs;
	int index[kHi / 4 + 1]; // by offset / 4; -1: not a counter
};

const Table &table()
{
	static const Table t = [] {
		Table t;
		memset(t.index, -1, sizeof(t.index));
		for (const Family &f : families)
			for (unsigned i = 0; i < f.n; i++) {
				char name[40];
				snprintf(name, sizeof(name), f.name, i);
				uint32_t off = f.first + i * f.stride;
				t.index[off / 4] = (int)t.defs.size();
				t.defs.push_back({name, off, f.nominal_hz});
			}
		return t;
	}();
	return t;
}

int index_of(uint32_t off) { return off >= kLo && off <= kHi && off % 4 == 0 ? table().index[off / 4] : -1; }

// One counter, shared by every process: a sequence count, odd while a
// writer is changing the rest, lets a reader take a consistent copy.
struct Shared {
	uint32_t seq;
	uint32_t rate; // counts per second; 0: the window memory holds the value
	uint32_t base;
	uint32_t pad;
	int64_t t0_ns;
};

struct Snap {
	uint32_t rate, base;
	int64_t t0_ns;
};

Shared *shared(sim::Board &b) { return (Shared *)b.state(kState, sizeof(Shared) * table().defs.size()); }

Snap load(const Shared *c)
{
	Snap s{};
	// Bounded: a writer that died mid-change must not hang the reader.
	for (int tries = 0; tries < 1000; tries++) {
		uint32_t seq = __atomic_load_n(&c->seq, __ATOMIC_ACQUIRE);
		s.rate = __atomic_load_n(&c->rate, __ATOMIC_RELAXED);
		s.base = __atomic_load_n(&c->base, __ATOMIC_RELAXED);
		s.t0_ns = __atomic_load_n(&c->t0_ns, __ATOMIC_RELAXED);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (!(seq & 1) && __atomic_load_n(&c->seq, __ATOMIC_RELAXED) == seq)
			break;
	}
	return s;
}

// 'mem' takes the new base too: a stopped counter reads the memory.
void store(Shared *c, const Snap &s, volatile uint32_t *mem)
{
	uint32_t seq = __atomic_load_n(&c->seq, __ATOMIC_RELAXED);
	__atomic_store_n(&c->seq, seq | 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	*mem = s.base;
	__atomic_store_n(&c->rate, s.rate, __ATOMIC_RELAXED);
	__atomic_store_n(&c->base, s.base, __ATOMIC_RELAXED);
	__atomic_store_n(&c->t0_ns, s.t0_ns, __ATOMIC_RELAXED);
	__atomic_store_n(&c->seq, (seq | 1) + 1, __ATOMIC_RELEASE);
}

// Unsigned 32-bit arithmetic throughout: the count wraps like the register.
uint32_t value_at(const Snap &s, int64_t now)
{
	uint64_t dt = now > s.t0_ns ? (uint64_t)(now - s.t0_ns) : 0;
	uint64_t n = (uint64_t)s.rate * (dt / kNsPerS) + (uint64_t)s.rate * (dt % kNsPerS) / kNsPerS;
	return s.base + (uint32_t)n;
}

uint32_t value(const Snap &s, volatile uint32_t *win, uint32_t off, int64_t now)
{
	return s.rate ? value_at(s, now) : win[off / 4];
}

// Writers are hubsim commands; one at a time, so that two of them cannot
// interleave their changes of one counter.
class WriteLock {
public:
	explicit WriteLock(sim::Board &b) : fd_(open((b.dir() + "/" + kState).c_str(), O_RDWR))
	{
		if (fd_ >= 0)
			flock(fd_, LOCK_EX);
	}
	~WriteLock()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	WriteLock(const WriteLock &) = delete;
	WriteLock &operator=(const WriteLock &) = delete;

private:
	int fd_;
};

// Re-bases the counter at its present value (or 'put') and gives it 'rate'.
void rebase(Shared *c, volatile uint32_t *win, uint32_t off, uint32_t rate, const uint32_t *put)
{
	int64_t now = sim::now_ns();
	uint32_t v = put ? *put : value(load(c), win, off, now);
	store(c, {rate, v, now}, &win[off / 4]);
}

bool counter_read(sim::Board &b, volatile uint32_t *, uint32_t off, uint32_t *val)
{
	int i = index_of(off);
	Shared *c = i < 0 ? nullptr : shared(b);
	if (!c)
		return false;
	Snap s = load(&c[i]);
	if (!s.rate)
		return false;
	*val = value_at(s, sim::now_ns());
	return true;
}

bool counter_inject(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t val)
{
	int i = index_of(off);
	Shared *c = i < 0 ? nullptr : shared(b);
	if (!c)
		return false;
	WriteLock lock(b);
	rebase(&c[i], win, off, load(&c[i]).rate, &val);
	return true;
}

int create(sim::Board &b) { return shared(b) ? 0 : -EIO; }

// The counters 'what' names: a top-window offset, a name or a pattern.
bool pick(const char *what, std::vector<int> *out)
{
	uint32_t off;
	if (sim::parse_u32(what, &off)) {
		int i = index_of(off);
		if (i < 0) {
			fprintf(stderr, "hubsim: 0x%x is not a counter of the top window\n", off);
			return false;
		}
		out->push_back(i);
		return true;
	}
	size_t before = out->size();
	const std::vector<Def> &defs = table().defs;
	for (size_t i = 0; i < defs.size(); i++)
		if (fnmatch(what, defs[i].name.c_str(), 0) == 0)
			out->push_back((int)i);
	if (out->size() == before) {
		fprintf(stderr, "hubsim: no counter '%s' (hubsim rate DIR lists them)\n", what);
		return false;
	}
	return true;
}

int cmd_rate(sim::Board &b, int argc, char **argv)
{
	size_t len = 0;
	volatile uint32_t *win = b.window("top", &len);
	Shared *c = shared(b);
	if (!win || len <= kHi || !c) {
		fprintf(stderr, "hubsim: no top window in %s\n", b.dir().c_str());
		return 1;
	}
	const std::vector<Def> &defs = table().defs;
	// "top" only announces an offset.
	std::vector<const char *> args;
	for (int i = 1; i < argc; i++)
		if (strcmp(argv[i], "top"))
			args.push_back(argv[i]);

	if (args.empty()) {
		int64_t now = sim::now_ns();
		for (size_t i = 0; i < defs.size(); i++) {
			Snap s = load(&c[i]);
			printf("%-24s 0x%03x %10u 0x%08x\n", defs[i].name.c_str(), defs[i].off, s.rate,
			       value(s, win, defs[i].off, now));
		}
		return 0;
	}

	std::vector<std::pair<int, uint32_t>> todo;
	if (args.size() == 1 && !strcmp(args[0], "clocks")) {
		for (size_t i = 0; i < defs.size(); i++)
			if (defs[i].nominal_hz)
				todo.push_back({(int)i, defs[i].nominal_hz});
	} else if (args.size() % 2 == 0) {
		// Every setting is checked before any is made.
		for (size_t k = 0; k < args.size(); k += 2) {
			std::vector<int> which;
			uint32_t hz;
			if (!pick(args[k], &which))
				return 1;
			if (!sim::parse_u32(args[k + 1], &hz)) {
				fprintf(stderr, "hubsim: bad rate '%s' (counts per second)\n", args[k + 1]);
				return 1;
			}
			for (int i : which)
				todo.push_back({i, hz});
		}
	} else {
		fprintf(stderr, "usage: hubsim rate DIR [[top] COUNTER HZ]... | clocks\n");
		return 2;
	}
	WriteLock lock(b);
	for (auto &t : todo)
		rebase(&c[t.first], win, defs[t.first].off, t.second, nullptr);
	return 0;
}

sim::Register reg([] {
	sim::add_window_hook({"top", kLo, kHi, counter_read, nullptr});
	sim::add_inject_hook({"top", kLo, kHi, counter_read, counter_inject});
	sim::add_create_hook(create);
	sim::add_command(
		{"rate",
		 "  hubsim rate DIR                       list the top window's counters: NAME OFFSET HZ VALUE\n"
		 "  hubsim rate DIR [top] COUNTER HZ...   COUNTER counts HZ per second on from the value it\n"
		 "                                        holds (HZ 0: it stops where it stands). COUNTER: a\n"
		 "                                        byte offset, a name or a pattern ('xg*_rx_packets').\n"
		 "                                        A fresh hub's counters stand still; `set` on a\n"
		 "                                        running counter re-bases it at the value put\n"
		 "  hubsim rate DIR clocks                every clock counter at its nominal rate: sys 250 MHz,\n"
		 "                                        ch_ref 125, xg_ref 156.25, clay_ref 100, xgN 156.25,\n"
		 "                                        chN 125\n",
		 cmd_rate});
});

} // namespace
