/*
 * Holds the board's tables of LTC4260 power monitors and HDC1010 environment sensors and prints
 * their reports. Every power report first points power_dev at the table for the hardware revision
 * read from the CPLD. It then walks that table to its null-named end or picks one 1-based entry.
 * The environment report counts its table the same way.
 */
#include "hub_04/sensors/power_env.h"

#include <cstdio>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "hub_04/sensors/hexdump.h"

// Gives the bus, address and sense resistance, then zeros for the register image and six more
// fields, with the name last.
#define PWR_DEV(name, bus, addr, rsense)                       \
	{                                                      \
		bus, addr, rsense, {0}, 0, 0, 0, 0, 0, 0, name \
	}

ltc4260_dev power_dev_a[] = {
	PWR_DEV("MAIN   ", 1, 0x48, 0.001),  PWR_DEV("CHAIN 1", 2, 0x4a, 0.009), PWR_DEV("CHAIN 2", 4, 0x4a, 0.009),
	PWR_DEV("CHAIN 3", 6, 0x4a, 0.009),  PWR_DEV("CHAIN 4", 8, 0x4a, 0.009), PWR_DEV("CHAIN 5", 10, 0x4a, 0.009),
	PWR_DEV("CHAIN 6", 12, 0x4a, 0.009), PWR_DEV(nullptr, 0, 0, 0),
};

ltc4260_dev power_dev_b[] = {
	PWR_DEV("MAIN   ", 1, 0x48, 0.002),  PWR_DEV("CHAIN 1", 2, 0x4a, 0.008), PWR_DEV("CHAIN 2", 4, 0x4a, 0.008),
	PWR_DEV("CHAIN 3", 6, 0x4a, 0.008),  PWR_DEV("CHAIN 4", 8, 0x4a, 0.008), PWR_DEV("CHAIN 5", 10, 0x4a, 0.008),
	PWR_DEV("CHAIN 6", 12, 0x4a, 0.008), PWR_DEV(nullptr, 0, 0, 0),
};

// Table b is the default, so the reports use it when HW_STAT never reads.
ltc4260_dev *power_dev = power_dev_b;

hdc1010_dev env_dev[] = {
	{1, 0x40, "(NE)"},
	{0, 0, nullptr},
};

// Entries in either table before its terminator; print_pwr_mon checks its 1-based index against
// this count.
static constexpr int kPowerDevs = 7;

void set_power_dev()
{
	uint16_t hw_stat;
	if (reg_access_rd16(HW_STAT, &hw_stat) != 0) {
		con_err("failed to read @%02x", HW_STAT);
		return;
	}
	power_dev = field_get(HW_STAT_HW_REV, hw_stat) == 0 ? power_dev_a : power_dev_b;
}

// The register image as one dump row: registers 0x00-0x06, then zeros, as
// the chip has no more registers to show.
static void print_register_row(const ltc4260_dev *dev)
{
	uint8_t row[16] = {0};
	// Register numbers double as row positions, so byte r of the row holds register r.
	for (int r = LTC4260_CONTROL; r <= LTC4260_ADIN; r++)
		row[r] = dev->registers[r];
	hexdump_row(stdout, 0, row);
}

static void print_one_pwr_mon(ltc4260_dev *dev, int verbosity)
{
	// The device line goes to stderr, kept apart from the report on stdout, and quiet (-1) drops
	// it.
	if (verbosity >= 0)
		fprintf(stderr, "[VTRL] %s LTC4260 @%02x\n", dev->name, dev->address);
	// A failed refresh has said so; the last good values still print.
	ltc4260_update_regs(dev);
	ltc4260_fprint_status(stdout, dev);
	// Both quiet (-1) and any positive verbosity add the register row; only 0 leaves it out.
	if (verbosity != 0)
		print_register_row(dev);
	fflush(stdout);
}

void print_pwr_mon(int index, int verbosity)
{
	set_power_dev();
	// An index other than -1 or 1..7 prints nothing.
	if (index == -1) {
		for (ltc4260_dev *dev = power_dev; dev->name; dev++)
			print_one_pwr_mon(dev, verbosity);
	} else if (index >= 1 && index <= kPowerDevs) {
		print_one_pwr_mon(&power_dev[index - 1], verbosity);
	}
}

void clear_pwr_mon_faults(int verbosity)
{
	set_power_dev();
	for (ltc4260_dev *dev = power_dev; dev->name; dev++) {
		if (verbosity >= 0)
			fprintf(stderr, "[VTRL] clear faults for %s LTC4260 @%02x\n", dev->name, dev->address);
		ltc4260_clear_faults(dev);
	}
}

static void print_one_env(const hdc1010_dev *dev, int verbosity)
{
	if (verbosity >= 0)
		fprintf(stderr, "[VTRL] %s HDC1010 %d:%02x\n", dev->name, (int)dev->bus, dev->address);
	double v;
	if (get_temp(dev, &v) == 0)
		printf("%-10s: %2.2f\n", "TEMP[*C]", v);
	else
		con_err("failed to get temperature");
	if (get_humidity(dev, &v) == 0)
		printf("%-10s: %2.2f\n", "HUMID{%]", v);
	else
		con_err("failed to get humidity");
	if (verbosity != 0) {
		for (const hdc1010_reg_desc *r = hdc1010_map; r->name; r++) {
			uint16_t value;
			// Shown as the bus delivers it, low byte first.
			if (rd_i2c_reg16(dev->bus, dev->address, r->reg, &value) == 0)
				printf("%02x: %04x\n", r->reg, value);
			else
				con_err("failed to read @%02x", r->reg);
		}
	}
	fflush(stdout);
}

void print_env_info(int index, int verbosity)
{
	int count = 0;
	// The count stops at the null name, so the terminator is never printed.
	while (env_dev[count].name)
		count++;
	if (index == -1) {
		for (int i = 0; i < count; i++)
			print_one_env(&env_dev[i], verbosity);
	} else if (index >= 1 && index <= count) {
		print_one_env(&env_dev[index - 1], verbosity);
	}
}
