// SiT5356 digitally controlled oscillator: 16-bit registers over SMBus word
// transfers, most significant byte first on the bus.
#pragma once

#include <cstdint>

constexpr const char *SIT5356_DEFAULT_BUS = "/dev/i2c-1";
constexpr uint8_t SIT5356_I2C_ADDR = 0x61;

enum : uint8_t {
	SIT5356_REG_FC_LO = 0,	  // frequency control word bits 15..0
	SIT5356_REG_FC_HI_OE = 1, // bits 9..0 = word bits 25..16, bit 10 = output enable
	SIT5356_REG_PULL = 2,	  // bits 3..0 = pull-range code
};
constexpr uint16_t SIT5356_OE = 0x0400;

// Above 0 prints the init line, above 1 every register access.
int sit5356_set_dbg(int level);

// The descriptor (a failed open is reported and carried on), or -1 when
// the address cannot be selected.
int sit5356_init(const char *bus_path, uint8_t address);
// SMBus results: the raw word after a read, 0 after a write, negative on
// failure. Callers treat only negative results as failures.
int sit5356_reg_rd(int fd, uint8_t reg, uint16_t *value);
int sit5356_reg_wr(int fd, uint8_t reg, uint16_t value);
int sit5356_set_oe(int fd, int enable);
int sit5356_get_oe(int fd, int *enabled);
// 'word' is the 26-bit two's-complement word, sign-extended.
int sit5356_get_freq_ctrl(int fd, int32_t *word, uint8_t *pull);
// -34 (-ERANGE) for a word outside -33554432..16777216 or a pull above 15.
int sit5356_set_freq_ctrl(int fd, int32_t word, uint8_t pull);
int sit5356_drv_ctrl(int a, int b, int c);
void sit5356_close(int fd);
