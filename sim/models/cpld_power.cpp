// The CPLD's power side: the tray sequencer (SEQ_STAT, PG_STAT) and the
// SOM (SOM_STAT) follow the system-control commands and the SOM power
// requests a settable delay after they are written; the presence overrides
// the register-access library writes change PRES and, on a tray that is up,
// the chains' power; a firmware reset leaves the CPLD silent for the delay.
// A change lands at the first read of SOM_STAT, SEQ_STAT or PG_STAT once its
// time has come on the monotonic clock (or when `hubsim power` shows it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

constexpr unsigned kPgStat = 0x02, kPres = 0x03, kForceMask = 0x05, kForceOn = 0x06, kHwStat = 0x07, kSysCtrl = 0x09,
		   kSomStat = 0x10, kSeqStat = 0x20;
constexpr uint16_t kSwOff = 0xdea0, kSwOn = 0xdea1, kSwCyc = 0xdea2, kFwRst = 0xdead;
constexpr uint16_t kShedReq = 0x1000;
constexpr uint16_t kDomains = 0x0fff, kUpDone = 0x8000, kDnDone = 0x4000, kShedDone = 0x1000;
constexpr uint16_t kPresOverride = 0x8000;
// A SOM that is up: up_done, som_en and every power good but the ATX pair,
// which an ATX board (HW_STAT bit 15) adds.
constexpr uint16_t kSomUp = 0x8fff, kSomAtxGood = 0x3000, kHwAtx = 0x8000;
// What a shed keeps: MAIN 1, MAIN 2 and HOST.
constexpr uint16_t kShedKeeps = 0x0007;
constexpr uint32_t kDefaultDelayMs = 2;

enum Event : uint32_t { EV_NONE, EV_TRAY_DOWN, EV_TRAY_UP, EV_SOM_DOWN, EV_SOM_UP, EV_SHED };
// Transitions that a test can make never complete.
enum Fail : uint32_t { FAIL_SOM_UP = 1, FAIL_SOM_DOWN = 2, FAIL_TRAY_UP = 4, FAIL_TRAY_DOWN = 8 };
const struct {
	const char *name;
	uint32_t bit;
} kFails[] = {
	{"som-up", FAIL_SOM_UP},
	{"som-down", FAIL_SOM_DOWN},
	{"tray-up", FAIL_TRAY_UP},
	{"tray-down", FAIL_TRAY_DOWN},
};

constexpr unsigned kSlots = 32;
const char kState[] = "cpld_power";

struct Pending {
	int64_t at_ns;
	uint32_t ev; // EV_NONE: free slot
};
struct Power {
	uint32_t delay_ms;
	uint32_t fail;
	// The domains the sequencer brings up; taken from SEQ_STAT at the first
	// command, so that an injected SEQ_STAT is what powers up.
	uint32_t req, req_valid;
	int64_t silent_until_ns;
	Pending slot[kSlots];
};

Power *power(sim::Board &b) { return (Power *)b.state(kState, sizeof(Power)); }

uint16_t effective_pres(sim::Board &b, volatile uint16_t *regs)
{
	uint16_t mask = (uint16_t)(b.line("pres_force_mask") & kDomains);
	uint16_t on = (uint16_t)b.line("pres_force_on");
	if (!mask)
		return regs[kPres];
	return (uint16_t)((regs[kPres] & ~mask & ~kPresOverride) | (on & mask) | kPresOverride);
}

void take_req(Power *p, volatile uint16_t *regs)
{
	if (!p->req_valid) {
		p->req = regs[kSeqStat] & kDomains;
		p->req_valid = 1;
	}
}

void som_up(volatile uint16_t *regs) { regs[kSomStat] = kSomUp | (regs[kHwStat] & kHwAtx ? kSomAtxGood : 0); }

void apply(Power *p, volatile uint16_t *regs, uint32_t ev)
{
	take_req(p, regs);
	switch (ev) {
	case EV_TRAY_DOWN:
		if (!(p->fail & FAIL_TRAY_DOWN)) {
			regs[kSeqStat] = kDnDone;
			regs[kPgStat] &= ~kDomains;
		}
		if (!(p->fail & FAIL_SOM_DOWN))
			regs[kSomStat] = kDnDone;
		break;
	case EV_TRAY_UP:
		if (!(p->fail & FAIL_TRAY_UP)) {
			regs[kSeqStat] = (uint16_t)(kUpDone | p->req);
			regs[kPgStat] = (uint16_t)((regs[kPgStat] & ~kDomains) | p->req);
		}
		if (!(p->fail & FAIL_SOM_UP))
			som_up(regs);
		break;
	case EV_SOM_DOWN:
		if (!(p->fail & FAIL_SOM_DOWN))
			regs[kSomStat] = kDnDone;
		break;
	case EV_SOM_UP:
		if (!(p->fail & FAIL_SOM_UP))
			som_up(regs);
		break;
	case EV_SHED:
		regs[kSeqStat] = (uint16_t)((regs[kSeqStat] & ~(kDomains & ~kShedKeeps)) | kShedDone);
		regs[kPgStat] &= (uint16_t) ~(kDomains & ~kShedKeeps);
		break;
	}
}

// Due changes into the register file, oldest first. Called with the lock.
void catch_up_locked(Power *p, volatile uint16_t *regs)
{
	int64_t now = sim::now_ns();
	for (;;) {
		Pending *first = nullptr;
		for (Pending &s : p->slot)
			if (s.ev && s.at_ns <= now && (!first || s.at_ns < first->at_ns))
				first = &s;
		if (!first)
			return;
		uint32_t ev = first->ev;
		first->ev = EV_NONE;
		apply(p, regs, ev);
	}
}

void catch_up(sim::Board &b)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs)
		return;
	sim::StateLock lock(b, kState);
	catch_up_locked(p, regs);
}

// After 'after_ms' delays from now. A full schedule lands its oldest change
// at once rather than losing one.
void schedule(Power *p, volatile uint16_t *regs, uint32_t ev, uint32_t after_ms)
{
	int64_t at = sim::now_ns() + (int64_t)after_ms * 1000000;
	if (after_ms == 0) {
		apply(p, regs, ev);
		return;
	}
	Pending *slot = nullptr, *oldest = nullptr;
	for (Pending &s : p->slot) {
		if (!s.ev && !slot)
			slot = &s;
		if (s.ev && (!oldest || s.at_ns < oldest->at_ns))
			oldest = &s;
	}
	if (!slot) {
		apply(p, regs, oldest->ev);
		slot = oldest;
	}
	*slot = {at, ev};
}

bool sys_ctrl_write(sim::Board &b, unsigned, uint16_t val)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs || (val != kSwOff && val != kSwOn && val != kSwCyc && val != kFwRst))
		return false;
	sim::StateLock lock(b, kState);
	catch_up_locked(p, regs);
	take_req(p, regs);
	uint32_t d = p->delay_ms;
	switch (val) {
	case kSwOff:
		regs[kSeqStat] &= ~kUpDone;
		regs[kSomStat] &= ~kUpDone;
		schedule(p, regs, EV_TRAY_DOWN, d);
		break;
	case kSwOn:
		regs[kSeqStat] &= ~kDnDone;
		regs[kSomStat] &= ~kDnDone;
		schedule(p, regs, EV_TRAY_UP, d);
		break;
	case kSwCyc:
		regs[kSeqStat] &= ~kUpDone;
		regs[kSomStat] &= ~kUpDone;
		schedule(p, regs, EV_TRAY_DOWN, d);
		schedule(p, regs, EV_TRAY_UP, 2 * d);
		break;
	case kFwRst:
		// The firmware restarts its sequencers: silent, then up again.
		regs[kSeqStat] &= ~(kUpDone | kDnDone);
		regs[kSomStat] &= ~(kUpDone | kDnDone);
		p->silent_until_ns = sim::now_ns() + (int64_t)d * 1000000;
		schedule(p, regs, EV_TRAY_UP, d);
		break;
	}
	// The register still takes the command, as the other models expect.
	return false;
}

bool som_stat_write(sim::Board &b, unsigned, uint16_t val)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs)
		return false;
	sim::StateLock lock(b, kState);
	catch_up_locked(p, regs);
	if (val & 1) {
		regs[kSomStat] &= ~kDnDone;
		schedule(p, regs, EV_SOM_UP, p->delay_ms);
	} else {
		regs[kSomStat] &= ~kUpDone;
		schedule(p, regs, EV_SOM_DOWN, p->delay_ms);
	}
	// The register reads the SOM's flags, not the request.
	return true;
}

bool seq_stat_write(sim::Board &b, unsigned, uint16_t val)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs)
		return false;
	if (val == kShedReq) {
		sim::StateLock lock(b, kState);
		catch_up_locked(p, regs);
		take_req(p, regs);
		schedule(p, regs, EV_SHED, p->delay_ms);
	}
	// Read-only but for the shed request.
	return true;
}

bool status_read(sim::Board &b, unsigned, uint16_t *)
{
	catch_up(b);
	return false; // the register file answers
}

bool pres_read(sim::Board &b, unsigned, uint16_t *val)
{
	volatile uint16_t *regs = b.cpld();
	if (!regs)
		return false;
	*val = effective_pres(b, regs);
	return true;
}

const char *force_line(unsigned addr) { return addr == kForceMask ? "pres_force_mask" : "pres_force_on"; }

bool force_read(sim::Board &b, unsigned addr, uint16_t *val)
{
	*val = (uint16_t)b.line(force_line(addr));
	return true;
}

// A domain that becomes present (or absent) is powered up (or down) by a
// tray that is up, and brought up with the tray otherwise.
bool force_write(sim::Board &b, unsigned addr, uint16_t val)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs)
		return false;
	sim::StateLock lock(b, kState);
	catch_up_locked(p, regs);
	take_req(p, regs);
	uint16_t before = effective_pres(b, regs) & kDomains;
	b.set_line(force_line(addr), val);
	uint16_t after = effective_pres(b, regs) & kDomains, changed = before ^ after;
	if (!changed)
		return true;
	p->req = (p->req & ~changed) | (after & changed);
	if (regs[kSeqStat] & kUpDone) {
		regs[kSeqStat] = (uint16_t)((regs[kSeqStat] & ~changed) | (after & changed));
		regs[kPgStat] = (uint16_t)((regs[kPgStat] & ~changed) | (after & changed));
	}
	return true;
}

int create(sim::Board &b)
{
	Power *p = power(b);
	if (!p)
		return -EIO;
	p->delay_ms = kDefaultDelayMs;
	return 0;
}

int usage()
{
	fprintf(stderr, "usage: hubsim power DIR [delay MS | fail WHAT... | silent MS]\n"
			"       WHAT: som-up som-down tray-up tray-down, or none\n");
	return 2;
}

const char *tray_state(uint16_t seq) { return seq & kUpDone ? "up" : seq & kDnDone ? "down" : "changing"; }

int show(sim::Board &b, Power *p, volatile uint16_t *regs)
{
	sim::StateLock lock(b, kState);
	catch_up_locked(p, regs);
	int64_t now = sim::now_ns();
	printf("tray %s\n", tray_state(regs[kSeqStat]));
	printf("som %s\n", tray_state(regs[kSomStat]));
	printf("delay %u\n", p->delay_ms);
	std::string fails;
	for (const auto &f : kFails)
		if (p->fail & f.bit)
			fails += std::string(fails.empty() ? "" : " ") + f.name;
	printf("fail %s\n", fails.empty() ? "none" : fails.c_str());
	printf("silent %lld\n", p->silent_until_ns > now ? (long long)((p->silent_until_ns - now) / 1000000) : 0LL);
	static const char *const names[] = {"", "tray down", "tray up", "som down", "som up", "shed"};
	for (const Pending &s : p->slot)
		if (s.ev)
			printf("in %.3f s: %s\n", (double)(s.at_ns - now) / 1e9, names[s.ev]);
	return 0;
}

int command(sim::Board &b, int argc, char **argv)
{
	Power *p = power(b);
	volatile uint16_t *regs = b.cpld();
	if (!p || !regs) {
		fprintf(stderr, "hubsim: no CPLD state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1)
		return show(b, p, regs);
	std::string op = argv[1];
	uint32_t ms;
	if ((op == "delay" || op == "silent") && argc == 3) {
		if (!sim::parse_u32(argv[2], &ms) || ms > 600000) {
			fprintf(stderr, "hubsim: bad time '%s' (milliseconds, at most 600000)\n", argv[2]);
			return 1;
		}
		sim::StateLock lock(b, kState);
		if (op == "delay")
			p->delay_ms = ms;
		else
			p->silent_until_ns = ms ? sim::now_ns() + (int64_t)ms * 1000000 : 0;
		return 0;
	}
	if (op == "fail" && argc >= 3) {
		uint32_t fail = 0;
		for (int i = 2; i < argc; i++) {
			bool known = !strcmp(argv[i], "none");
			for (const auto &f : kFails)
				if (!strcmp(argv[i], f.name)) {
					fail |= f.bit;
					known = true;
				}
			if (!known) {
				fprintf(stderr, "hubsim: unknown transition '%s'\n", argv[i]);
				return usage();
			}
		}
		sim::StateLock lock(b, kState);
		p->fail = fail;
		return 0;
	}
	return usage();
}

sim::Register reg([] {
	sim::add_cpld_hook({kSysCtrl, kSysCtrl, nullptr, sys_ctrl_write});
	sim::add_cpld_hook({kSomStat, kSomStat, status_read, som_stat_write});
	sim::add_cpld_hook({kSeqStat, kSeqStat, status_read, seq_stat_write});
	sim::add_cpld_hook({kPgStat, kPgStat, status_read, nullptr});
	sim::add_cpld_hook({kPres, kPres, pres_read, nullptr});
	sim::add_cpld_hook({kForceMask, kForceOn, force_read, force_write});
	sim::add_create_hook(create);
	sim::add_command(
		{"power",
		 "  hubsim power DIR                      the tray's and the SOM's power state, the delay, the\n"
		 "                                        transitions that fail and the changes waiting\n"
		 "  hubsim power DIR delay MS             power commands (tray off, on, cycle, firmware reset,\n"
		 "                                        SOM on and off through SOM_STAT, shed) take effect\n"
		 "                                        MS milliseconds after they are written (2 after create;\n"
		 "                                        a firmware reset leaves the CPLD silent as long)\n"
		 "  hubsim power DIR fail WHAT...         these transitions never complete: som-up som-down\n"
		 "                                        tray-up tray-down; 'none' makes them all work again\n"
		 "  hubsim power DIR silent MS            the CPLD stops answering (its test too) for MS ms\n",
		 command});
});

} // namespace

namespace sim {

bool cpld_silent(Board &b)
{
	Power *p = power(b);
	return p && p->silent_until_ns && sim::now_ns() < p->silent_until_ns;
}

} // namespace sim
