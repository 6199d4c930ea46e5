// The 10G links' up bits (top 0x8c bits 0-3) and event counters (byte n of
// top 0x5c), set at once or scheduled some seconds ahead, so that a link
// coming up after its module, flapping or dropping can be played against a
// running program. A scheduled change lands in the window memory at the
// first read of either register once its time has come (monotonic clock).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

constexpr uint32_t kEvents = 0x5c, kStat = 0x8c;
constexpr unsigned kLinks = 4, kSlots = 64;
const char kState[] = "xglinks";

enum Op : uint32_t { OP_UP = 1, OP_DOWN, OP_FLAP };
const char *const op_names[] = {"", "up", "down", "flap"};

struct Change {
	int64_t at_ns;
	uint32_t link, op; // op 0: free slot
};
struct Schedule {
	uint32_t pending; // changes waiting; read without the lock
	Change slot[kSlots];
};

Schedule *schedule(sim::Board &b) { return (Schedule *)b.state(kState, sizeof(Schedule)); }

void apply(volatile uint32_t *win, uint32_t link, uint32_t op)
{
	uint32_t bit = 1u << link;
	if (op == OP_UP)
		win[kStat / 4] |= bit;
	else if (op == OP_DOWN)
		win[kStat / 4] &= ~bit;
	else if (op == OP_FLAP) {
		uint32_t v = win[kEvents / 4], shift = 8 * link;
		uint32_t byte = ((v >> shift) + 1) & 0xff;
		win[kEvents / 4] = (v & ~(0xffu << shift)) | (byte << shift);
	}
}

// Due changes into the memory, oldest first.
void catch_up(sim::Board &b, volatile uint32_t *win)
{
	Schedule *s = schedule(b);
	if (!s || !__atomic_load_n(&s->pending, __ATOMIC_ACQUIRE))
		return;
	sim::StateLock lock(b, kState);
	int64_t now = sim::now_ns();
	for (;;) {
		Change *first = nullptr;
		for (Change &c : s->slot)
			if (c.op && c.at_ns <= now && (!first || c.at_ns < first->at_ns))
				first = &c;
		if (!first)
			break;
		apply(win, first->link, first->op);
		first->op = 0;
		__atomic_sub_fetch(&s->pending, 1, __ATOMIC_RELEASE);
	}
}

bool on_read(sim::Board &b, volatile uint32_t *win, uint32_t off, uint32_t *)
{
	if (off == kEvents || off == kStat)
		catch_up(b, win);
	return false; // the memory answers
}

int create(sim::Board &b) { return schedule(b) ? 0 : -EIO; }

int usage()
{
	fprintf(stderr, "usage: hubsim xglink DIR [XG0..XG3 up|down|flap [AFTER_S]]\n");
	return 2;
}

int show(sim::Board &b, volatile uint32_t *win)
{
	catch_up(b, win);
	for (unsigned i = 0; i < kLinks; i++)
		printf("XG%u %s events %u\n", i, win[kStat / 4] & (1u << i) ? "up" : "down",
		       (win[kEvents / 4] >> (8 * i)) & 0xff);
	Schedule *s = schedule(b);
	sim::StateLock lock(b, kState);
	int64_t now = sim::now_ns();
	for (const Change &c : s->slot)
		if (c.op)
			printf("in %.1f s: XG%u %s\n", (double)(c.at_ns - now) / 1e9, c.link, op_names[c.op]);
	return 0;
}

int command(sim::Board &b, int argc, char **argv)
{
	size_t len;
	volatile uint32_t *win = b.window("top", &len);
	Schedule *s = schedule(b);
	if (!win || !s) {
		fprintf(stderr, "hubsim: no top window or link state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1)
		return show(b, win);
	if (argc < 3 || argc > 4)
		return usage();
	unsigned link;
	char extra;
	if (sscanf(argv[1], "XG%u%c", &link, &extra) != 1 || link >= kLinks) {
		fprintf(stderr, "hubsim: no link '%s' (XG0..XG3)\n", argv[1]);
		return 2;
	}
	uint32_t op = 0;
	for (uint32_t o = OP_UP; o <= OP_FLAP; o++)
		if (!strcmp(argv[2], op_names[o]))
			op = o;
	if (!op)
		return usage();
	double after = 0;
	if (argc == 4) {
		char *end;
		after = strtod(argv[3], &end);
		if (end == argv[3] || *end || !(after >= 0) || after > 86400) {
			fprintf(stderr, "hubsim: bad delay '%s' (seconds, 0 to 86400)\n", argv[3]);
			return 2;
		}
	}
	// Changes already due land first, so that this one is not overtaken.
	catch_up(b, win);
	sim::StateLock lock(b, kState);
	if (after == 0) {
		apply(win, link, op);
		return 0;
	}
	for (Change &c : s->slot)
		if (!c.op) {
			c.at_ns = sim::now_ns() + (int64_t)(after * 1e9);
			c.link = link;
			c.op = op;
			__atomic_add_fetch(&s->pending, 1, __ATOMIC_RELEASE);
			return 0;
		}
	fprintf(stderr, "hubsim: %u link changes already waiting\n", kSlots);
	return 1;
}

sim::Register reg([] {
	sim::add_window_hook({"top", kEvents, kStat, on_read, nullptr});
	sim::add_inject_hook({"top", kEvents, kStat, on_read, nullptr});
	sim::add_create_hook(create);
	sim::add_command(
		{"xglink",
		 "  hubsim xglink DIR                     the 10G links: up bit, event count, changes waiting\n"
		 "  hubsim xglink DIR XGn up|down|flap [AFTER_S]\n"
		 "                                        link n's up bit set or cleared, or its event\n"
		 "                                        counter moved by one; AFTER_S seconds from now\n"
		 "                                        (fractions allowed) when given, else at once\n",
		 command});
});

} // namespace
