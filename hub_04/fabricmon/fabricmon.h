// fabricmon: the hub's status and link tool.
#pragma once

#include <cstdint>

// Debug lines of fabricmon print from this verbosity on.
constexpr int kFabricmonDebugLevel = 2;

// One 32-bit access to the top register window, mapped around the access.
// 0 on success, 1 on failure (window missing, offset outside it).
int read_top_register(int addr);
int write_top_register(int addr, uint32_t value);

// Parses the command line and runs the one action it names.
int fabricmon_main(int argc, char **argv);
