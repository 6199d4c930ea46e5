// Stand-in for the platform's libreg_access.so.1. On the virtual hub it
// serves the CPLD register file, the I2C buses and the board lines; without
// one there is no CPLD to reach and init fails.
#include "common/reg_access.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "common/hal.h"
#include "common/hal_smbus.h"
#include "common/regs/cpld.h"

// Linkage comes from the declarations in reg_access.h.
const pwr_idx_map_t pwr_idx_map[] = {
	{0, "MAIN 1"},
	{1, "MAIN 2"},
	{2, "HOST"},
	{3, "CHAINS 1-3 SFP POWER"},
	{4, "CHAINS 4-6 SFP POWER"},
	{5, "HOST SFP POWER "},
	{6, "CHAIN 1"},
	{7, "CHAIN 2"},
	{8, "CHAIN 3"},
	{9, "CHAIN 4"},
	{10, "CHAIN 5"},
	{11, "CHAIN 6"},
	{0, nullptr},
};

static int trace_level = 0;

#define TRACE(...)                                                   \
	do {                                                         \
		if (trace_level >= 3) {                              \
			fprintf(stderr, "reg_access: " __VA_ARGS__); \
			fputc('\n', stderr);                         \
		}                                                    \
	} while (0)

void reg_access_debug(int level) { trace_level = level; }

int reg_access_init(void)
{
	uint16_t v;
	int rc = hal_cpld_rd16(0, &v);
	// A CPLD that does not answer still has its SPI device: init succeeds
	// and reg_access_test tells.
	if (rc == -ENODEV) {
		TRACE("no SPI device");
		return -1;
	}
	return 0;
}

void reg_access_cleanup(void) {}

int reg_access_rd16(unsigned int addr, uint16_t *value)
{
	int rc = hal_cpld_rd16(addr, value);
	TRACE("rd16 0x%02x = 0x%04x (%d)", addr, rc ? 0 : *value, rc);
	return rc;
}

int reg_access_wr16(unsigned int addr, uint16_t value)
{
	int rc = hal_cpld_wr16(addr, value);
	TRACE("wr16 0x%02x = 0x%04x (%d)", addr, value, rc);
	return rc;
}

uint8_t reg_access_test(int flag)
{
	(void)flag;
	uint16_t v;
	return hal_cpld_rd16(0, &v) != 0;
}

static void dump_range(const char *what, unsigned from, unsigned to)
{
	printf("%s 0x%02x-0x%02x:\n", what, from, to);
	for (unsigned a = from; a <= to; a++) {
		uint16_t v;
		if (hal_cpld_rd16(a, &v) != 0) {
			printf("  0x%02x: ----\n", a);
			continue;
		}
		printf("  0x%02x: 0x%04x%s", a, v, (a - from) % 4 == 3 || a == to ? "\n" : "");
	}
}

void reg_access_dump(int option)
{
	(void)option;
	dump_range("CPLD registers", 0x00, 0x3f);
}

void reg_access_dump_som(int option)
{
	(void)option;
	dump_range("CPLD SOM registers", SOM_STAT, SOM_DEBUG);
}

uint32_t get_device_fw_version(void)
{
	uint32_t v = 0;
	hal_line_get("cpld_fw", &v);
	return v;
}

int get_i2c_descriptors(int bus, uint8_t address, int *fd)
{
	char path[32];
	snprintf(path, sizeof(path), "/dev/i2c-%d", bus);
	int f = hal_i2c_open(path);
	if (f < 0)
		return f;
	int rc = hal_i2c_slave(f, address);
	if (rc < 0) {
		close(f);
		return rc;
	}
	*fd = f;
	return 0;
}

// One SMBus transaction on a descriptor opened for it.
template <typename Fn> static int with_device(int bus, uint8_t address, Fn fn)
{
	int fd;
	int rc = get_i2c_descriptors(bus, address, &fd);
	if (rc < 0)
		return rc;
	rc = fn(fd);
	close(fd);
	return rc;
}

int rd_i2c_reg8(int bus, uint8_t address, uint8_t reg, uint8_t *value)
{
	return with_device(bus, address, [&](int fd) {
		int r = hal_smbus_read_byte_data(fd, reg);
		if (r < 0)
			return r;
		*value = (uint8_t)r;
		return 0;
	});
}

int rd_i2c_reg16(int bus, uint8_t address, uint8_t reg, uint16_t *value)
{
	return with_device(bus, address, [&](int fd) {
		int r = hal_smbus_read_word_data(fd, reg);
		if (r < 0)
			return r;
		*value = (uint16_t)r;
		return 0;
	});
}

int wr_i2c_reg8(int bus, uint8_t address, uint8_t reg, uint8_t value)
{
	return with_device(bus, address, [&](int fd) {
		int r = hal_smbus_write_byte_data(fd, reg, value);
		return r < 0 ? r : 1;
	});
}

int wr_i2c_reg16(int bus, uint8_t address, uint8_t reg, uint16_t value)
{
	return with_device(bus, address, [&](int fd) {
		int r = hal_smbus_write_word_data(fd, reg, value);
		return r < 0 ? r : 1;
	});
}

int get_clkbuff_status(bool *locked, bool *irq)
{
	uint32_t l = 0, i = 0;
	int rc = hal_line_get("clkbuf_locked", &l);
	if (rc == 0)
		rc = hal_line_get("clkbuf_irq", &i);
	if (rc < 0)
		return rc;
	if (locked)
		*locked = l != 0;
	if (irq)
		*irq = i != 0;
	return 0;
}

void hw_reset_buffer(void) { hal_line_set("clkbuf_reset", 0); }

void hw_disable_clk(void)
{
	hal_line_set("clkbuf_reset", 1);
	// A buffer held in reset loses lock.
	hal_line_set("clkbuf_locked", 0);
}

// The overrides are two CPLD registers of this library's own: the domains
// overridden, and which of them read as present.
constexpr unsigned kPresForceMask = 0x05;
constexpr unsigned kPresForceOn = 0x06;

int force_presence(uint16_t chain_mask, int on)
{
	uint16_t mask, val;
	int rc;
	if ((rc = hal_cpld_rd16(kPresForceMask, &mask)) || (rc = hal_cpld_rd16(kPresForceOn, &val)))
		return rc;
	val = on ? (val | chain_mask) : (val & ~chain_mask);
	// The level first, so that the domain never reads the old one overridden.
	if ((rc = hal_cpld_wr16(kPresForceOn, val)))
		return rc;
	return hal_cpld_wr16(kPresForceMask, mask | chain_mask);
}

int force_presence_rst(uint16_t chain_mask)
{
	uint16_t mask;
	int rc = hal_cpld_rd16(kPresForceMask, &mask);
	if (rc)
		return rc;
	return hal_cpld_wr16(kPresForceMask, mask & ~chain_mask);
}

int force_presence_rst_all(void) { return hal_cpld_wr16(kPresForceMask, 0); }

int check_power_status(int index, uint8_t *en, uint8_t *pg, uint8_t *pres, uint8_t *flt)
{
	if (index < 0 || index >= (int)CPLD_DOMAINS)
		return -EINVAL;
	uint16_t seq, pgs, pr, err;
	int rc;
	if ((rc = hal_cpld_rd16(SEQ_STAT, &seq)) || (rc = hal_cpld_rd16(PG_STAT, &pgs)) ||
	    (rc = hal_cpld_rd16(PRES, &pr)) || (rc = hal_cpld_rd16(PWR_CTRL_ERR, &err)))
		return rc;
	if (en)
		*en = (seq >> index) & 1;
	if (pg)
		*pg = (pgs >> index) & 1;
	if (pres)
		*pres = (pr >> index) & 1;
	if (flt)
		*flt = (err >> index) & 1;
	return 0;
}
