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

// The whole program; returns the exit status.
int idflash_main(int argc, char **argv, const struct idflash_ops &ops);
