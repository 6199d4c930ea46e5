// trunkpower: switches a chain's power through the CPLD's presence
// override, asks for its power status, and pings the chain's nodes and
// broadcasts power-off or reboot to them.
#pragma once

// Pauses of the census and the power-off wait; tests hand in their own.
using trunkpower_sleep = void (*)(unsigned ms);
void trunkpower_sleep_ms(unsigned ms);

struct trunkpower_options {
	enum { NONE, ON, OFF, REBOOT, STATUS } action = NONE; // NONE: an action it does not know
	unsigned chain = 0;				      // 1..6
};

// Prints the version line, then fills 'o'. False when the program is to end
// at once with '*status' (the usage line, status 1).
bool trunkpower_parse(int argc, char **argv, trunkpower_options *o, int *status);
// The exit status: on and status pass the library's status through; off and
// reboot end with 0 (1 when the top window cannot be mapped); -1 when the
// library cannot be opened.
int trunkpower_run(const trunkpower_options &o, trunkpower_sleep pause = trunkpower_sleep_ms);
