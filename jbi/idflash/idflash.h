// idflash: the hub's identity record in CPLD user flash.
#pragma once

#include <stdint.h>

// Where the record lives: the checksum block at this user-flash address.
#define IDFLASH_ADDRESS 0x200

// The hardware it needs; idflash_jtag_ops is the CPLD over JTAG, a test
// may hand in its own.
struct idflash_ops {
	int (*read_idcode)(uint32_t *idcode);
	int (*read_block)(uint16_t address, char *dest);
	int (*write_block)(uint16_t address, const char *source, int length);
	void (*close)(void);
};
extern const struct idflash_ops idflash_jtag_ops;

struct idflash_options {
	// NONE: a command it does not know, or "w" without exactly one
	// record; the CPLD is still identified, nothing more is done.
	enum { NONE, READ, WRITE } action = NONE;
	const char *config = nullptr; // w RECORD
	int nargs = 0;		      // r [PATH]
	char **args = nullptr;
};

// Fills 'o'. False when the program is to end at once with '*status'
// (no command, a record too long), said on the console.
bool idflash_parse(int argc, char **argv, idflash_options *o, int *status);
// Identifies the CPLD and runs the command; the exit status.
int idflash_run(const idflash_options &o, const idflash_ops &ops);
