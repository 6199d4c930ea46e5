// hubdown: switches the hub tray off with one command to the CPLD.
#pragma once

struct hubdown_options {};

// Takes no arguments; anything else is refused (false, '*status' -1).
bool hubdown_parse(int argc, char **argv, hubdown_options *o, int *status);
// Writes the command and prints its status; the exit status: 0, 1 when the
// write failed, -1 when the register-access library cannot be opened.
int hubdown_run(const hubdown_options &o);
