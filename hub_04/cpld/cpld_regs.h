// The CPLD's register file as every hub program sees it: addresses, bits,
// command codes, and the names of the power domains and SOM rails.
#pragma once

#include <stdint.h>

// 16-bit registers, addresses as passed to reg_access_rd16/wr16.
enum cpld_reg : unsigned {
	PG_STAT = 0x02,
	PRES = 0x03,
	DBG_MUX = 0x04,
	HW_STAT = 0x07,
	BOOT = 0x08,
	REG_ADDR_SYS_CTRL = 0x09,
	ALERT = 0x0a,
	SOM_STAT = 0x10,
	SOM_EN = 0x15,
	SOM_CTRL_ERR = 0x17,
	SOM_DEBUG = 0x1f,
	SEQ_STAT = 0x20,
	EU = 0x21,
	ED = 0x22,
	SE = 0x23,
	SB = 0x24,
	PWR_CTRL_ERR = 0x27,
	TRACE_DATA = 0x2c,
	TRACE_STAT = 0x2d,
	SEQ_DEBUG = 0x2f,
	BYP_ATX = 0x31,
};

// Commands written to REG_ADDR_SYS_CTRL.
constexpr uint16_t REG_SYS_CTRL_SW_OFF = 0xdea0;
constexpr uint16_t REG_SYS_CTRL_SW_ON = 0xdea1;
constexpr uint16_t REG_SYS_CTRL_SW_CYC = 0xdea2;
constexpr uint16_t REG_SYS_CTRL_SOM_TEST = 0xdea3;
constexpr uint16_t REG_SYS_CTRL_FW_RST = 0xdead;
constexpr uint16_t REG_SYS_CTRL_TRACE_CLEAR = 0xc100;
constexpr uint16_t REG_SYS_CTRL_TRACE_MARK = 0xc101;
constexpr uint16_t REG_SYS_CTRL_TRACE_REPLAY = 0xc102;
constexpr uint16_t REG_SYS_CTRL_HOTPLUG_ACK = 0x9735;

// PG_STAT above the per-domain bits.
constexpr uint16_t PG_STAT_MAIN_1_FLT = 1u << 12;
constexpr uint16_t PG_STAT_MAIN_2_FLT = 1u << 13;
constexpr uint16_t PG_STAT_MAIN_FET = 1u << 14;
constexpr uint16_t PG_STAT_CPLD_PG = 1u << 15;

constexpr uint16_t PRES_OVERRIDE = 1u << 15;

// DBG_MUX selector: the domain in bits 0-3; neither flag selects the
// status word.
constexpr uint16_t DBG_MUX_DOMAIN = 0x000f;
constexpr uint16_t DBG_MUX_TIME = 1u << 14;
constexpr uint16_t DBG_MUX_DEBUG = 1u << 15;

constexpr uint16_t ALERT_CLK_LOL = 1u << 12;
constexpr uint16_t ALERT_CLK_IRQ = 1u << 13;
constexpr uint16_t ALERT_SOM_TEMP = 1u << 14;
constexpr uint16_t ALERT_NO_HIV = 1u << 15;

// SOM_STAT written: request SOM power on or off.
constexpr uint16_t SOM_STAT_REQ_ON = 1;
constexpr uint16_t SOM_STAT_REQ_OFF = 0;

constexpr uint16_t SEQ_STAT_REQ_EN = 0x0fff;
constexpr uint16_t SEQ_STAT_SHED_DONE = 1u << 12;
constexpr uint16_t SEQ_STAT_CRIT_DONE = 1u << 13;
constexpr uint16_t SEQ_STAT_DN_DONE = 1u << 14;
constexpr uint16_t SEQ_STAT_UP_DONE = 1u << 15;
// Written to SEQ_STAT: shed power.
constexpr uint16_t SEQ_STAT_SHED_REQ = 0x1000;

constexpr uint16_t TRACE_STAT_EMPTY = 1u << 0;
constexpr uint16_t TRACE_STAT_FULL = 1u << 1;
constexpr uint16_t TRACE_STAT_DROPPED = 1u << 2;
constexpr uint16_t TRACE_STAT_DROP = 1u << 3;
constexpr unsigned TRACE_STAT_DEPTH_SHIFT = 4;
// Words of one trace record.
constexpr unsigned TRACE_RECORD_WORDS = 8;

constexpr uint16_t BYP_ATX_BYPASS = 1u << 15;

// Per-domain status word (PWR_STAT) read through DBG_MUX.
constexpr uint16_t PWR_STAT_NOT_ERR = 1u << 2;
constexpr uint16_t PWR_STAT_PG_IN = 1u << 3;
constexpr uint16_t PWR_STAT_NOT_ERR_S = 1u << 4;
constexpr uint16_t PWR_STAT_ON = 1u << 5;
constexpr uint16_t PWR_STAT_ST_ON = 1u << 6;
constexpr uint16_t PWR_STAT_REQ_EN = 1u << 7;

// Per-domain debug word (PWR_DEBUG) read through DBG_MUX.
constexpr uint16_t PWR_DEBUG_PG_OUT = 1u << 4;
constexpr uint16_t PWR_DEBUG_EN_OUT = 1u << 5;
constexpr uint16_t PWR_DEBUG_PG_INVALID = 1u << 6;
constexpr uint16_t PWR_DEBUG_FLT_OFF = 1u << 7;

// Power domains: domain n is bit n of every per-domain mask; chain c is
// domain c + 5.
constexpr unsigned CPLD_DOMAINS = 12;
constexpr unsigned CPLD_SOM_RAILS = 8;
constexpr unsigned CPLD_CHAIN0_DOMAIN = 5;

struct cpld_name {
	const char *label; // in messages ("CHAIN 1")
	const char *key;   // in signal names ("ch_1")
};

extern const cpld_name pwr_domain_tbl[CPLD_DOMAINS];
// SOM rail n is bit n of SOM_CTRL_ERR.
extern const cpld_name som_rail_tbl[CPLD_SOM_RAILS];
