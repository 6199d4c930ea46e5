// The calls the hardware layer hands to the virtual hub when ZERIN_SIM is
// set. C linkage: libzerinsim.so is loaded with dlopen and looked up by the
// one symbol zerinsim_get_ops().
#pragma once

#include <stddef.h>
#include <stdint.h>

struct i2c_msg;
union i2c_smbus_data;

#define ZERINSIM_ABI 2

struct zerinsim_ops {
	int abi;
	// Register windows. map() returns MAP_FAILED with errno set on failure.
	void *(*map)(int fd, size_t len);
	int (*unmap)(void *p, size_t len);
	uint32_t (*rd32)(volatile uint32_t *reg);
	void (*wr32)(volatile uint32_t *reg, uint32_t val);
	// CPLD register file: 0 or a negative errno.
	int (*cpld_rd16)(unsigned addr, uint16_t *val);
	int (*cpld_wr16)(unsigned addr, uint16_t val);
	// I2C on a descriptor opened by i2c_open: 0/count or a negative errno.
	int (*i2c_open)(const char *real_path, int flags);
	int (*i2c_rdwr)(int fd, struct i2c_msg *msgs, unsigned n);
	int (*i2c_slave)(int fd, unsigned addr);
	int (*i2c_smbus)(int fd, char read_write, uint8_t command, int size, union i2c_smbus_data *data);
	long (*i2c_read)(int fd, void *buf, size_t n);
	long (*i2c_write)(int fd, const void *buf, size_t n);
	// Named board lines and latches (clock-buffer lock, JTAG header, ...).
	int (*line_get)(const char *name, uint32_t *val);
	int (*line_set)(const char *name, uint32_t val);
	// Platform files with behaviour, by platform path: count or a
	// negative errno.
	long (*file_read)(const char *platform_path, void *buf, size_t n);
	long (*file_write)(const char *platform_path, const void *data, size_t n);
};

#ifdef __cplusplus
extern "C" {
#endif
const struct zerinsim_ops *zerinsim_get_ops(void);
#ifdef __cplusplus
}
#endif
