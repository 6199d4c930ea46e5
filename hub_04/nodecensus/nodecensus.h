// nodecensus: counts the nodes of a chain that answer one ping.
#pragma once

// Pauses of the count; tests hand in their own.
using nodecensus_sleep = void (*)(unsigned ms);
void nodecensus_sleep_ms(unsigned ms);

struct nodecensus_options {
	unsigned chain = 0; // 1..6
};

// Prints the version line, then fills 'o'. False when the program is to end
// at once with '*status' (no valid chain: the usage line, status 0).
bool nodecensus_parse(int argc, char **argv, nodecensus_options *o, int *status);
// Prints the count; the exit status is the count, or 1 when the top window
// cannot be mapped (said as an error).
int nodecensus_run(const nodecensus_options &o, nodecensus_sleep pause = nodecensus_sleep_ms);

// The nodes of 'chain' (1..6) that answered a ping within a second: the
// ping counter's advance, modulo 256. -1 when the top window cannot be
// mapped.
int countChainNodes(unsigned chain, nodecensus_sleep pause = nodecensus_sleep_ms);
