// The fabric's top register window (UIO_TOP_NAME): 32-bit registers by
// byte offset, their bits and fields (masks, see field.h). Index names:
// i a 10G port, c a chain link counted from 0, k an input of the packet
// adder. Per-port and per-chain fields hold port or link n in their bit n
// (field_bit).
#pragma once

#include <stdint.h>

#include "common/regs/field.h"
#include "common/regs/windows.h"

constexpr unsigned XG_PORTS_MAX = 4;
constexpr unsigned CH_LINKS_MAX = 7;
constexpr unsigned ADDER_INPUTS = 6;

constexpr uint32_t FPGA_VERSION = 0x00;
constexpr uint32_t FPGA_VERSION_NUMBER = 0x7fffffff;
constexpr uint32_t FPGA_VERSION_MODIFIED = 1u << 31;

constexpr uint32_t LINK_CFG = 0x0c;
constexpr uint32_t LINK_CFG_NUM_XG = 0x000000ff;
constexpr uint32_t LINK_CFG_NUM_CH = 0x0000ff00;
// The build's flavour.
constexpr uint32_t LINK_CFG_RRH = 1u << 16;
constexpr uint32_t LINK_CFG_SDR = 1u << 17;

// Release word: year, month, major, minor, a byte each.
constexpr uint32_t FPGA_RELEASE = 0x04;

// Written 1 for master and for no auxiliary clocking.
constexpr uint32_t AUX_CLK_MODE = 0x10;
constexpr uint32_t AUX_CLK_MODE_SLAVE = 0;
constexpr uint32_t AUX_CLK_MODE_MASTER = 1;

// The JTAG master of the CPLD's port. TCK, TMS and RELEASE read back as
// last written.
constexpr uint32_t JTAG_MASTER = 0x14;
constexpr uint32_t JTAG_MASTER_TDI = 1u << 0; // written
constexpr uint32_t JTAG_MASTER_TDO = 1u << 0; // read
constexpr uint32_t JTAG_MASTER_TCK = 1u << 1;
constexpr uint32_t JTAG_MASTER_BUSY = 1u << 2; // read: taken by the external header
constexpr uint32_t JTAG_MASTER_TMS = 1u << 3;
constexpr uint32_t JTAG_MASTER_RELEASE = 1u << 4; // port left to the external side
constexpr uint32_t JTAG_MASTER_USED = 0x0000ffff;

// Free-running cycle counters of the clocks.
constexpr uint32_t SYS_CLOCK_COUNT = 0x1c;
constexpr uint32_t CH_CLOCK_COUNT(unsigned c) { return 0x28 + 4 * c; }
constexpr uint32_t XG_REF_CLOCK_COUNT = 0x48;
constexpr uint32_t CH_REF_CLOCK_COUNT = 0x4c;
constexpr uint32_t CLAY_REF_CLOCK_COUNT = 0x50;
constexpr uint32_t XG_CLOCK_COUNT(unsigned i) { return 0x70 + 4 * i; }

// Byte i: the link event counter of port i.
constexpr uint32_t XG_LINK_EVENTS = 0x5c;
constexpr uint32_t XG_LINK_EVENTS_PORT(unsigned i) { return 0xffu << (8 * i); }

constexpr uint32_t XG_RX_ERRORS(unsigned i) { return 0x60 + 4 * i; }
constexpr uint32_t XG_RX_ERRORS_SOFT = 0x000000ff;
constexpr uint32_t XG_RX_ERRORS_CRC = 0x00ff0000;
constexpr uint32_t XG_RX_ERRORS_OVERFLOWS = 0xff000000;

// 1 holds a port's transceiver in reset.
constexpr uint32_t XG_XCVR_RESET = 0x84;
constexpr uint32_t XG_XCVR_RESET_ALL = 0x1f; // five transceivers

constexpr uint32_t XG_STAT = 0x8c;
constexpr uint32_t XG_STAT_LINK_ACTIVE = 0x0000000f;
constexpr uint32_t XG_STAT_SFP_PRESENT = 0x00000f00;

// A chain link has two SFP slots: SFP0 is slot 2c, SFP1 slot 2c + 1.
constexpr uint32_t CH_SFP_PRESENT = 0x90;
constexpr uint32_t CH_SFP_PRESENT_SFP0 = 0x0000ff00;
constexpr uint32_t CH_SFP_PRESENT_SFP1 = 0x00ff0000;

constexpr uint32_t CH_XCVR_RESET = 0x94;
constexpr uint32_t CH_XCVR_RESET_ALL = 0xff;

constexpr uint32_t CH_LINK_STAT = 0x98;
constexpr uint32_t CH_LINK_STAT_GT_LOCKED = 0x000000ff;
constexpr uint32_t CH_LINK_STAT_LINK_ACTIVE = 0x0000ff00;
constexpr uint32_t CH_LINK_STAT_LANE_UP_SFP0 = 0x00ff0000;
constexpr uint32_t CH_LINK_STAT_LANE_UP_SFP1 = 0xff000000;

// Commands to the nodes of chain 1-6 (bit n - 1 of a field for chain n),
// one bit per write, never read-modify-write; a read counts the nodes'
// answers to pings.
constexpr uint32_t CHAIN_CTRL = 0xa0;
constexpr uint32_t CHAIN_CTRL_POWER_OFF = 0x00003f00;
constexpr uint32_t CHAIN_CTRL_REBOOT = 0x003f0000;
constexpr uint32_t CHAIN_CTRL_PING = 0x3f000000;
constexpr uint32_t CHAIN_CTRL_PING_COUNT = 0x00ff0000; // read
// The SDR module's commands: a trigger, a delay synchronisation, or pings
// to chains 0-7 (bit n + 24 for chain n counted from 0).
constexpr uint32_t CHAIN_CTRL_TRIGGER = 1u << 0;
constexpr uint32_t CHAIN_CTRL_SYNC_DELAYS = 1u << 1;
constexpr unsigned CHAIN_CTRL_PING_SHIFT = 24;

constexpr uint32_t SYS_FRAME = 0xa4;
constexpr uint32_t SYS_FRAME_TIME = 0x0000ffff;

// The CPLD's 64-bit status word as the fabric mirrors it; the fields are
// of the whole word (CPLD_STAT_HI << 32 | CPLD_STAT_LO).
constexpr uint32_t CPLD_STAT_LO = 0xb0;
constexpr uint32_t CPLD_STAT_HI = 0xb4;
constexpr uint64_t CPLD_STAT_HOTPLUG = 0x0fffull << 16; // per power domain
constexpr uint64_t CPLD_STAT_PLL_LOCKED = 1ull << 45;
constexpr uint64_t CPLD_STAT_PUSHBUTTON = 3ull << 48;
constexpr uint64_t CPLD_STAT_SOM_TEMP = 1ull << 50;
constexpr uint64_t CPLD_STAT_SOM_ERR = 1ull << 52;
constexpr uint64_t CPLD_STAT_SEQ_ERR = 1ull << 56;
constexpr uint64_t CPLD_STAT_PWR_ERR = 1ull << 60;

// The FEC's command errors; the decoder's (DEC_ERRORS, DEC_CMD_TIMING,
// DEC_CMD_DMA_ERRORS) are laid out the same.
constexpr uint32_t FEC_ERRORS = 0xd0;
constexpr uint32_t FEC_ERRORS_CRC = 0x0000ffff;
constexpr uint32_t FEC_ERRORS_CMD_OVERFLOWS = 0xffff0000;
constexpr uint32_t FEC_CMD_TIMING = 0xd4;
constexpr uint32_t FEC_CMD_TIMING_TOO_EARLYS = 0x0000ffff;
constexpr uint32_t FEC_CMD_TIMING_LATES = 0xffff0000;
constexpr uint32_t FEC_CMD_DMA_ERRORS = 0xd8;
constexpr uint32_t FEC_CMD_DMA_ERRORS_MM2S = 0x0000ffff;
constexpr uint32_t FEC_CMD_DMA_ERRORS_S2MM = 0xffff0000;
constexpr uint32_t FEC_NO_DATA_ERRORS = 0xdc;

// The FEC snooper: status of the current beat (a write of 0 clears), then
// its four data words.
constexpr uint32_t FEC_SNOOP_STAT = 0xe0;
constexpr uint32_t FEC_SNOOP_STAT_VALID = 1u << 0;
constexpr uint32_t FEC_SNOOP_STAT_LAST = 1u << 1;
constexpr uint32_t FEC_SNOOP_DATA(unsigned i) { return 0xe4 + 4 * i; }
constexpr unsigned FEC_SNOOP_BEAT_WORDS = 4;

// The hub framer's node index and its alignment timeout.
constexpr uint32_t FRAMER_NODE_INDEX = 0xcc;
constexpr uint32_t ALIGN_TIMEOUT = 0xf4;

constexpr uint32_t DEADLOCK_LO = 0xf8;
constexpr uint32_t DEADLOCK_HI = 0xfc;

// Packet counters.
constexpr uint32_t XG_TX_PACKETS(unsigned i) { return 0x100 + 8 * i; }
constexpr uint32_t XG_RX_PACKETS(unsigned i) { return 0x104 + 8 * i; }
constexpr uint32_t CH_TX_PACKETS(unsigned c) { return 0x120 + 8 * c; }
constexpr uint32_t CH_RX_PACKETS(unsigned c) { return 0x124 + 8 * c; }
constexpr uint32_t ADDER_IN_PACKETS(unsigned k) { return 0x158 + 4 * k; }

constexpr uint32_t CH_RX_ERRORS(unsigned c) { return 0x170 + 4 * c; }
constexpr uint32_t CH_RX_ERRORS_SOFT = 0x000000ff;
constexpr uint32_t CH_RX_ERRORS_HARD = 0x0000ff00;
constexpr uint32_t CH_RX_ERRORS_CRC = 0x00ff0000;
constexpr uint32_t CH_RX_ERRORS_OVERFLOWS = 0xff000000;

constexpr uint32_t CH_LINK_EVENTS(unsigned c) { return 0x190 + 4 * c; }

constexpr uint32_t FEC_TX_PACKETS = 0x1b0;
constexpr uint32_t FEC_RX_PACKETS = 0x1b4;
constexpr uint32_t FEC_THROTTLE_COUNT = 0x1b8;
constexpr uint32_t DEC_TX_PACKETS = 0x1c0;
constexpr uint32_t DEC_RX_PACKETS = 0x1c4;
constexpr uint32_t DEC_ADDER_PACKETS = 0x1c8; // also the adder's out_packets
constexpr uint32_t DEC_ERRORS = 0x1d0;
constexpr uint32_t DEC_CMD_TIMING = 0x1d4;
constexpr uint32_t DEC_CMD_DMA_ERRORS = 0x1d8;
constexpr uint32_t CPU_TX_PACKETS = 0x1e0;
constexpr uint32_t CPU_RX_PACKETS = 0x1e4;

constexpr uint32_t ADDER_UNREADY_COUNT(unsigned k) { return 0x200 + 4 * k; }
constexpr uint32_t ADDER_THROTTLE_COUNT(unsigned k) { return 0x220 + 4 * k; }
constexpr uint32_t ADDER_DISCARD_COUNT(unsigned k) { return 0x240 + 4 * k; }

// The data movers' stream counts, FEC then decoder.
constexpr uint32_t FEC_MM2S_AXIS_COUNT = 0x260;
constexpr uint32_t FEC_MM2S_CMD_COUNT = 0x264;
constexpr uint32_t FEC_MM2S_STS_COUNT = 0x268;
constexpr uint32_t FEC_S2MM_AXIS_COUNT = 0x26c;
constexpr uint32_t FEC_S2MM_CMD_COUNT = 0x270;
constexpr uint32_t FEC_S2MM_STS_COUNT = 0x274;
constexpr uint32_t DEC_MM2S_AXIS_COUNT = 0x278;
constexpr uint32_t DEC_MM2S_CMD_COUNT = 0x27c;
constexpr uint32_t DEC_MM2S_STS_COUNT = 0x280;
constexpr uint32_t DEC_S2MM_AXIS_COUNT = 0x284;
constexpr uint32_t DEC_S2MM_CMD_COUNT = 0x288;
constexpr uint32_t DEC_S2MM_STS_COUNT = 0x28c;

// Every register once, each block whole: an offset or a stride typed
// wrong that lands on another register, or outside the window, fails the
// build.
namespace top_regs_check {

constexpr bool place(uint64_t *used, uint32_t off)
{
	if (off % 4 || off >= UIO_TOP_LEN || (used[off / 256] >> (off / 4 % 64) & 1))
		return false;
	used[off / 256] |= 1ull << (off / 4 % 64);
	return true;
}

constexpr bool all_placed()
{
	uint64_t used[UIO_TOP_LEN / 256] = {};
	const uint32_t fixed[] = {
		FPGA_VERSION,	    FPGA_RELEASE,	LINK_CFG,
		AUX_CLK_MODE,	    JTAG_MASTER,	SYS_CLOCK_COUNT,
		XG_REF_CLOCK_COUNT, CH_REF_CLOCK_COUNT, CLAY_REF_CLOCK_COUNT,
		XG_LINK_EVENTS,	    XG_XCVR_RESET,	XG_STAT,
		CH_SFP_PRESENT,	    CH_XCVR_RESET,	CH_LINK_STAT,
		CHAIN_CTRL,	    SYS_FRAME,		CPLD_STAT_LO,
		CPLD_STAT_HI,	    FEC_ERRORS,		FEC_CMD_TIMING,
		FEC_CMD_DMA_ERRORS, FEC_NO_DATA_ERRORS, FEC_SNOOP_STAT,
		FEC_SNOOP_DATA(0),  FEC_SNOOP_DATA(1),	FEC_SNOOP_DATA(2),
		FEC_SNOOP_DATA(3),  DEADLOCK_LO,	DEADLOCK_HI,
		FEC_TX_PACKETS,	    FEC_RX_PACKETS,	FEC_THROTTLE_COUNT,
		DEC_TX_PACKETS,	    DEC_RX_PACKETS,	DEC_ADDER_PACKETS,
		DEC_ERRORS,	    DEC_CMD_TIMING,	DEC_CMD_DMA_ERRORS,
		CPU_TX_PACKETS,	    CPU_RX_PACKETS,	FEC_MM2S_AXIS_COUNT,
		FEC_MM2S_CMD_COUNT, FEC_MM2S_STS_COUNT, FEC_S2MM_AXIS_COUNT,
		FEC_S2MM_CMD_COUNT, FEC_S2MM_STS_COUNT, DEC_MM2S_AXIS_COUNT,
		DEC_MM2S_CMD_COUNT, DEC_MM2S_STS_COUNT, DEC_S2MM_AXIS_COUNT,
		DEC_S2MM_CMD_COUNT, DEC_S2MM_STS_COUNT, FRAMER_NODE_INDEX,
		ALIGN_TIMEOUT,
	};
	for (uint32_t off : fixed)
		if (!place(used, off))
			return false;
	for (unsigned i = 0; i < XG_PORTS_MAX; i++)
		if (!place(used, XG_RX_ERRORS(i)) || !place(used, XG_CLOCK_COUNT(i)) ||
		    !place(used, XG_TX_PACKETS(i)) || !place(used, XG_RX_PACKETS(i)))
			return false;
	for (unsigned c = 0; c < CH_LINKS_MAX; c++)
		if (!place(used, CH_CLOCK_COUNT(c)) || !place(used, CH_TX_PACKETS(c)) ||
		    !place(used, CH_RX_PACKETS(c)) || !place(used, CH_RX_ERRORS(c)) || !place(used, CH_LINK_EVENTS(c)))
			return false;
	for (unsigned k = 0; k < ADDER_INPUTS; k++)
		if (!place(used, ADDER_IN_PACKETS(k)) || !place(used, ADDER_UNREADY_COUNT(k)) ||
		    !place(used, ADDER_THROTTLE_COUNT(k)) || !place(used, ADDER_DISCARD_COUNT(k)))
			return false;
	return true;
}

} // namespace top_regs_check

static_assert(top_regs_check::all_placed(), "top registers overlap or leave the window");
