// clkbufcfg: brings up and keeps the hub's clocking, the Si534x buffer and
// the SiT5356 reference oscillator.
#pragma once

#include <stdint.h>

#include "dev/si534x_i2c.h"

// Exit statuses besides 0 and -1.
constexpr int CLK_EXIT_BUS = 1;		// the buffer's bus cannot be opened
constexpr int CLK_EXIT_NOMEM = 12;	// no memory for the dump
constexpr int CLK_EXIT_NO_LOCK = 62;	// the lock signal is not asserted
constexpr int CLK_EXIT_SILICON = 95;	// a silicon revision the built-in plan is not for
constexpr int CLK_EXIT_READBACK = 104;	// a plan register read back wrong
constexpr int CLK_EXIT_FILE = 106;	// the dump or plan file cannot be opened
constexpr int CLK_EXIT_AUX_REV_A = -95; // auxiliary clocking on revision A hardware

struct clkbufcfg_options {
	char aux = 0; // 'm', 's', 'n', or 0 for none requested
	const char *dev = SI534X_DEFAULT_BUS;
	const char *regdump = nullptr; // -D
	const char *file = nullptr;    // -f
	bool info = false;
	int input = -1; // -I: 0-3 manual, 4 and above automatic
	uint32_t output = 0;
	bool nvm = false;
	uint32_t magic = 0;
	bool start = false, restart = false, status = false, clkstatus = false, stop = false, monitor = false;
	bool write = false, read = false, osc = false;
	uint32_t addr = 0, data = 0;
	int level = 0;	   // the tool's verbosity: -1 quiet .. 4
	int drv_level = 0; // the buffer driver's
};

// Fills 'o'. False when the program is to end at once with '*status':
// help, version, an option error, each said on the console.
bool clkbufcfg_parse(int argc, char **argv, clkbufcfg_options *o, int *status);
// The one action the options ask for; the exit status.
int clkbufcfg_run(const clkbufcfg_options &o);

// The board's register plan for the Si5344 revision B, written in order by
// a start without a plan file.
constexpr int SI5345_REVB_REG_CONFIG_NUM_REGS = 386;
extern const si534x_reg_t si5345_revb_registers[SI5345_REVB_REG_CONFIG_NUM_REGS];
