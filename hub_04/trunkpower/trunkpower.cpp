/*
 * Switches and queries one chain's power. On and status each open the register-access library for
 * a single CPLD call and close it again. Off and reboot map the top register window, count the
 * chain's responding nodes and write the broadcast bit; off then waits and clears the presence
 * override. trunkpower_parse fills the options and trunkpower_run dispatches on the action, and
 * every wait of the census and the power-off delay goes through the pause function passed down to
 * them.
 */
#include "hub_04/trunkpower/trunkpower.h"

#include <cstdio>
#include <cstring>
#include <time.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/parse.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "common/regs/top.h"
#include "common/uio.h"

static const char kSrc[] = "hub_04/trunkpower";
static const char kVersion[] = "1.00";

// Pings per census, reads per ping and the pause between two reads.
constexpr unsigned kCensusPings = 8, kPingReads = 10, kPingPauseMs = 10;
// The nodes' time to power off after the broadcast: 500 x 10 ms.
constexpr unsigned kPoweroffPauses = 500, kPoweroffPauseMs = 10;

void trunkpower_sleep_ms(unsigned ms)
{
	// nanosleep writes the unslept rest back into ts, so a sleep cut short by a signal resumes for
	// the remainder only; 1500 ms becomes {1 s, 500000000 ns}.
	struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) != 0)
		;
}

bool trunkpower_parse(int argc, char **argv, trunkpower_options *o, int *status)
{
	static const struct {
		const char *name;
		decltype(o->action) action;
	} actions[] = {
		{"on", trunkpower_options::ON},
		{"off", trunkpower_options::OFF},
		{"reboot", trunkpower_options::REBOOT},
		{"status", trunkpower_options::STATUS},
	};

	printf("version: %s\n", kVersion);
	// First in a log too, before anything on stderr.
	fflush(stdout);
	// argc must be exactly 3; -h and --help are checked first, then the chain must pass parse_uint
	// and be at least 1.
	if (argc != 3 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help") ||
	    parse_uint(argv[2], 10, 6, &o->chain) || o->chain < 1) {
		printf("usage: trunkpower off/on/reboot/status valid-chain-number[1-6]\n");
		*status = 1;
		return false;
	}
	// "off" and "--off" alike.
	const char *act = strncmp(argv[1], "--", 2) ? argv[1] : argv[1] + 2;
	// An action not in the table leaves o->action as it was (NONE by default), which
	// trunkpower_run treats as nothing to do, ending with 0.
	for (const auto &a : actions)
		if (!strcmp(act, a.name))
			o->action = a.action;
	return true;
}

// Chain n's presence bit sits CPLD_CHAIN0_DOMAIN places above bit n; power_status passes the same
// position as a domain number rather than as a mask.
static uint16_t chain_mask(unsigned chain) { return (uint16_t)(1u << (chain + CPLD_CHAIN0_DOMAIN)); }

// Opens the library; false after the source-location error.
static bool open_library(int line)
{
	if (reg_access_init()) {
		con_fail(kSrc, line, "main");
		return false;
	}
	return true;
}

// False when the library cannot be opened (said as the source-location
// error); otherwise the status of the override in '*rc'.
static bool set_presence(unsigned chain, int on, int *rc)
{
	con_info("Writing CPLD chain presence bit...");
	con_info(on ? "(Turning Chain power on)" : "(Turning Chain power off)");
	// The caller's line is passed so the failure report names where the library was needed.
	if (!open_library(__LINE__))
		return false;
	printf("%d\n", chain_mask(chain));
	*rc = force_presence(chain_mask(chain), on);
	printf("return: %d\n", *rc);
	fflush(stdout);
	// The library is closed after each single call, so on and status leave it closed.
	reg_access_cleanup();
	return true;
}

static int power_status(unsigned chain)
{
	con_info("Checking CPLD chain power status...");
	if (!open_library(__LINE__))
		return -1;
	uint8_t en, pg, pres, flt;
	int rc = check_power_status((int)(chain + CPLD_CHAIN0_DOMAIN), &en, &pg, &pres, &flt);
	printf("return: %d\n", rc);
	fflush(stdout);
	reg_access_cleanup();
	return rc;
}

// Pings the chain once per index and counts the pings that moved the
// counter.
static unsigned census(void *top, unsigned chain, trunkpower_sleep pause)
{
	unsigned responded = 0;
	for (unsigned i = 1; i <= kCensusPings; i++) {
		con_print(CON_DBG, "vesk index: %i", i);
		// The counter is sampled before the ping is written, and a ping counts as answered once a
		// read differs from that sample. With at most ten reads and a 10 ms pause after each miss,
		// a silent node costs about 100 ms, and eight silent pings about 800 ms.
		uint32_t before = field_get(CHAIN_CTRL_PING_COUNT, hal_rd32(top, CHAIN_CTRL));
		// Bit chain-1 of the ping field selects the chain: chain 1 is bit 0.
		hal_wr32(top, CHAIN_CTRL, field_bit(CHAIN_CTRL_PING, chain - 1));
		bool answered = false;
		for (unsigned r = 0; r < kPingReads && !answered; r++) {
			if (field_get(CHAIN_CTRL_PING_COUNT, hal_rd32(top, CHAIN_CTRL)) != before)
				answered = true;
			else
				pause(kPingPauseMs);
		}
		if (answered)
			responded++;
		else
			con_info("Node %i did not respond.", i);
	}
	con_info("%i nodes responded.", responded);
	return responded;
}

static int broadcast(const trunkpower_options &o, trunkpower_sleep pause)
{
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top) {
		con_err("cannot map %s", UIO_TOP_NAME);
		return 1;
	}
	// The census only reports on the console; its count does not change what follows.
	census(top, o.chain, pause);
	// Reboot leaves the presence override as it is.
	if (o.action == trunkpower_options::REBOOT) {
		con_info("Sending Reboot broadcast");
		hal_wr32(top, CHAIN_CTRL, field_bit(CHAIN_CTRL_REBOOT, o.chain - 1));
	} else {
		con_info("Sending Poweroff broadcast");
		hal_wr32(top, CHAIN_CTRL, field_bit(CHAIN_CTRL_POWER_OFF, o.chain - 1));
		con_info("Giving veskes chance to poweroff safely...");
		for (unsigned i = 0; i < kPoweroffPauses; i++)
			pause(kPoweroffPauseMs);
		int rc;
		// The override's own status does not reach the exit status; only a library that cannot be
		// opened makes the result -1, after the window is unmapped.
		if (!set_presence(o.chain, 0, &rc)) {
			uio_unmap(top, UIO_TOP_LEN);
			return -1;
		}
	}
	uio_unmap(top, UIO_TOP_LEN);
	return 0;
}

int trunkpower_run(const trunkpower_options &o, trunkpower_sleep pause)
{
	switch (o.action) {
	case trunkpower_options::ON: {
		int rc;
		return set_presence(o.chain, 1, &rc) ? rc : -1;
	}
	case trunkpower_options::STATUS:
		return power_status(o.chain);
	case trunkpower_options::OFF:
	case trunkpower_options::REBOOT:
		return broadcast(o, pause);
	case trunkpower_options::NONE:
		break;
	}
	return 0;
}
