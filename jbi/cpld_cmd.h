// The CPLD's own JTAG commands: identification code, user-flash words,
// the checksum block kept in user flash, boundary-scan sampling of the
// pins and the configuration reload.
//
// The scanning routines return 0, or the OR of the jbi_status codes of the
// JTAG steps that failed. Each starts from an unknown TAP state, leaves it
// in IDLE and hands the port back (erase_device keeps it: a write follows).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Instructions of the 10-bit instruction register.
#define CPLD_IR_RELOAD 0x001
#define CPLD_IR_SAMPLE 0x005
#define CPLD_IR_IDCODE 0x006
#define CPLD_IR_UFM_LEAVE 0x166
#define CPLD_IR_UFM_ENTER 0x199
#define CPLD_IR_ISC_DISABLE 0x201
#define CPLD_IR_ADDRESS 0x203
#define CPLD_IR_READ 0x205
#define CPLD_IR_ISC_ENABLE 0x2CC
#define CPLD_IR_ERASE 0x2F2
#define CPLD_IR_PROGRAM 0x2F4
#define CPLD_IR_BYPASS 0x3FF

#define CPLD_IDCODE 0x0310A0DDu

// The checksum block: 8-byte header and payload, 4096 bytes at most.
#define FLASH_BLOCK_MAX 4096
#define FLASH_BLOCK_HEADER 8
#define FLASH_PAYLOAD_MAX (FLASH_BLOCK_MAX - FLASH_BLOCK_HEADER)

// Negative results of the block routines; a length is never negative.
#define FLASH_EMARKER (-20) // no block here (erased flash reads as one)
#define FLASH_ELENGTH (-30) // length field above 4096
#define FLASH_ECRC (-40)    // payload does not match its CRC
#define FLASH_EDEVICE (-50) // a JTAG step of the flash access failed
#define FLASH_ESIZE (-60)   // payload length outside 0..4088, nothing erased

// The JTAG steps these routines take. Replaceable, so that a test can fail
// one where the virtual hub cannot (an erase refused, the port lost in the
// middle of a write); null puts the layer's own steps back.
struct cpld_jtag_steps {
	int (*init)(void);
	int (*set_drstop)(int state);
	int (*set_irstop)(int state);
	int (*goto_state)(int state);
	int (*irscan)(unsigned count, const unsigned char *tdi, unsigned start);
	int (*drscan)(unsigned count, const unsigned char *tdi, unsigned start);
	int (*swap_dr)(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out,
		       unsigned out_index);
	int (*wait_cycles)(long cycles, int state);
	int (*wait_us)(long us, int state);
	void (*release)(void);
};
extern const struct cpld_jtag_steps cpld_jtag_real;
void cpld_cmd_set_steps(const struct cpld_jtag_steps *steps);

// Debug level of these routines; 0 prints nothing.
extern int JBI_PROG_DBG;

int ir_cmd(unsigned instruction);
int read_cmd_code(unsigned instruction, uint32_t *value);

// 'ufm' non-zero: user flash (enter/leave 0x199/0x166), else in-system
// configuration (0x2CC/0x201).
int write_device(uint16_t address, const uint32_t *words, int count, uint8_t ufm);
int read_device(uint16_t address, uint32_t *words, int count, uint8_t ufm);
int erase_device(uint16_t address, uint8_t ufm);

// CRC-16/CCITT-FALSE.
uint16_t crc16(const uint8_t *data, uint32_t length);

// The payload length (0..4096) with the payload and a NUL in 'dest', which
// must hold FLASH_BLOCK_MAX + 1 bytes; or a negative FLASH_E* code.
int read_flash_checksum_block(uint16_t address, char *dest);
// 'length' on success, or a negative FLASH_E* code.
int write_flash_checksum_block(uint16_t address, const char *source, int length);

// One byte per pad (its three boundary-scan cells, the first one in bit 0).
// -1 when memory runs out or 'pads' is not positive.
int read_io(uint8_t *pads, int pads_count);

struct cpld_io_pin {
	int index;
	const char *name;
};
// The 68-ball package's 80 boundary-scan pads, then an entry {0, null}.
#define MAXV_MBGA68_PADS 80
extern const struct cpld_io_pin maxv_mbga68_io_map[MAXV_MBGA68_PADS + 1];
const struct cpld_io_pin *get_iomap(int flag, int index);

int force_sram_download(void);
