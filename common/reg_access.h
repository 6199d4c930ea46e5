// The hub platform's register-access library (libreg_access.so.1): the CPLD
// register file, the board's I2C devices and a few board lines.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
	uint32_t index;
	const char *name;
} pwr_idx_map_t;

// The CPLD's twelve power domains, ending at a null name.
extern const pwr_idx_map_t pwr_idx_map[];

void reg_access_debug(int level);
int reg_access_init(void);
void reg_access_cleanup(void);
int reg_access_rd16(unsigned int addr, uint16_t *value);
int reg_access_wr16(unsigned int addr, uint16_t value);
// Non-zero when the CPLD did not answer.
uint8_t reg_access_test(int flag);
void reg_access_dump(int option);
void reg_access_dump_som(int option);
// Bit 31 marks a modified build.
uint32_t get_device_fw_version(void);

int get_i2c_descriptors(int bus, uint8_t address, int *fd);
int rd_i2c_reg8(int bus, uint8_t address, uint8_t reg, uint8_t *value);
int rd_i2c_reg16(int bus, uint8_t address, uint8_t reg, uint16_t *value);
// 1 on success.
int wr_i2c_reg8(int bus, uint8_t address, uint8_t reg, uint8_t value);
int wr_i2c_reg16(int bus, uint8_t address, uint8_t reg, uint16_t value);

int get_clkbuff_status(bool *locked, bool *irq);
void hw_reset_buffer(void);
void hw_disable_clk(void);

int force_presence(uint16_t chain_mask, int on);
int force_presence_rst(uint16_t chain_mask);
int force_presence_rst_all(void);

// index is the chain number plus 5.
int check_power_status(int index, uint8_t *en, uint8_t *pg, uint8_t *pres, uint8_t *flt);

#ifdef __cplusplus
}
#endif
