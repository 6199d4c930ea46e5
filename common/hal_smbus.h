// SMBus byte and word transfers through the hardware boundary. A library of
// its own (hub_smbus) because on a board it needs libi2c, and the tools that
// never speak SMBus must not.
#pragma once

#include <stdint.h>

// The value read (0..0xff, 0..0xffff), or 0 after a write; a negative errno
// on failure.
int hal_smbus_read_byte_data(int fd, uint8_t reg);
int hal_smbus_write_byte_data(int fd, uint8_t reg, uint8_t val);
int hal_smbus_read_word_data(int fd, uint8_t reg);
int hal_smbus_write_word_data(int fd, uint8_t reg, uint16_t val);
