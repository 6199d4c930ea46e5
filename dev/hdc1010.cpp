/*
 * Takes HDC1010 measurements over I2C by writing the result register's pointer and then polling
 * 2-byte reads until the chip answers; get_temp and get_humidity scale the big-endian count into
 * degrees or percent. Plain register reads and writes go through the shared register-access
 * library, with the bytes of each 16-bit value swapped on the way in and out.
 */
#include "dev/hdc1010.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/console.h"
#include "common/fd.h"
#include "common/hal.h"
#include "common/reg_access.h"

static const char kSrc[] = "dev/hdc1010";

const hdc1010_reg_desc hdc1010_map[] = {
	{0x02, "config"},   {0xfb, "serial_0"},	 {0xfc, "serial_1"}, {0xfd, "serial_2"},
	{0xfe, "manuf_id"}, {0xff, "device_id"}, {0, nullptr},
};

static uint16_t swap16(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

static void xfer_failed(int line, const char *func, long rc)
{
	// A short transfer returns a count of 0 or 1, which is no errno, so it is reported as EIO; a
	// negative rc is an errno negated.
	int err = rc < 0 ? (int)-rc : EIO;
	con_err("%s+%d in %s -- (%d %s) failed i2c transaction", kSrc, line, func, err, strerror(err));
}

int hdc1010_conv_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t *value, uint32_t wait_us)
{
	int raw;
	if (get_i2c_descriptors(bus, address, &raw) != 0) {
		CON_FAIL(kSrc);
		return -1;
	}
	unique_fd fd(raw);
	// Pointing at the result register starts the conversion.
	long rc = hal_i2c_write(fd.get(), &reg, 1);
	if (rc != 1) {
		xfer_failed(__LINE__, __func__, rc);
		return -1;
	}
	// The chip does not acknowledge its address until the result is ready.
	uint8_t buf[2];
	rc = -EIO;
	// Example: get_temp passes 2 * 6500 = 13000 us, giving 130 reads 100 us apart. A wait_us below
	// 100 makes no read at all and fails with the preset -EIO.
	for (uint32_t reads = wait_us / 100; reads > 0; reads--) {
		usleep(100);
		rc = hal_i2c_read(fd.get(), buf, sizeof(buf));
		if (rc == (long)sizeof(buf))
			break;
	}
	if (rc != (long)sizeof(buf)) {
		xfer_failed(__LINE__, __func__, rc);
		return -1;
	}
	*value = (uint16_t)(buf[0] << 8 | buf[1]);
	return 0;
}

int get_temp(const hdc1010_dev *dev, double *celsius)
{
	uint16_t count = 0;
	int rc = hdc1010_conv_reg16(dev->bus, dev->address, HDC1010_TEMPERATURE, &count, 2 * TEMP_CONV_US);
	*celsius = count * SCALE_TEMP + OFFS_TEMP;
	return rc;
}

int get_humidity(const hdc1010_dev *dev, double *percent)
{
	uint16_t count = 0;
	int rc = hdc1010_conv_reg16(dev->bus, dev->address, HDC1010_HUMIDITY, &count, 2 * HUMID_CONV_US);
	*percent = count * SCALE_HUM;
	return rc;
}

int hdc1010_rd_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t *value)
{
	uint16_t raw;
	int rc = rd_i2c_reg16(bus, address, reg, &raw);
	if (rc == 0)
		*value = swap16(raw);
	return rc;
}

int hdc1010_wr_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t value)
{
	return wr_i2c_reg16(bus, address, reg, swap16(value));
}
