// Si534x (Si5344) jitter-cleaning clock buffer: paged 8-bit registers over
// SMBus byte transfers on an i2c-dev node. One device per
// process; the driver keeps the bus descriptor and a page cache.
#pragma once

#include <cstdint>

constexpr uint8_t SI534X_I2C_ADDR = 0x69;
constexpr const char *SI534X_DEFAULT_BUS = "/dev/i2c-0";
// si534x_flash refuses anything else: the NVM takes two burns in a life.
constexpr uint32_t SI534X_NVM_MAGIC = 0x5b3d91c7;

// Registers (high byte = page, low byte = register within the page).
enum : uint16_t {
	SI534X_DIE_REV = 0x0000,
	SI534X_PAGE = 0x0001,
	SI534X_PN_BASE = 0x0002, // 0x0002 low, 0x0003 high
	SI534X_GRADE = 0x0004,
	SI534X_DEVICE_REV = 0x0005,
	SI534X_INTERNAL_STATUS = 0x000C,
	SI534X_LOS_OOF = 0x000D,
	SI534X_FLG_SYS = 0x0011,
	SI534X_FLG_LOS_OOF = 0x0012,
	SI534X_FLG_LOL_HOLD = 0x0013,
	SI534X_FLG_CAL = 0x0014,
	SI534X_MSK_SYS = 0x0017,
	SI534X_MSK_LOS_OOF = 0x0018,
	SI534X_MSK_LOL_HOLD = 0x0019,
	SI534X_MSK_CAL = 0x001A,
	SI534X_SOFT_RESET = 0x001C,
	SI534X_HARD_RESET = 0x001E,
	SI534X_ACTIVE_NVM_BANK = 0x00E2,
	SI534X_NVM_WRITE = 0x00E3,
	SI534X_NVM_READ_BANK = 0x00E4,
	SI534X_DEVICE_READY = 0x00FE,
	SI534X_BW_UPDATE = 0x0514,
	SI534X_IN_SEL = 0x052A,
	SI534X_CLK_SWITCH_MODE = 0x0536,
	SI534X_IN_PRIORITY = 0x0538, // 16 bits, 4 per input
	SI534X_IN_EN = 0x0949,
	SI534X_PREAMBLE = 0x0B24,
	SI534X_POSTAMBLE = 0x0B25,
	SI534X_DESIGN_ID = 0x026B, // 8 bytes
};

constexpr uint8_t SI534X_DEVICE_BUSY = 0xF3;
constexpr uint8_t SI534X_NVM_WRITE_CMD = 0xC7;
constexpr int SI534X_NUM_INPUTS = 4;
constexpr int SI534X_NUM_OUTPUTS = 10;

// Configuration register of outputs 0-9; bit 0 powers the output down.
extern const uint16_t si534x_out_cfg[SI534X_NUM_OUTPUTS];
// Input names by input number, output names by output number.
extern const char *const inclk_map[SI534X_NUM_INPUTS];
extern const char *const outclk_map[SI534X_NUM_OUTPUTS];

// One row of a register plan.
struct si534x_reg_t {
	uint32_t address;
	uint8_t value;
};

struct si534x_info_t {
	uint16_t part_number; // 0x0003 << 8 | 0x0002: 0x5344
	uint8_t device_rev;   // 0 = A, 1 = B, ...
	uint8_t die_rev;
	uint8_t grade;
	char design_id[9]; // NUL-terminated
};

// Below 0 silences information lines, above 0 enables debug lines.
extern int si534x_dbg;

// Opens the bus (exits with 1 if it cannot), selects 0x69 and waits for
// the device. The descriptor, or -1.
int si534x_init(const char *bus_path);
// Closes the bus and forgets the page.
void si534x_close();
int si534x_ready();

int si534x_write(uint16_t address, uint8_t value);
int si534x_read(uint16_t address, uint8_t *value);
int si534x_read16(uint16_t address, uint16_t *value);

int si534x_get_info(si534x_info_t *id);
int si534x_print_info(const si534x_info_t *id);
int si534x_get_design_id(char *buf8);

int si534x_soft_reset();
int si534x_hard_reset();
int si534x_preamble();
int si534x_postamble();

int si534x_get_output(uint16_t *mask);
int si534x_set_output(uint16_t mask, const char *const *names);

int si534x_set_inclk_man(uint8_t input);
int si534x_set_inclk_auto();
int si534x_get_inclk_man(int *input);
int si534x_get_inclk(int *input);
int infer_auto_clk(int *input);
int si534x_print_status(const char *const *names);

// Raw register value; the decoded bank (0-3, 255 unknown) is printed.
int si534x_get_active_nvm_bank(uint8_t *bank);
// 0..3, or 255 for a code that is no bank.
int si534x_nvm_bank_of(uint8_t code);
int si534x_flash(uint32_t magic);
int si534x_handle_irq();
