// cycletest: a bench test of the CPLD's power sequencing: one tray power
// cycle with its timing, or an endless SOM power-cycle loop with statistics.
#pragma once

// The external check that the SOM's JTAG chain is there, run through the
// shell relative to where the tool is started; exit status 0: found.
#define CYCLETEST_JTAG_CHECK "../lev/vtrl-test/zerin4_som_jtag.py"

// Time and the external check; tests hand in their own.
struct cycletest_env {
	void (*sleep_ms)(unsigned ms);
	int (*shell)(const char *command); // the command's wait status, as system() returns it
	int max_cycles;			   // SOM loop: 0 runs until stopped
};
extern const cycletest_env cycletest_real_env;

struct cycletest_options {
	int verbosity = 0;
	enum { NONE, POWER, SOM, SOM_STOP } test = NONE;
	int value = 0; // polls of -p, wait in ms of -s and -S
};

// Prints the banner and reads the options in order up to the first test.
// False when the program is to end at once with '*status' (--help,
// --version, a bad option or value).
bool cycletest_parse(int argc, char **argv, cycletest_options *o, int *status);
// Checks the CPLD, then runs the test; the exit status.
int cycletest_run(const cycletest_options &o, const cycletest_env &env = cycletest_real_env);

// The two tests, with the CPLD library open; 0, or -1 on a failure that
// ends them.
int power_cycle_som(int wait_ms, bool stop_on_failure, const cycletest_env &env = cycletest_real_env);
int power_cycle_test(int polls, const cycletest_env &env = cycletest_real_env);

// One bit of SOM_STAT or SEQ_STAT: 1 or 0 (0 after a failed read, said).
int get_som_stat_up();
int get_som_stat_dn();
int get_cpld_stat_up();
int get_cpld_stat_dn();
