// cpldtool: the operator's tool for the hub CPLD: power commands, reports,
// trace control, register access and dumps.
#pragma once

#include <stdint.h>

// The ATX-bypass cycle's pauses; tests hand in their own.
using cpldtool_sleep = void (*)(unsigned ms);
void cpldtool_sleep_ms(unsigned ms);

// Polls in each wait of the ATX-bypass cycle.
constexpr int CPLDTOOL_TIMEOUT = 10;

struct cpldtool_options {
	int verbosity = 0;
	bool only = false, cycle = false, shed = false, reset = false, power = false, dump_known = false,
	     dump_som = false, bypass_atx = false, test = false, ping_i2c = false, reg_wr = false, reg_rd = false,
	     reg_dump = false;
	int environ = 0, hv_mon = 0, trace = 0;
	uint8_t addr = 0;
	uint16_t data = 0;
	const char *path = nullptr; // the dump file; null: the screen
};

// Prints the banner, then fills 'o'. False when the program is to end at
// once with '*status' (--help, --version, a bad option or value).
bool cpldtool_parse(int argc, char **argv, cpldtool_options *o, int *status);
// Runs what 'o' asks, in the tool's order; the exit status.
int cpldtool_run(const cpldtool_options &o, cpldtool_sleep pause = cpldtool_sleep_ms);
