/*
 * Drives the LTC4260 hot-swap controller through the register-access library. ltc4260_update_regs
 * refreshes a cached image of registers 0x00-0x06 and derives voltages, current, power and peak
 * power from it, while the single getters read one ADC register each and leave the cache alone.
 * ltc4260_fprint_status prints only from the cache, so it shows the last successful refresh. FET
 * switching and fault clearing write to the chip directly.
 */
#include "dev/ltc4260.h"

#include <cstring>

#include "common/bit_words.h"
#include "common/console.h"
#include "common/reg_access.h"

static const char kSrc[] = "dev/ltc4260";

int ltc4260_update_regs(ltc4260_dev *dev)
{
	// Read into a scratch image so that a failed refresh leaves the last
	// good one whole: the reports show it as such.
	uint8_t regs[8] = {0};
	// r is both the register number and the index, so each register lands at its own place in
	// regs; the eighth byte stays 0.
	for (uint8_t r = LTC4260_CONTROL; r <= LTC4260_ADIN; r++) {
		if (rd_i2c_reg8(dev->bus, dev->address, r, &regs[r]) < 0) {
			CON_FAIL(kSrc);
			return -1;
		}
	}
	memcpy(dev->registers, regs, sizeof(regs));
	// Example: SENSE of 100 counts is 0.03 V, which over a 0.01 ohm resistor is 3 A; SOURCE of 30
	// counts is 12 V, so power is 36 W.
	dev->sense_voltage = regs[LTC4260_SENSE] * LTC4260_SENSE_LSB;
	dev->current = dev->sense_voltage / dev->sense_resistance;
	dev->source_voltage = regs[LTC4260_SOURCE] * LTC4260_SOURCE_LSB;
	dev->adin_voltage = regs[LTC4260_ADIN] * LTC4260_ADIN_LSB;
	dev->power = dev->source_voltage * dev->current;
	// peak_power only ever rises from the value the device was initialised with.
	if (dev->power > dev->peak_power)
		dev->peak_power = dev->power;
	return 0;
}

static int read_scaled(const ltc4260_dev *dev, uint8_t reg, double scale, double *out)
{
	uint8_t count = 0;
	int rc = rd_i2c_reg8(dev->bus, dev->address, reg, &count);
	// On a failed read *out keeps its previous value.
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
	// Only a result of 1 from the write helper counts as success here.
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

// Each table pairs a bit with the word shown when that bit is set; the words carry their own
// trailing blank as the separator.
constexpr bit_word status_words[] = {
	{LTC4260_STATUS_FET_ON, "FET_ON "},
	{LTC4260_STATUS_GPIO_IN, "GPIO_IN "},
	{LTC4260_STATUS_FET_SHORT, "FET_SHORT "},
	{LTC4260_STATUS_BOARD_PRESENT, "BOARD_PRESENT "},
	{LTC4260_STATUS_POWER_BAD, "POWER_BAD "},
	{LTC4260_STATUS_OVERCURRENT, "OVERCURRENT "},
	{LTC4260_STATUS_UNDERVOLTAGE, "UNDERVOLTAGE "},
	{LTC4260_STATUS_OVERVOLTAGE, "OVERVOLTAGE "},
};

// BOARD_PRESENT is the one word without its blank here.
constexpr bit_word fault_words[] = {
	{LTC4260_FAULT_FET_SHORT, "FET_SHORT "},       {LTC4260_FAULT_BOARD_PRESENT, "BOARD_PRESENT"},
	{LTC4260_FAULT_POWER_BAD, "POWER_BAD "},       {LTC4260_FAULT_OVERCURRENT, "OVERCURRENT "},
	{LTC4260_FAULT_UNDERVOLTAGE, "UNDERVOLTAGE "}, {LTC4260_FAULT_OVERVOLTAGE, "OVERVOLTAGE "},
};

// Checked at compile time: no bit appears twice in either table.
static_assert(bit_words_distinct(status_words) && bit_words_distinct(fault_words), "a bit with two words");

void ltc4260_fprint_status(FILE *out, const ltc4260_dev *dev)
{
	// STATUS and FAULT come from the cached image, not from a fresh read.
	fprintf(out, "%-10s: %s\n", "STATUS", bit_words(status_words, dev->registers[LTC4260_STATUS]).c_str());
	fprintf(out, "%-10s: %s\n", "FAULT", bit_words(fault_words, dev->registers[LTC4260_FAULT]).c_str());
	fprintf(out, "%-10s: %2.2f\n", "IN[V]", dev->source_voltage);
	fprintf(out, "%-10s: %2.2f\n", "IN[A]", dev->current);
	fprintf(out, "%-10s: %2.2f\n", "IN[W]", dev->power);
}
