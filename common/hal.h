// The hardware boundary. Every device path, register pointer and I2C
// transfer of the hub programs goes through here; with ZERIN_SIM set the
// calls are served by the virtual hub instead of the board.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

#include "common/zerinsim_abi.h"

struct i2c_msg;

// Non-null once a virtual hub is attached.
extern const struct zerinsim_ops *hal_sim;

// Attach the virtual hub if ZERIN_SIM names one. Idempotent and cheap after
// the first call; every HAL entry point calls it. A hub that cannot be
// attached is said once on the console, and every access is then refused:
// nothing reaches a real device.
void hal_attach();
bool hal_simulated();

// A platform path ("/dev/i2c-3") as it is opened here: under the virtual
// hub's root when one is attached, unchanged otherwise.
std::string hal_path(const char *platform_path);
int hal_open(const char *platform_path, int flags);

// Mapping of a register window's descriptor, shared, at offset 0.
// Returns MAP_FAILED on failure.
void *hal_map(int fd, size_t len);
int hal_unmap(void *p, size_t len);

// 32-bit register accessors: one volatile load or store on hardware.
static inline uint32_t hal_rd32(volatile void *base, uint32_t off)
{
	volatile uint32_t *reg = (volatile uint32_t *)((volatile char *)base + off);
	if (__builtin_expect(hal_sim != nullptr, 0))
		return hal_sim->rd32(reg);
	return *reg;
}

static inline void hal_wr32(volatile void *base, uint32_t off, uint32_t val)
{
	volatile uint32_t *reg = (volatile uint32_t *)((volatile char *)base + off);
	if (__builtin_expect(hal_sim != nullptr, 0))
		hal_sim->wr32(reg, val);
	else
		*reg = val;
}

// CPLD register file (reached over SPI by the platform library on a board;
// only the virtual hub serves these here). 0 or a negative errno.
int hal_cpld_rd16(unsigned addr, uint16_t *val);
int hal_cpld_wr16(unsigned addr, uint16_t val);

// I2C. Descriptors come from hal_i2c_open and are closed with close().
// All return a count or 0 on success, a negative errno on failure.
int hal_i2c_open(const char *platform_path);
int hal_i2c_rdwr(int fd, struct i2c_msg *msgs, unsigned n);
int hal_i2c_slave(int fd, unsigned addr);
long hal_i2c_read(int fd, void *buf, size_t n);
long hal_i2c_write(int fd, const void *buf, size_t n);

// SMBus transfers are in common/hal_smbus.h (hub_smbus, which needs libi2c).

// A platform file with behaviour (a sysfs node that answers a written
// address with a register value, ...): one read or one write of the file
// as it is opened fresh. Bytes transferred, or a negative errno.
long hal_file_read(const char *platform_path, void *buf, size_t n);
long hal_file_write(const char *platform_path, const void *data, size_t n);

// Board lines. On a board these belong to the platform library; without a
// virtual hub they read as unavailable (-ENODEV).
int hal_line_get(const char *name, uint32_t *val);
int hal_line_set(const char *name, uint32_t val);
