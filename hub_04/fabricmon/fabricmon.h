// fabricmon: the hub's status and link tool.
#pragma once

#include <cstdint>

// Debug lines of fabricmon print from this verbosity on.
constexpr int kFabricmonDebugLevel = 2;

enum fabricmon_action {
	FM_NONE, // no action option: nothing to do
	FM_READ,
	FM_WRITE,
	FM_INFO,
	FM_LOOP,
	FM_DUMP,
	FM_RESET,
	FM_MONITOR,
};

// What the command line asks for. Options are taken in order up to the
// first action; what follows it is not looked at.
struct fabricmon_options {
	fabricmon_action action = FM_NONE;
	int verbosity = 0;
	bool verbosity_given = false; // -v: the register-access library follows it
	uint32_t addr = 0, data = 0;  // -r, -w
	const char *device = nullptr; // -d DEVICE
	int ethno = 0;		      // -R ETHNO
};

// Prints the banner, then fills 'o'. False when the program is to end at
// once with '*status': --help, --version, a bad option (said on the console).
bool fabricmon_parse(int argc, char **argv, fabricmon_options *o, int *status);
// Runs the action; the exit status.
int fabricmon_run(const fabricmon_options &o);

// One 32-bit access to the top register window, mapped around the access.
// 0 on success, 1 on failure (window missing, offset outside it).
int read_top_register(int addr);
int write_top_register(int addr, uint32_t value);
