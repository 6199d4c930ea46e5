// cpldwatchd: the hub's CPLD watchdog.
#pragma once

#include <cstdint>
#include <ctime>

// Poll period, and how long a fault must stay counted before it is
// cleared (whole wall-clock seconds, strictly more than this).
constexpr int CPLDWATCHD_PERIOD_MS = 250;
constexpr time_t FAULT_CONFIRM_S = 4;
// The fault count at which a channel is given up for good.
constexpr int FAULT_GIVE_UP = 7;

enum fault_state { GOOD = 0, FAIL = 1, WAIT = 2 };

struct fault_channel {
	int state;
	int fail_cnt; // never reset
	time_t since; // start of the current WAIT
};

// The registers each cycle compares with the previous one.
struct cpld_snapshot {
	uint16_t pg_stat, hw_stat, pres, alert, seq_stat;
};

struct cpldwatchd_options {
	int verbosity = 0;
	bool dbus = false; // -d: serve and signal on the system bus
};

// Fills 'o'. False when the program is to end at once with '*status'
// (--version, a bad option or argument, said on the console).
bool cpldwatchd_parse(int argc, char **argv, cpldwatchd_options *o, int *status);
// Runs the watchdog until SIGINT or Quit; the exit status.
int cpldwatchd_run(const cpldwatchd_options &o);

// Ends the monitor loop after the current cycle (SIGINT, D-Bus Quit).
void monitor_stop();
