// The fabric's JTAG master (top register 0x14) and the MAX V test access
// port behind it, with the CPLD's user flash.
//
// Master register: bit 0 TDI written / TDO read, bit 1 TCK, bit 2 reads 1
// while the external header holds the port, bit 3 TMS, bit 4 releases the
// port. A TCK rising edge clocks the TAP only while this master drives the
// port. The bit traffic is served here and never journalled.
//
// TAP: 10-bit IR (captures 0x155, IDCODE after reset); IDCODE, BYPASS,
// SAMPLE over 240 boundary-scan cells (pad p is cells 3p..3p+2); flash
// access entered with 0x199 (user flash) or 0x2CC (configuration flash,
// not modelled: its flash instructions act as BYPASS) and left with 0x166
// or 0x201. In user-flash access: 0x203 selects the 23-bit address
// register, 0x205 reads a word per DR scan, 0x2F4 programs one (bits can
// only be cleared), both advancing the address after the scan; 0x2F2
// erases the sector holding the address when it is loaded. The flash
// registers shift most significant bit first. 0x001 followed by 0x201
// reloads the configuration (counted).
//
// User flash: sim::kUfmWords 32-bit words in two sectors, words
// 0x000-0x1ff and 0x200-0x7ff (the identity record's). Words beyond the
// flash read as ones and ignore programming.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace {

constexpr uint32_t kReg = 0x14;
constexpr uint32_t kTdi = 0x01, kTck = 0x02, kBusy = 0x04, kTms = 0x08, kRelease = 0x10;

enum Tap {
	RESET,
	IDLE,
	DRSELECT,
	DRCAPTURE,
	DRSHIFT,
	DREXIT1,
	DRPAUSE,
	DREXIT2,
	DRUPDATE,
	IRSELECT,
	IRCAPTURE,
	IRSHIFT,
	IREXIT1,
	IRPAUSE,
	IREXIT2,
	IRUPDATE,
};

// IEEE 1149.1: next state for TMS = 0 and TMS = 1.
const uint8_t next_state[16][2] = {
	{IDLE, RESET},	     {IDLE, DRSELECT},	  {DRCAPTURE, IRSELECT}, {DRSHIFT, DREXIT1},
	{DRSHIFT, DREXIT1},  {DRPAUSE, DRUPDATE}, {DRPAUSE, DREXIT2},	 {DRSHIFT, DRUPDATE},
	{IDLE, DRSELECT},    {IRCAPTURE, RESET},  {IRSHIFT, IREXIT1},	 {IRSHIFT, IREXIT1},
	{IRPAUSE, IRUPDATE}, {IRPAUSE, IREXIT2},  {IRSHIFT, IRUPDATE},	 {IDLE, DRSELECT},
};

const char *const tap_names[16] = {"RESET",   "IDLE",	 "DRSELECT", "DRCAPTURE", "DRSHIFT",   "DREXIT1",
				   "DRPAUSE", "DREXIT2", "DRUPDATE", "IRSELECT",  "IRCAPTURE", "IRSHIFT",
				   "IREXIT1", "IRPAUSE", "IREXIT2",  "IRUPDATE"};

constexpr unsigned kIrBits = 10, kIrCapture = 0x155;
constexpr unsigned kReload = 0x001, kSample = 0x005, kIdcode = 0x006, kUfmLeave = 0x166, kUfmEnter = 0x199,
		   kIscDisable = 0x201, kAddress = 0x203, kRead = 0x205, kIscEnable = 0x2CC, kErase = 0x2F2,
		   kProgram = 0x2F4;
constexpr uint32_t kDefaultIdcode = 0x0310A0DD;
constexpr unsigned kPads = 80, kBsrBits = 3 * kPads;
constexpr uint32_t kSector1 = 0x200;
constexpr uint32_t kMagic = 0x4a544147; // "JTAG"

enum Mode : uint32_t { MODE_NONE, MODE_UFM, MODE_ISC };

// Board state, shared by every process: the TAP lives in the CPLD.
struct State {
	uint32_t magic;
	uint32_t idcode;
	uint32_t busy;
	uint32_t tap;
	uint32_t ir_shift, ir;
	uint32_t mode;
	uint32_t reload_armed, reloads;
	uint32_t address;
	// The selected data register: length, direction, bits.
	uint32_t dr_len, dr_msb_first;
	uint64_t dr[4];
	uint8_t pads[kPads];
	// Master register accesses and TCK edges that reached the TAP.
	uint64_t reads, writes, clocks;
};

void init(State &s)
{
	memset(&s, 0, sizeof(s));
	s.magic = kMagic;
	s.idcode = kDefaultIdcode;
	s.tap = RESET;
	s.ir = kIdcode;
	s.dr_len = 1;
}

// Per-process view of one board's JTAG state and flash.
struct Ctx {
	sim::Board *board = nullptr;
	std::string dir;
	State *st = nullptr;
	volatile uint32_t *ufm = nullptr;
};

Ctx &ctx(sim::Board &b)
{
	static Ctx c;
	if (c.board != &b || !c.st || c.dir != b.dir()) {
		c.board = &b;
		c.dir = b.dir();
		c.st = (State *)b.state("jtag", sizeof(State));
		c.ufm = b.ufm();
		if (c.st && c.st->magic != kMagic)
			init(*c.st);
	}
	return c;
}

bool flash_selected(const State &s, unsigned instruction) { return s.mode == MODE_UFM && s.ir == instruction; }

uint32_t flash_word(const Ctx &c, uint32_t address)
{
	return c.ufm && address < sim::kUfmWords ? c.ufm[address] : 0xffffffffu;
}

void capture_dr(Ctx &c)
{
	State &s = *c.st;
	memset(s.dr, 0, sizeof(s.dr));
	s.dr_msb_first = 0;
	if (s.ir == kIdcode) {
		s.dr_len = 32;
		s.dr[0] = s.idcode;
	} else if (s.ir == kSample) {
		s.dr_len = kBsrBits;
		for (unsigned p = 0; p < kPads; p++)
			for (unsigned k = 0; k < 3; k++)
				if ((s.pads[p] >> k) & 1)
					s.dr[(3 * p + k) / 64] |= 1ull << ((3 * p + k) % 64);
	} else if (flash_selected(s, kAddress)) {
		s.dr_len = 23;
		s.dr_msb_first = 1;
		s.dr[0] = s.address & 0x7fffff;
	} else if (flash_selected(s, kRead) || flash_selected(s, kProgram)) {
		s.dr_len = 32;
		s.dr_msb_first = 1;
		s.dr[0] = s.ir == kRead ? flash_word(c, s.address) : 0xffffffffu;
	} else {
		s.dr_len = 1; // BYPASS captures 0
	}
}

void shift_dr(State &s, unsigned tdi)
{
	if (s.dr_msb_first) {
		uint64_t mask = (1ull << s.dr_len) - 1;
		s.dr[0] = ((s.dr[0] << 1) | tdi) & mask;
		return;
	}
	for (unsigned i = 0; i < 4; i++)
		s.dr[i] = (s.dr[i] >> 1) | (i < 3 ? s.dr[i + 1] << 63 : 0);
	unsigned top = s.dr_len - 1;
	s.dr[top / 64] = (s.dr[top / 64] & ~(1ull << (top % 64))) | ((uint64_t)tdi << (top % 64));
}

unsigned tdo(const State &s)
{
	if (s.tap == DRSHIFT)
		return s.dr_msb_first ? (unsigned)(s.dr[0] >> (s.dr_len - 1)) & 1 : (unsigned)s.dr[0] & 1;
	if (s.tap == IRSHIFT)
		return s.ir_shift & 1;
	return 1; // not driven: the pull-up
}

void erase_sector(Ctx &c, uint32_t address)
{
	if (!c.ufm || address >= sim::kUfmWords)
		return;
	uint32_t lo = address < kSector1 ? 0 : kSector1;
	uint32_t hi = address < kSector1 ? kSector1 : (uint32_t)sim::kUfmWords;
	for (uint32_t a = lo; a < hi; a++)
		c.ufm[a] = 0xffffffffu;
}

void update_dr(Ctx &c)
{
	State &s = *c.st;
	if (flash_selected(s, kAddress)) {
		s.address = (uint32_t)s.dr[0] & 0x7fffff;
	} else if (flash_selected(s, kRead)) {
		s.address = (s.address + 1) & 0x7fffff;
	} else if (flash_selected(s, kProgram)) {
		if (c.ufm && s.address < sim::kUfmWords)
			c.ufm[s.address] &= (uint32_t)s.dr[0];
		s.address = (s.address + 1) & 0x7fffff;
	}
}

void update_ir(Ctx &c)
{
	State &s = *c.st;
	s.ir = s.ir_shift;
	switch (s.ir) {
	case kUfmEnter:
		s.mode = MODE_UFM;
		break;
	case kIscEnable:
		s.mode = MODE_ISC;
		break;
	case kUfmLeave:
		s.mode = MODE_NONE;
		break;
	case kIscDisable:
		s.mode = MODE_NONE;
		if (s.reload_armed)
			s.reloads++;
		s.reload_armed = 0;
		break;
	case kReload:
		s.reload_armed = 1;
		break;
	case kErase:
		if (s.mode == MODE_UFM)
			erase_sector(c, s.address);
		break;
	}
}

// One rising TCK edge: the current state acts, then the TAP moves.
void clock(Ctx &c, unsigned tms, unsigned tdi)
{
	State &s = *c.st;
	s.clocks++;
	switch (s.tap) {
	case DRCAPTURE:
		capture_dr(c);
		break;
	case DRSHIFT:
		shift_dr(s, tdi);
		break;
	case IRCAPTURE:
		s.ir_shift = kIrCapture;
		break;
	case IRSHIFT:
		s.ir_shift = (s.ir_shift >> 1) | (tdi << (kIrBits - 1));
		break;
	}
	s.tap = next_state[s.tap & 15][tms];
	if (s.tap == DRUPDATE) {
		update_dr(c);
	} else if (s.tap == IRUPDATE) {
		update_ir(c);
	} else if (s.tap == RESET) {
		s.ir = kIdcode;
		s.reload_armed = 0;
	}
}

bool master_read(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t *val)
{
	Ctx &c = ctx(b);
	if (off != kReg || !c.st)
		return false;
	State &s = *c.st;
	s.reads++;
	uint32_t v = win[kReg / 4] & ~(kTdi | kBusy);
	*val = v | (s.busy ? kBusy : 0) | tdo(s);
	return true;
}

bool master_write(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t val)
{
	Ctx &c = ctx(b);
	if (off != kReg || !c.st)
		return false;
	State &s = *c.st;
	s.writes++;
	uint32_t prev = win[kReg / 4];
	win[kReg / 4] = val & ~kBusy;
	bool driven = !(val & kRelease) && !s.busy;
	if (driven && !(prev & kTck) && (val & kTck))
		clock(c, (val & kTms) ? 1 : 0, val & kTdi);
	return true;
}

int create(sim::Board &b)
{
	Ctx &c = ctx(b);
	if (!c.st)
		return -EIO;
	init(*c.st);
	return 0;
}

void show(const State &s)
{
	printf("busy %u\nidcode 0x%08x\ntap %s\nir 0x%03x\nmode %s\naddress 0x%x\nreloads %u\n", s.busy, s.idcode,
	       tap_names[s.tap & 15], s.ir,
	       s.mode == MODE_UFM   ? "ufm"
	       : s.mode == MODE_ISC ? "isc"
				    : "none",
	       s.address, s.reloads);
	printf("reads %llu\nwrites %llu\nclocks %llu\n", (unsigned long long)s.reads, (unsigned long long)s.writes,
	       (unsigned long long)s.clocks);
}

const char usage[] = "usage: hubsim jtag DIR [busy on|off | idcode VALUE | pad N VALUE | clear]\n";

int command(sim::Board &b, int argc, char **argv)
{
	Ctx &c = ctx(b);
	if (!c.st) {
		fprintf(stderr, "hubsim: no JTAG state in %s\n", b.dir().c_str());
		return 1;
	}
	State &s = *c.st;
	uint32_t v, n;
	if (argc == 1) {
		show(s);
		return 0;
	}
	std::string what = argv[1];
	if (what == "clear" && argc == 2) {
		s.reads = s.writes = s.clocks = 0;
		return 0;
	}
	if (what == "busy" && argc == 3 && (!strcmp(argv[2], "on") || !strcmp(argv[2], "off"))) {
		s.busy = !strcmp(argv[2], "on");
		return 0;
	}
	if (what == "idcode" && argc == 3) {
		if (!sim::parse_u32(argv[2], &v)) {
			fprintf(stderr, "hubsim: bad IDCODE '%s'\n", argv[2]);
			return 1;
		}
		s.idcode = v;
		return 0;
	}
	if (what == "pad" && argc == 4) {
		if (!sim::parse_u32(argv[2], &n) || n >= kPads || !sim::parse_u32(argv[3], &v) || v > 7) {
			fprintf(stderr, "hubsim: bad pad setting '%s %s' (pad 0..79, value 0..7)\n", argv[2], argv[3]);
			return 1;
		}
		s.pads[n] = (uint8_t)v;
		return 0;
	}
	fputs(usage, stderr);
	return 2;
}

sim::Register reg([] {
	sim::add_window_hook({"top", kReg, kReg, master_read, master_write});
	sim::add_create_hook(create);
	sim::add_command({"jtag",
			  "  hubsim jtag DIR                       show the CPLD's TAP, flash access state and\n"
			  "                                        master register access counts\n"
			  "  hubsim jtag DIR busy on|off           the external header (J7) holds the JTAG port\n"
			  "  hubsim jtag DIR idcode VALUE          the CPLD's identification code\n"
			  "  hubsim jtag DIR pad N VALUE           boundary-scan cells of pad N (0..79), 0..7\n"
			  "  hubsim jtag DIR clear                 zero the access counts\n",
			  command});
});

} // namespace
