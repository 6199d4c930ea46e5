// LTC4260 hot-swap controller: register cache, measurements and the status
// lines of the power-monitor reports. Every access goes through the
// register-access library, by bus number and 7-bit address.
#pragma once

#include <cstdint>
#include <cstdio>

// Chip registers.
constexpr uint8_t LTC4260_CONTROL = 0x00;
constexpr uint8_t LTC4260_ALERT = 0x01;
constexpr uint8_t LTC4260_STATUS = 0x02;
constexpr uint8_t LTC4260_FAULT = 0x03;
constexpr uint8_t LTC4260_SENSE = 0x04;
constexpr uint8_t LTC4260_SOURCE = 0x05;
constexpr uint8_t LTC4260_ADIN = 0x06;

// CONTROL bit 3 switches the external FET on.
constexpr uint8_t LTC4260_CONTROL_FET_ON = 0x08;

constexpr uint8_t LTC4260_STATUS_OVERVOLTAGE = 1u << 0;
constexpr uint8_t LTC4260_STATUS_UNDERVOLTAGE = 1u << 1;
constexpr uint8_t LTC4260_STATUS_OVERCURRENT = 1u << 2;
constexpr uint8_t LTC4260_STATUS_POWER_BAD = 1u << 3;
constexpr uint8_t LTC4260_STATUS_BOARD_PRESENT = 1u << 4;
constexpr uint8_t LTC4260_STATUS_FET_SHORT = 1u << 5;
constexpr uint8_t LTC4260_STATUS_GPIO_IN = 1u << 6;
constexpr uint8_t LTC4260_STATUS_FET_ON = 1u << 7;

// Latched faults; writing 0 clears them all.
constexpr uint8_t LTC4260_FAULT_OVERVOLTAGE = 1u << 0;
constexpr uint8_t LTC4260_FAULT_UNDERVOLTAGE = 1u << 1;
constexpr uint8_t LTC4260_FAULT_OVERCURRENT = 1u << 2;
constexpr uint8_t LTC4260_FAULT_POWER_BAD = 1u << 3;
constexpr uint8_t LTC4260_FAULT_BOARD_PRESENT = 1u << 4;
constexpr uint8_t LTC4260_FAULT_FET_SHORT = 1u << 5;

// Volts per count of the three ADC registers.
constexpr double LTC4260_SENSE_LSB = 0.0003;
constexpr double LTC4260_SOURCE_LSB = 0.4;
constexpr double LTC4260_ADIN_LSB = 0.01;

struct ltc4260_dev {
	uint32_t bus;
	uint8_t address;
	double sense_resistance; // ohms
	// Registers 0x00-0x06 as last refreshed; the eighth byte is no register.
	uint8_t registers[8];
	double sense_voltage;
	double source_voltage;
	double current;
	double power;
	double adin_voltage;
	double peak_power; // largest power seen by this process
	const char *name;  // null ends a table
};

// Reads registers 0x00-0x06 and recomputes the measurements. On a failed
// read nothing of the device changes and -1 is returned.
int ltc4260_update_regs(ltc4260_dev *dev);

// Single-register getters: the library's read status; the cache is not
// touched.
int ltc4260_get_sense_voltage(ltc4260_dev *dev, double *v);
int ltc4260_get_source_voltage(ltc4260_dev *dev, double *v);
int ltc4260_get_adin_voltage(ltc4260_dev *dev, double *v);
int ltc4260_get_sense_current(ltc4260_dev *dev, double *a);

// Writes 0 to FAULT. 0 or -1.
int ltc4260_clear_faults(ltc4260_dev *dev);
// Switches the FET by a read-modify-write of CONTROL. 0 or -1; nothing is
// written when CONTROL cannot be read.
int ltc4260_fet_ctrl(ltc4260_dev *dev, bool on);

// STATUS, FAULT, IN[V], IN[A] and IN[W] lines from the cache.
void ltc4260_fprint_status(FILE *out, const ltc4260_dev *dev);
