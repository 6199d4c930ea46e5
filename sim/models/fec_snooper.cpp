// The FEC snooper in the top window: a packet the fabric captured, handed
// out one beat (a status word and four data words) per read of the status
// register 0xE0; data words at 0xE4-0xF0 hold the beat of the last status
// read. Status bit 0 marks a valid beat, bit 1 the packet's last. Once the
// loaded beats are used up the status reads 0. Writing 0xE0 clears it.
// Without loaded beats the registers are plain memory (`hubsim set`).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sim.h"

namespace {

constexpr uint32_t kStat = 0xe0;
constexpr uint32_t kData = 0xe4;
constexpr uint32_t kLastData = 0xf0;
constexpr unsigned kMaxBeats = 1024;
constexpr unsigned kBeatWords = 5; // status, then four data words

struct Snoop {
	uint32_t loaded; // beats loaded since the last clear
	uint32_t next;	 // the next beat a status read takes
	uint32_t status_reads;
	uint32_t clears;
	uint32_t cur[4];
	uint32_t beats[kMaxBeats][kBeatWords];
};

Snoop *state(sim::Board &b) { return (Snoop *)b.state("fec_snooper", sizeof(Snoop)); }

bool read(sim::Board &b, volatile uint32_t *, uint32_t off, uint32_t *val)
{
	Snoop *s = state(b);
	if (!s || s->loaded == 0)
		return false;
	if (off == kStat) {
		s->status_reads++;
		if (s->next >= s->loaded) {
			memset(s->cur, 0, sizeof(s->cur));
			*val = 0;
			return true;
		}
		const uint32_t *beat = s->beats[s->next++];
		memcpy(s->cur, beat + 1, sizeof(s->cur));
		*val = beat[0];
		return true;
	}
	*val = s->cur[(off - kData) / 4];
	return true;
}

bool write(sim::Board &b, volatile uint32_t *, uint32_t off, uint32_t)
{
	Snoop *s = state(b);
	if (s && off == kStat) {
		s->loaded = s->next = 0;
		memset(s->cur, 0, sizeof(s->cur));
		s->clears++;
	}
	return false; // journalled and kept like any write
}

const char kUsage[] =
	"  hubsim snooper DIR                    show the FEC snooper: loaded, next, status_reads, clears\n"
	"  hubsim snooper DIR load STATUS W0 W1 W2 W3 [STATUS W0 W1 W2 W3]...\n"
	"                                        append beats (status bit 0 valid, bit 1 last); each\n"
	"                                        read of top 0xe0 takes one, 0 once they are used up\n"
	"  hubsim snooper DIR clear              empty it (as a write of top 0xe0 does)\n";

int command(sim::Board &b, int argc, char **argv)
{
	Snoop *s = state(b);
	if (!s) {
		fprintf(stderr, "hubsim: no snooper state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1) {
		printf("loaded %u\nnext %u\nstatus_reads %u\nclears %u\n", s->loaded, s->next, s->status_reads,
		       s->clears);
		return 0;
	}
	if (argc == 2 && !strcmp(argv[1], "clear")) {
		s->loaded = s->next = 0;
		memset(s->cur, 0, sizeof(s->cur));
		return 0;
	}
	if (strcmp(argv[1], "load") != 0 || (argc - 2) == 0 || (argc - 2) % kBeatWords != 0) {
		fprintf(stderr, "usage: hubsim snooper DIR [load STATUS W0 W1 W2 W3 ...|clear]\n");
		return 2;
	}
	unsigned beats = (unsigned)(argc - 2) / kBeatWords;
	if (s->loaded + beats > kMaxBeats) {
		fprintf(stderr, "hubsim: the snooper holds at most %u beats\n", kMaxBeats);
		return 1;
	}
	uint32_t words[kMaxBeats * kBeatWords];
	for (int i = 2; i < argc; i++) {
		if (!sim::parse_u32(argv[i], &words[i - 2])) {
			fprintf(stderr, "hubsim: bad snooper word '%s'\n", argv[i]);
			return 1;
		}
	}
	memcpy(s->beats[s->loaded], words, beats * kBeatWords * sizeof(uint32_t));
	s->loaded += beats;
	return 0;
}

sim::Register r([] {
	sim::add_window_hook({"top", kStat, kLastData, read, write});
	sim::add_command({"snooper", kUsage, command});
});

} // namespace
