// presencectl: shows the CPLD's presence register and sets or clears the
// presence overrides of a mask of power domains.
#pragma once

#include <stdint.h>

struct presencectl_options {
	int verbosity = 0;
	bool show = false;  // no arguments at all: print PRES
	uint16_t mask = 0;  // -m
	bool reset = false; // -r
	bool on = false;    // the last argument starts with "on"
};

// Prints the banner, then fills 'o'. False when the program is to end at
// once with '*status' (--help, --version, a bad option or value).
bool presencectl_parse(int argc, char **argv, presencectl_options *o, int *status);
// The exit status: the library's status of the override call, 0 after
// showing PRES, -1 when the library cannot be opened.
int presencectl_run(const presencectl_options &o);
