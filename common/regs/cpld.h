// The CPLD's register file: 16-bit registers by the address passed to
// reg_access_rd16/wr16, their bits and fields (masks, see field.h), the
// words read through DBG_MUX and the trace buffer's record.
#pragma once

#include <stdint.h>

#include "common/regs/field.h"

// Power domains: domain n is bit n of every per-domain mask (PG_STAT, PRES,
// SEQ_STAT, EU, ED, SE, SB, PWR_CTRL_ERR); chain c (1-6) is domain c + 5.
constexpr unsigned CPLD_DOMAINS = 12;
constexpr uint16_t CPLD_DOMAIN_MASK = (1u << CPLD_DOMAINS) - 1;
constexpr unsigned CPLD_CHAIN0_DOMAIN = 5;
// SOM rail n is bit n of SOM_CTRL_ERR.
constexpr unsigned CPLD_SOM_RAILS = 8;

// The firmware word (get_device_fw_version): bit 31 marks a modified build.
constexpr uint32_t CPLD_FW_MODIFIED = 1u << 31;

constexpr unsigned PG_STAT = 0x02;
constexpr unsigned PRES = 0x03;
constexpr unsigned DBG_MUX = 0x04;
constexpr unsigned HW_STAT = 0x07;
constexpr unsigned BOOT = 0x08;
constexpr unsigned REG_ADDR_SYS_CTRL = 0x09;
constexpr unsigned ALERT = 0x0a;
constexpr unsigned SOM_STAT = 0x10;
constexpr unsigned SOM_EN = 0x15;
constexpr unsigned SOM_CTRL_ERR = 0x17;
constexpr unsigned SOM_DEBUG = 0x1f; // laid out as SEQ_DEBUG
constexpr unsigned SEQ_STAT = 0x20;
constexpr unsigned EU = 0x21;
constexpr unsigned ED = 0x22;
constexpr unsigned SE = 0x23;
constexpr unsigned SB = 0x24;
constexpr unsigned PWR_CTRL_ERR = 0x27;
constexpr unsigned TRACE_DATA = 0x2c;
constexpr unsigned TRACE_STAT = 0x2d;
constexpr unsigned SEQ_DEBUG = 0x2f;
constexpr unsigned BYP_ATX = 0x31;

// Every register once: a typo that gives two registers one address fails
// the build.
namespace cpld_regs_check {
constexpr uint32_t all[] = {
	PG_STAT,    PRES,      DBG_MUX, HW_STAT,      BOOT,	    REG_ADDR_SYS_CTRL,
	ALERT,	    SOM_STAT,  SOM_EN,	SOM_CTRL_ERR, SOM_DEBUG,    SEQ_STAT,
	EU,	    ED,	       SE,	SB,	      PWR_CTRL_ERR, TRACE_DATA,
	TRACE_STAT, SEQ_DEBUG, BYP_ATX,
};
static_assert(regs_distinct(all), "two CPLD registers at one address");
} // namespace cpld_regs_check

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

// PG_STAT above the per-domain power-good bits.
constexpr uint16_t PG_STAT_MAIN_1_FLT = 1u << 12;
constexpr uint16_t PG_STAT_MAIN_2_FLT = 1u << 13;
constexpr uint16_t PG_STAT_MAIN_FET = 1u << 14;
constexpr uint16_t PG_STAT_CPLD_PG = 1u << 15;

constexpr uint16_t PRES_OVERRIDE = 1u << 15;

// Written: the selector of the word the next read returns; neither flag
// selects the status word (PWR_STAT).
constexpr uint16_t DBG_MUX_DOMAIN = 0x000f;
constexpr uint16_t DBG_MUX_TIME = 1u << 14;
constexpr uint16_t DBG_MUX_DEBUG = 1u << 15;

constexpr uint16_t HW_STAT_HW_REV = 0x3000;
constexpr uint16_t HW_STAT_HI_VOLTAGE = 1u << 14;
constexpr uint16_t HW_STAT_ATX = 1u << 15;

constexpr uint16_t BOOT_CODE = 0x00ff;
constexpr uint16_t BOOT_COUNT = 0xff00;

constexpr uint16_t ALERT_CLK_LOL = 1u << 12;
constexpr uint16_t ALERT_CLK_IRQ = 1u << 13;
constexpr uint16_t ALERT_SOM_TEMP = 1u << 14;
constexpr uint16_t ALERT_NO_HIV = 1u << 15;

// SOM_STAT as read.
constexpr uint16_t SOM_STAT_SOM_EN = 1u << 0;
constexpr uint16_t SOM_STAT_SOM_3P3_PG = 1u << 1;
constexpr uint16_t SOM_STAT_SOM_12P0_PG = 1u << 2;
constexpr uint16_t SOM_STAT_PG_PL = 1u << 3;
constexpr uint16_t SOM_STAT_LP_GOOD = 1u << 4;
constexpr uint16_t SOM_STAT_PG_PSGT = 1u << 5;
constexpr uint16_t SOM_STAT_PG_GT_R = 1u << 6;
constexpr uint16_t SOM_STAT_PG_GT_L = 1u << 7;
constexpr uint16_t SOM_STAT_PG_FPD = 1u << 8;
constexpr uint16_t SOM_STAT_PG_DDR = 1u << 9;
constexpr uint16_t SOM_STAT_PG_PLL_1V8 = 1u << 10;
constexpr uint16_t SOM_STAT_PG_SOM1P8 = 1u << 11;
constexpr uint16_t SOM_STAT_ATX_3P3_SOM_PG = 1u << 12;
constexpr uint16_t SOM_STAT_ATX_12P0_SOM_PG = 1u << 13;
constexpr uint16_t SOM_STAT_DN_DONE = 1u << 14;
constexpr uint16_t SOM_STAT_UP_DONE = 1u << 15;
// SOM_STAT written: request SOM power on or off.
constexpr uint16_t SOM_STAT_REQ_ON = 1;
constexpr uint16_t SOM_STAT_REQ_OFF = 0;

constexpr uint16_t SOM_EN_MR = 1u << 0;
constexpr uint16_t SOM_EN_EN_3P3 = 1u << 1;
constexpr uint16_t SOM_EN_EN_12P0 = 1u << 2;
constexpr uint16_t SOM_EN_EN_12 = 1u << 3;
constexpr uint16_t SOM_EN_EN_SLV = 1u << 4;
constexpr uint16_t SOM_EN_EN_PLL_PWR = 1u << 5;
constexpr uint16_t SOM_EN_EN_PL = 1u << 6;
constexpr uint16_t SOM_EN_EN_LPD = 1u << 7;
constexpr uint16_t SOM_EN_EN_PSGT = 1u << 8;
constexpr uint16_t SOM_EN_EN_GT_R = 1u << 9;
constexpr uint16_t SOM_EN_EN_GT_L = 1u << 10;
constexpr uint16_t SOM_EN_EN_FPD = 1u << 11;
constexpr uint16_t SOM_EN_EN_DDR = 1u << 12;
constexpr uint16_t SOM_EN_EN_1P8 = 1u << 13;
constexpr uint16_t SOM_EN_EN_ATX_3P3 = 1u << 14;
constexpr uint16_t SOM_EN_EN_ATX_12P0 = 1u << 15;

constexpr uint16_t SOM_CTRL_ERR_RAILS = (1u << CPLD_SOM_RAILS) - 1;

constexpr uint16_t SEQ_STAT_REQ_EN = CPLD_DOMAIN_MASK;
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
constexpr uint16_t TRACE_STAT_DEPTH = 0xfff0;

// The main sequencer's debug word; also SOM_DEBUG and word w0 of a trace
// record.
constexpr uint16_t SEQ_DEBUG_ST = 0x0007;
constexpr uint16_t SEQ_DEBUG_SEQ_ON = 1u << 3;
constexpr uint16_t SEQ_DEBUG_SEQ_DN_DONE = 1u << 4;
constexpr uint16_t SEQ_DEBUG_SEQ_UP_DONE = 1u << 5;
constexpr uint16_t SEQ_DEBUG_CRIT = 1u << 6;
constexpr uint16_t SEQ_DEBUG_SHED = 1u << 7;
constexpr uint16_t SEQ_DEBUG_CNT = 0x0f00;
constexpr uint16_t SEQ_DEBUG_TIMEOUT_UP = 1u << 12;
constexpr uint16_t SEQ_DEBUG_TIMEOUT_DN = 1u << 13;
constexpr uint16_t SEQ_DEBUG_MON_ERR = 1u << 14;
constexpr uint16_t SEQ_DEBUG_S_ERROR = 1u << 15;

constexpr uint16_t BYP_ATX_BYPASS = 1u << 15;

// A domain's status word (PWR_STAT) read through DBG_MUX. Bits 2 and 4
// read as set when there is no error.
constexpr uint16_t PWR_STAT_NOT_ERR = 1u << 2;
constexpr uint16_t PWR_STAT_PG_IN = 1u << 3;
constexpr uint16_t PWR_STAT_NOT_ERR_S = 1u << 4;
constexpr uint16_t PWR_STAT_ON = 1u << 5;
constexpr uint16_t PWR_STAT_ST_ON = 1u << 6;
constexpr uint16_t PWR_STAT_REQ_EN = 1u << 7;
constexpr uint16_t PWR_STAT_ERR = 0x0f00;

// A domain's debug word (PWR_DEBUG) read through DBG_MUX. Its time word
// is a plain count.
constexpr uint16_t PWR_DEBUG_ST = 0x0003;
constexpr uint16_t PWR_DEBUG_PG_OUT = 1u << 4;
constexpr uint16_t PWR_DEBUG_EN_OUT = 1u << 5;
constexpr uint16_t PWR_DEBUG_PG_INVALID = 1u << 6;
constexpr uint16_t PWR_DEBUG_FLT_OFF = 1u << 7;
constexpr uint16_t PWR_DEBUG_CNT = 0x0f00;
constexpr uint16_t PWR_DEBUG_FLT = 0xf000;

// A trace record: eight words read in turn from TRACE_DATA. w4 and w5 are
// not decoded; a record whose w0, w1, w2 equal its w4, w5, w6 is a mark.
constexpr unsigned TRACE_RECORD_WORDS = 8;
constexpr unsigned TRACE_REC_SOM_SEQ = 0; // SEQ_DEBUG layout
constexpr unsigned TRACE_REC_SOM_EN = 1;
constexpr unsigned TRACE_REC_SOM_DBG_LO = 2;
constexpr unsigned TRACE_REC_SOM_DBG_HI = 3;
constexpr unsigned TRACE_REC_SOM_STAT = 6;
constexpr unsigned TRACE_REC_TIME = 7; // milliseconds

// The record's SOM debug double word (w3:w2).
constexpr uint32_t SOM_DBG_BYP = 0x000000ff;
constexpr uint32_t SOM_DBG_REQ = 0x0000ff00;
constexpr uint32_t SOM_DBG_PRES = 0x00ff0000;
constexpr uint32_t SOM_DBG_OK = 0xff000000;
