// HDC1010 temperature and humidity sensor. The chip holds the bus while it
// converts, so a measurement polls for its result.
#pragma once

#include <cstdint>

struct hdc1010_dev {
	uint32_t bus;
	uint8_t address;
	const char *name; // null ends a table
};

// Registers shown by the verbose environment report.
struct hdc1010_reg_desc {
	uint8_t reg;
	const char *name; // null ends the table
};
extern const hdc1010_reg_desc hdc1010_map[];

constexpr uint8_t HDC1010_TEMPERATURE = 0x00;
constexpr uint8_t HDC1010_HUMIDITY = 0x01;

constexpr uint32_t TEMP_CONV_US = 6500;
constexpr uint32_t HUMID_CONV_US = 6350;
constexpr double SCALE_TEMP = 165.0 / 65536.0; // degrees Celsius per count
constexpr double OFFS_TEMP = -40.0;
constexpr double SCALE_HUM = 100.0 / 65536.0; // % relative humidity per count

// One measurement of register 'reg' (0x00 or 0x01), polling for at most
// wait_us / 100 reads 100 us apart. 0 or -1.
int hdc1010_conv_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t *value, uint32_t wait_us);

// 0 on success; on failure the output is not meaningful.
int get_temp(const hdc1010_dev *dev, double *celsius);
int get_humidity(const hdc1010_dev *dev, double *percent);

// 16-bit register access in the chip's byte order; the library's status.
int hdc1010_rd_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t *value);
int hdc1010_wr_reg16(uint32_t bus, uint8_t address, uint8_t reg, uint16_t value);
