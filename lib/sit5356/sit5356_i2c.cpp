/*
 * Drives a SiT5356 oscillator over I2C with SMBus word transfers. sit5356_init opens the bus and
 * selects the slave address, and the descriptor it returns is passed to the other calls until
 * sit5356_close. Register words travel byte-swapped, so every read and write goes through swap16.
 * The output-enable bit shares a register with the upper frequency-control bits, so both setters
 * read that register first and keep the other part.
 */
#include "lib/sit5356/sit5356_i2c.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/hal_smbus.h"

static const char kSrc[] = "lib/sit5356/sit5356_i2c";

// 0 is silent, above 0 logs init and frequency changes, and above 1 logs every register access.
static int dbg_level = 0;

static uint16_t swap16(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

int sit5356_set_dbg(int level)
{
	dbg_level = level;
	return dbg_level;
}

int sit5356_init(const char *bus_path, uint8_t address)
{
	int fd = hal_i2c_open(bus_path);
	if (fd <= 0) {
		int err = fd < 0 ? -fd : errno;
		con_print(CON_ERR, "file descriptor not open %s for %s: (%d %s)", bus_path, "rw", err, strerror(err));
	}
	if (hal_i2c_slave(fd, address) < 0) {
		con_fail(kSrc, __LINE__, "sit5356_init");
		return -1;
	}
	if (dbg_level > 0)
		con_print(CON_DBG, "%s(%s, %02x) = %d", __func__, bus_path, address, fd);
	return fd;
}

int sit5356_reg_rd(int fd, uint8_t reg, uint16_t *value)
{
	int st = hal_smbus_read_word_data(fd, reg);
	*value = swap16((uint16_t)st);
	if (dbg_level > 1)
		con_print(CON_DBG, "%s(%02x) = %04x, st=%d", __func__, reg, *value, st);
	return st;
}

int sit5356_reg_wr(int fd, uint8_t reg, uint16_t value)
{
	int st = hal_smbus_write_word_data(fd, reg, swap16(value));
	if (dbg_level > 1)
		con_print(CON_DBG, "%s(%02x, %04x) = %d", __func__, reg, value, st);
	return st;
}

int sit5356_set_oe(int fd, int enable)
{
	uint16_t r1 = 0;
	int rc = sit5356_reg_rd(fd, SIT5356_REG_FC_HI_OE, &r1);
	r1 = enable ? (r1 | SIT5356_OE) : (r1 & ~SIT5356_OE);
	// The read's status is ORed with the write's, so a negative status from either leaves the
	// return negative.
	return rc | sit5356_reg_wr(fd, SIT5356_REG_FC_HI_OE, r1);
}

int sit5356_get_oe(int fd, int *enabled)
{
	uint16_t r1 = 0;
	int rc = sit5356_reg_rd(fd, SIT5356_REG_FC_HI_OE, &r1);
	*enabled = (r1 & SIT5356_OE) != 0;
	return rc;
}

int sit5356_get_freq_ctrl(int fd, int32_t *word, uint8_t *pull)
{
	uint16_t r0 = 0, r1 = 0, r2 = 0;
	int rc = sit5356_reg_rd(fd, SIT5356_REG_FC_LO, &r0);
	rc |= sit5356_reg_rd(fd, SIT5356_REG_FC_HI_OE, &r1);
	rc |= sit5356_reg_rd(fd, SIT5356_REG_PULL, &r2);
	// 26-bit signed word: bits 0 to 15 come from FC_LO and bits 16 to 25 from the low ten bits of
	// FC_HI_OE. Raw 0x3ffffff reads as -1 and 0x2000000 as -33554432.
	uint32_t raw = (uint32_t)(r1 & 0x3ff) << 16 | r0;
	// Sign-extend bit 25.
	*word = (int32_t)(raw << 6) >> 6;
	*pull = r2 & 0x0f;
	return rc;
}

int sit5356_set_freq_ctrl(int fd, int32_t word, uint8_t pull)
{
	// Accepts words from -0x2000000, which maps to 0, up to 0x1000000, which maps to 0x3000000;
	// pull must fit its four bits.
	if ((uint32_t)word + 0x2000000u > 0x3000000u || pull > 15)
		return -ERANGE;
	uint16_t r1 = 0;
	int rc = sit5356_reg_rd(fd, SIT5356_REG_FC_HI_OE, &r1);
	rc |= sit5356_reg_wr(fd, SIT5356_REG_FC_LO, (uint16_t)((uint32_t)word & 0xffff));
	rc |= sit5356_reg_wr(fd, SIT5356_REG_FC_HI_OE,
			     (uint16_t)((r1 & SIT5356_OE) | (((uint32_t)word >> 16) & 0x3ff)));
	rc |= sit5356_reg_wr(fd, SIT5356_REG_PULL, pull);
	if (dbg_level > 0)
		fprintf(stderr, CON_CYAN "<dbg> %s(%04x, %d)\n!" CON_RESET, __func__, (unsigned)word, pull);
	return rc;
}

int sit5356_drv_ctrl(int a, int b, int c)
{
	fprintf(stderr, CON_RED "<err> %s(%d, %d, %d)\n!" CON_RESET, "sit5356_drv_ctrl", a, b, c);
	return -1;
}

void sit5356_close(int fd)
{
	if (fd >= 0)
		close(fd);
}
