/*
 * Counts the nodes of one chain. Parse prints the version and takes a chain from 1 to 6.
 * countChainNodes maps the top window, pings the chain and reads the ping counter's advance over
 * one pause. Run prints that count and returns it as the exit status.
 */
#include "hub_04/nodecensus/nodecensus.h"

#include <cstdio>
#include <time.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/parse.h"
#include "common/regs/top.h"
#include "common/uio.h"

static const char kVersion[] = "0.03";

void nodecensus_sleep_ms(unsigned ms)
{
	struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
	// nanosleep writes the time still left into ts, so a pause cut short by a signal resumes for
	// only the rest.
	while (nanosleep(&ts, &ts) != 0)
		;
}

bool nodecensus_parse(int argc, char **argv, nodecensus_options *o, int *status)
{
	printf("version: %s\n", kVersion);
	// First in a log too, before anything on stderr.
	fflush(stdout);
	if (argc < 2 || parse_uint(argv[1], 10, 6, &o->chain) || o->chain < 1) {
		printf("usage: %s %s\n", "nodecensus", "valid-chain-number");
		*status = 0;
		return false;
	}
	return true;
}

int countChainNodes(unsigned chain, nodecensus_sleep pause)
{
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return -1;
	uint32_t before = hal_rd32(top, CHAIN_CTRL);
	hal_wr32(top, CHAIN_CTRL, field_bit(CHAIN_CTRL_PING, chain - 1));
	pause(1000);
	uint32_t after = hal_rd32(top, CHAIN_CTRL);
	uio_unmap(top, UIO_TOP_LEN);
	// Masking the difference to 8 bits keeps it right across a wrap, modulo 256: before 250 and
	// after 3 gives (3 - 250) & 0xff = 9.
	return (int)((field_get(CHAIN_CTRL_PING_COUNT, after) - field_get(CHAIN_CTRL_PING_COUNT, before)) & 0xff);
}

int nodecensus_run(const nodecensus_options &o, nodecensus_sleep pause)
{
	int n = countChainNodes(o.chain, pause);
	if (n < 0) {
		// A count of 1 here would claim a node that nobody asked.
		con_err("cannot map %s", UIO_TOP_NAME);
		return 1;
	}
	printf("# of Nodes: %d:\n", n);
	fflush(stdout);
	return n;
}
