// hubup: switches the hub tray on with one command to the CPLD.
#pragma once

struct hubup_options {};

// Takes no arguments; anything else is refused (false, '*status' -1).
bool hubup_parse(int argc, char **argv, hubup_options *o, int *status);
// Writes the command and prints its status; the exit status: 0, 1 when the
// write failed, -1 when the register-access library cannot be opened.
int hubup_run(const hubup_options &o);
