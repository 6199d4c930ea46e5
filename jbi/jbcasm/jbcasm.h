// jbcasm: a byte-code listing in, a byte-code file out.
#pragma once

struct jbcasm_options {
	const char *listing = nullptr;
	const char *output = nullptr;
};

// Fills 'o'. False when the program is to end at once with '*status'
// (help, a bad option or argument count, said on the console).
bool jbcasm_parse(int argc, char **argv, jbcasm_options *o, int *status);
// 0 when the file was written; 1 with the line of the first error.
int jbcasm_run(const jbcasm_options &o);
