#include "dev/ltc4260.h"

#include <cstring>

#include "common/console.h"
#include "common/reg_access.h"

static const char kSrc[] = "dev/ltc4260";

int ltc4260_update_regs(ltc4260_dev *dev)
{
	// Read into a scratch image so that a failed refresh leaves the last
	// good one whole: the reports show it as such.
	uint8_t regs[8] = {0};
	for (uint8_t r = LTC4260_CONTROL; r <= LTC4260_ADIN; r++) {
		if (rd_i2c_reg8(dev->bus, dev->address, r, &regs[r]) < 0) {
			CON_FAIL(kSrc);
			return -1;
		}
	}
	memcpy(dev->registers, regs, sizeof(regs));
	dev->sense_voltage = regs[LTC4260_SENSE] * LTC4260_SENSE_LSB;
	dev->current = dev->sense_voltage / dev->sense_resistance;
	dev->source_voltage = regs[LTC4260_SOURCE] * LTC4260_SOURCE_LSB;
	dev->adin_voltage = regs[LTC4260_ADIN] * LTC4260_ADIN_LSB;
	dev->power = dev->source_voltage * dev->current;
	if (dev->power > dev->peak_power)
		dev->peak_power = dev->power;
	return 0;
}

static int read_scaled(const ltc4260_dev *dev, uint8_t reg, double scale, double *out)
{
	uint8_t count = 0;
	int rc = rd_i2c_reg8(dev->bus, dev->address, reg, &count);
	if (rc >= 0)
		*out = count * scale;
	return rc;
}

int ltc4260_get_sense_voltage(ltc4260_dev *dev, double *v)
{
	return read_scaled(dev, LTC4260_SENSE, LTC4260_SENSE_LSB, v);
}

int ltc4260_get_source_voltage(ltc4260_dev *dev, double *v)
{
	return read_scaled(dev, LTC4260_SOURCE, LTC4260_SOURCE_LSB, v);
}

int ltc4260_get_adin_voltage(ltc4260_dev *dev, double *v)
{
	return read_scaled(dev, LTC4260_ADIN, LTC4260_ADIN_LSB, v);
}

int ltc4260_get_sense_current(ltc4260_dev *dev, double *a)
{
	double v;
	int rc = read_scaled(dev, LTC4260_SENSE, LTC4260_SENSE_LSB, &v);
	if (rc >= 0)
		*a = v / dev->sense_resistance;
	return rc;
}

int ltc4260_clear_faults(ltc4260_dev *dev)
{
	return wr_i2c_reg8(dev->bus, dev->address, LTC4260_FAULT, 0x00) == 1 ? 0 : -1;
}

int ltc4260_fet_ctrl(ltc4260_dev *dev, bool on)
{
	uint8_t ctrl;
	// Writing back a CONTROL byte that was never read would change the
	// chip's other settings.
	if (rd_i2c_reg8(dev->bus, dev->address, LTC4260_CONTROL, &ctrl) < 0)
		return -1;
	if (on)
		ctrl |= LTC4260_CONTROL_FET_ON;
	else
		ctrl &= ~LTC4260_CONTROL_FET_ON;
	return wr_i2c_reg8(dev->bus, dev->address, LTC4260_CONTROL, ctrl) == 1 ? 0 : -1;
}

static const char *const status_words[8] = {
	"FET_ON ", "GPIO_IN ", "FET_SHORT ", "BOARD_PRESENT ", "POWER_BAD ", "OVERCURRENT ", "UNDERVOLTAGE ",
	"OVERVOLTAGE ",
};

// BOARD_PRESENT is the one word without its blank here.
static const char *const fault_words[6] = {
	"FET_SHORT ", "BOARD_PRESENT", "POWER_BAD ", "OVERCURRENT ", "UNDERVOLTAGE ", "OVERVOLTAGE ",
};

// Word i belongs to bit (top - i).
static const char *word(const char *const *words, int i, int top, uint8_t value)
{
	return value & (1u << (top - i)) ? words[i] : "";
}

void ltc4260_fprint_status(FILE *out, const ltc4260_dev *dev)
{
	uint8_t st = dev->registers[LTC4260_STATUS];
	uint8_t flt = dev->registers[LTC4260_FAULT];
	fprintf(out, "%-10s: %s%s%s%s%s%s%s%s\n", "STATUS", word(status_words, 0, 7, st),
		word(status_words, 1, 7, st), word(status_words, 2, 7, st), word(status_words, 3, 7, st),
		word(status_words, 4, 7, st), word(status_words, 5, 7, st), word(status_words, 6, 7, st),
		word(status_words, 7, 7, st));
	fprintf(out, "%-10s: %s%s%s%s%s%s\n", "FAULT", word(fault_words, 0, 5, flt),
		word(fault_words, 1, 5, flt), word(fault_words, 2, 5, flt), word(fault_words, 3, 5, flt),
		word(fault_words, 4, 5, flt), word(fault_words, 5, 5, flt));
	fprintf(out, "%-10s: %2.2f\n", "IN[V]", dev->source_voltage);
	fprintf(out, "%-10s: %2.2f\n", "IN[A]", dev->current);
	fprintf(out, "%-10s: %2.2f\n", "IN[W]", dev->power);
}
