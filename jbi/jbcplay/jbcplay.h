// jbcplay: the STAPL byte-code player on the command line.
#pragma once

#include <vector>

struct jbcplay_options {
	enum { RUN, INFO, USERCODE } mode = RUN;
	const char *file = nullptr;
	const char *action = "";       // RUN: may be empty
	std::vector<char *> init_list; // RUN: NAME=VALUE, null-terminated
	bool exports = false;	       // -e: print exported values
	bool print_cmp = false;	       // --print-cmp
	bool compare_data = false;     // --compare-data
};

// Fills 'o'. False when the program is to end at once with '*status'
// (help, version, a bad option or argument, said on the console).
bool jbcplay_parse(int argc, char **argv, jbcplay_options *o, int *status);
// RUN: do_action's result; INFO: the status of the first failing file
// function, else 0; USERCODE: 0. -1 when the file cannot be loaded.
int jbcplay_run(const jbcplay_options &o);
