// The chain command register (top 0xa0): a ping of chain c (bit c + 23)
// is answered by the chain's nodes, each answer advancing the ping counter
// in bits 16-23 by one, at once or one per-node delay after the other. The
// broadcasts (power-off bits 8-13, reboot bits 16-21) are journalled and
// change nothing here. Writes never land in the memory: bits 16-23 read the
// counter.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

constexpr uint32_t kChainCtrl = 0xa0, kCountShift = 16, kCountMask = 0x00ff0000;
constexpr unsigned kChains = 6, kPingBit0 = 24, kSlots = 64;
constexpr uint32_t kMaxNodes = 255;
const char kState[] = "chain_nodes";

struct Ping {
	int64_t at_ns;		 // when the ping was written
	uint32_t left, answered; // left 0: free slot
	uint32_t delay_us;	 // between two answers
};
struct Chains {
	uint32_t nodes[kChains];
	uint32_t delay_us;
	Ping slot[kSlots];
};

Chains *chains(sim::Board &b) { return (Chains *)b.state(kState, sizeof(Chains)); }

void advance(volatile uint32_t *win, uint32_t n)
{
	uint32_t v = win[kChainCtrl / 4];
	uint32_t count = ((v >> kCountShift) + n) & 0xff;
	win[kChainCtrl / 4] = (v & ~kCountMask) | (count << kCountShift);
}

// The answers whose time has come into the counter. With the lock.
void catch_up_locked(Chains *c, volatile uint32_t *win, bool all)
{
	int64_t now = sim::now_ns();
	for (Ping &p : c->slot) {
		if (!p.left)
			continue;
		uint32_t due = p.left;
		if (!all && p.delay_us) {
			int64_t since = now - p.at_ns;
			int64_t n = since < 0 ? 0 : since / ((int64_t)p.delay_us * 1000);
			due = (uint32_t)(n > p.answered ? n - p.answered : 0);
			if (due > p.left)
				due = p.left;
		}
		advance(win, due);
		p.left -= due;
		p.answered += due;
	}
}

bool on_read(sim::Board &b, volatile uint32_t *win, uint32_t, uint32_t *)
{
	Chains *c = chains(b);
	if (c) {
		sim::StateLock lock(b, kState);
		catch_up_locked(c, win, false);
	}
	return false; // the memory answers
}

bool on_write(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t val)
{
	b.journal("top W 0x%x 0x%x", off, val);
	Chains *c = chains(b);
	if (!c)
		return true;
	sim::StateLock lock(b, kState);
	catch_up_locked(c, win, false);
	for (unsigned ch = 0; ch < kChains; ch++) {
		uint32_t n = c->nodes[ch];
		if (!(val & (1u << (kPingBit0 + ch))) || !n)
			continue;
		if (!c->delay_us) {
			advance(win, n);
			continue;
		}
		Ping *slot = nullptr;
		for (Ping &p : c->slot)
			if (!p.left) {
				slot = &p;
				break;
			}
		if (!slot) {
			// Too many pings outstanding: the oldest answers in full.
			catch_up_locked(c, win, true);
			slot = &c->slot[0];
		}
		*slot = {sim::now_ns(), n, 0, c->delay_us};
	}
	return true;
}

bool peek(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t *val)
{
	on_read(b, win, off, val);
	return false;
}

int create(sim::Board &b) { return chains(b) ? 0 : -EIO; }

int usage()
{
	fprintf(stderr, "usage: hubsim nodes DIR [CHAIN COUNT | delay MS]  (CHAIN 1..6, COUNT 0..255)\n");
	return 2;
}

int command(sim::Board &b, int argc, char **argv)
{
	Chains *c = chains(b);
	size_t len;
	volatile uint32_t *win = b.window("top", &len);
	if (!c || !win) {
		fprintf(stderr, "hubsim: no top window or chain state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1) {
		sim::StateLock lock(b, kState);
		catch_up_locked(c, win, false);
		for (unsigned ch = 0; ch < kChains; ch++)
			printf("chain %u nodes %u\n", ch + 1, c->nodes[ch]);
		printf("delay %.3f\n", c->delay_us / 1000.0);
		printf("ping_count 0x%02x\n", (win[kChainCtrl / 4] & kCountMask) >> kCountShift);
		return 0;
	}
	if (argc != 3)
		return usage();
	uint32_t v;
	if (!strcmp(argv[1], "delay")) {
		if (!sim::parse_u32(argv[2], &v) || v > 10000) {
			fprintf(stderr, "hubsim: bad per-node delay '%s' (milliseconds, at most 10000)\n", argv[2]);
			return 1;
		}
		sim::StateLock lock(b, kState);
		c->delay_us = v * 1000;
		return 0;
	}
	uint32_t ch;
	if (!sim::parse_u32(argv[1], &ch) || ch < 1 || ch > kChains)
		return usage();
	if (!sim::parse_u32(argv[2], &v) || v > kMaxNodes) {
		fprintf(stderr, "hubsim: bad node count '%s' (0..255)\n", argv[2]);
		return 1;
	}
	sim::StateLock lock(b, kState);
	c->nodes[ch - 1] = v;
	return 0;
}

sim::Register reg([] {
	sim::add_window_hook({"top", kChainCtrl, kChainCtrl, on_read, on_write});
	sim::add_inject_hook({"top", kChainCtrl, kChainCtrl, peek, nullptr});
	sim::add_create_hook(create);
	sim::add_command(
		{"nodes",
		 "  hubsim nodes DIR                      nodes per chain, the per-node delay and the ping count\n"
		 "  hubsim nodes DIR CHAIN COUNT          chain CHAIN (1..6) has COUNT nodes (0..255, 0 after\n"
		 "                                        create): a ping of the chain (top 0xa0 bit CHAIN+23)\n"
		 "                                        advances ping_count (bits 16-23) by COUNT\n"
		 "  hubsim nodes DIR delay MS             each node answers MS ms after the one before (0: all\n"
		 "                                        at once, the default)\n",
		 command});
});

} // namespace
