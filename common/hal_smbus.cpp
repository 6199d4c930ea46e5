/*
 * SMBus byte and word transfers all go through one static helper, which attaches the hardware
 * layer and then hands the transfer to the virtual hub if one is attached, or otherwise to libi2c
 * on the descriptor. Failure comes back as a negative errno; reads return the value and writes
 * return 0.
 */
#include "common/hal_smbus.h"

#include <cerrno>
#include <linux/i2c.h>

#include "common/hal.h"

extern "C" {
#include <i2c/smbus.h>
}

// Every SMBus transfer passes here, once, on the board or the virtual hub.
static int smbus(int fd, char rw, uint8_t reg, int size, union i2c_smbus_data *d)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->i2c_smbus(fd, rw, reg, size, d);
	return i2c_smbus_access(fd, rw, reg, size, d) < 0 ? -errno : 0;
}

int hal_smbus_read_byte_data(int fd, uint8_t reg)
{
	union i2c_smbus_data d;
	int r = smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &d);
	// A byte (0..0xff) or word is never negative, so the sign alone tells a value from an errno.
	return r < 0 ? r : d.byte;
}

int hal_smbus_write_byte_data(int fd, uint8_t reg, uint8_t val)
{
	union i2c_smbus_data d;
	d.byte = val;
	return smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &d);
}

int hal_smbus_read_word_data(int fd, uint8_t reg)
{
	union i2c_smbus_data d;
	int r = smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_WORD_DATA, &d);
	return r < 0 ? r : d.word;
}

int hal_smbus_write_word_data(int fd, uint8_t reg, uint16_t val)
{
	union i2c_smbus_data d;
	d.word = val;
	return smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_WORD_DATA, &d);
}
