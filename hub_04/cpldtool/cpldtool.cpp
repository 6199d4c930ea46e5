/*
 * Carries out the CPLD tool's actions for one parsed set of options. run first initialises
 * reg_access. With 'only', most steps return their status as soon as they have run. Without it,
 * the tool tests the link, prints the firmware version and works through every selected step in a
 * fixed order. cpldtool_run flushes stdout and releases reg_access however run ends. The sleep
 * callback paces the ATX-bypass waits.
 */
#include "hub_04/cpldtool/cpldtool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "hub_04/cpld/cpld_report.h"
#include "hub_04/sensors/power_env.h"

static const char kSrc[] = "hub_04/cpldtool";

// Registers of the dump, 0x00 to 0x7f.
constexpr unsigned kDumpRegs = 128;
// Pauses of the ATX-bypass waits: going down, coming up.
constexpr unsigned kDownPollMs = 1, kUpPollMs = 100;

void cpldtool_sleep_ms(unsigned ms)
{
	// For example, 1500 ms becomes {1 s, 500000000 ns}.
	struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
	// When interrupted, nanosleep writes the time still left into ts, so the loop sleeps only the
	// remainder rather than starting over.
	while (nanosleep(&ts, &ts) != 0)
		;
}

namespace {

void print_fw_version()
{
	uint32_t fw = get_device_fw_version();
	// The top bit marks a dirty build and is dropped from the printed hex: 0x8000abcd prints as
	// 0000abcd-dirty.
	if (fw & 0x80000000u)
		con_warn("CPLD F/W: %08x-dirty", fw & 0x7fffffffu);
	else
		con_info("CPLD F/W: %08x", fw);
}

int sys_ctrl(uint16_t cmd) { return reg_access_wr16(REG_ADDR_SYS_CTRL, cmd); }

int cycle()
{
	con_info("Goodbye!");
	return sys_ctrl(REG_SYS_CTRL_SW_CYC);
}

int shed()
{
	con_info("Shedding Tray Power!");
	return reg_access_wr16(SEQ_STAT, SEQ_STAT_SHED_REQ);
}

int fw_reset()
{
	con_info("Goodbye!");
	return sys_ctrl(REG_SYS_CTRL_FW_RST);
}

// Up to CPLDTOOL_TIMEOUT polls of 'reg' for 'bit'; false when it never
// came.
bool wait_bit(unsigned reg, uint16_t bit, unsigned pause_ms, cpldtool_sleep pause)
{
	// The pause comes before each poll, and a failed read still uses up one of the tries.
	for (int i = 0; i < CPLDTOOL_TIMEOUT; i++) {
		pause(pause_ms);
		uint16_t v;
		if (reg_access_rd16(reg, &v)) {
			con_err("failed to read @%02x", reg);
			continue;
		}
		if (v & bit)
			return true;
	}
	return false;
}

// False when a wait ran out (said as the source-location error);
// otherwise the power-on's status in '*rc'.
bool bypass_atx(cpldtool_sleep pause, int *rc)
{
	// The status of the power-off is not checked; the waits below decide whether it went down.
	sys_ctrl(REG_SYS_CTRL_SW_OFF);
	if (!wait_bit(SOM_STAT, SOM_STAT_DN_DONE, kDownPollMs, pause) ||
	    !wait_bit(SEQ_STAT, SEQ_STAT_DN_DONE, kDownPollMs, pause)) {
		con_fail(kSrc, __LINE__, "main");
		return false;
	}
	// The bypass bit is written only after both the SOM and the sequencer report down done, and
	// the status of that write is not kept.
	reg_access_wr16(BYP_ATX, BYP_ATX_BYPASS);
	*rc = sys_ctrl(REG_SYS_CTRL_SW_ON);
	if (!wait_bit(SOM_STAT, SOM_STAT_UP_DONE, kUpPollMs, pause) ||
	    !wait_bit(SEQ_STAT, SEQ_STAT_UP_DONE, kUpPollMs, pause)) {
		con_fail(kSrc, __LINE__, "main");
		return false;
	}
	return true;
}

int trace(const cpldtool_options &o)
{
	// -1 prints the help, -2 to -4 send a trace command, and any other value replays the buffer
	// (run only calls this with a non-zero value).
	switch (o.trace) {
	case -1:
		printf("trace buffer control: -2=clear -3=mark -4=replay\n");
		return 0;
	case -2:
		return sys_ctrl(REG_SYS_CTRL_TRACE_CLEAR);
	case -3:
		return sys_ctrl(REG_SYS_CTRL_TRACE_MARK);
	case -4:
		return sys_ctrl(REG_SYS_CTRL_TRACE_REPLAY);
	default:
		return print_trace_buf(o.verbosity);
	}
}

int reg_write(const cpldtool_options &o)
{
	printf("wr: addr=0x%02x data=0x%04x\n", o.addr, o.data);
	fflush(stdout);
	int rc = reg_access_wr16(o.addr, o.data);
	if (rc)
		con_err("reg access@%04x failed", o.addr);
	return rc;
}

int reg_read(const cpldtool_options &o)
{
	uint16_t data;
	int rc = reg_access_rd16(o.addr, &data);
	// A failed read has no value to show.
	if (rc)
		con_err("SPI read failed.");
	else
		printf("rd: addr=0x%02x data=0x%04x\n", o.addr, data);
	return rc;
}

// The first 128 registers to the file (256 bytes, little-endian words) or
// the screen. False when the run ends with '*rc' (-1: no file, 12: no
// memory); otherwise the status of the last read in '*rc'.
bool reg_dump(const cpldtool_options &o, int *rc)
{
	FILE *f = nullptr;
	// A null path sends the dump to the screen; only a path that cannot be opened fails.
	if (o.path && !(f = fopen(o.path, "wb"))) {
		con_err("Failed to open file %s for writing: %s", o.path, strerror(errno));
		*rc = -1;
		return false;
	}
	uint16_t *regs = (uint16_t *)calloc(kDumpRegs, sizeof(uint16_t));
	if (!regs) {
		con_err("Failed to allocate reg space.");
		if (f)
			fclose(f);
		*rc = 12;
		return false;
	}
	*rc = 0;
	for (unsigned a = 0; a < kDumpRegs; a++) {
		*rc = reg_access_rd16(a, &regs[a]);
		if (*rc)
			con_err("reg access@%04x failed", a);
		else if (o.verbosity > 1)
			con_dbg("rd: addr=0x%02x data=0x%04x", a, regs[a]);
	}
	if (f) {
		// The bytes are laid out low byte first by hand, so the file is the same on any host byte
		// order: 0x1234 is written as 34 12.
		unsigned char bytes[kDumpRegs * 2];
		for (unsigned a = 0; a < kDumpRegs; a++) {
			bytes[2 * a] = regs[a] & 0xff;
			bytes[2 * a + 1] = regs[a] >> 8;
		}
		size_t words = fwrite(bytes, 2, kDumpRegs, f);
		// A full disk shows only when the buffer is written out.
		if (fclose(f) != 0)
			words = 0;
		if (words < kDumpRegs)
			con_err("Failed to write all elements.");
		else
			con_info("Register dump written to %s. ", o.path);
	} else {
		// On screen the dump is sixteen lines of eight words, each line led by its first
		// register's address in eight hex digits.
		for (unsigned a = 0; a < kDumpRegs; a += 8) {
			printf("%.8x ", a);
			for (unsigned i = 0; i < 8; i++)
				printf(" %04x", regs[a + i]);
			printf(" \n");
		}
	}
	free(regs);
	return true;
}

int run(const cpldtool_options &o, cpldtool_sleep pause)
{
	// The tool's verbosity 1 is reg_access's 0.
	reg_access_debug(o.verbosity - 1);
	if (reg_access_init()) {
		con_fail(kSrc, __LINE__, "main");
		return -1;
	}
	int rc = 0;
	// With 'only', cycle, shed and reset return their command's status at once, and power returns
	// 0 whatever its reads did. With none of them set, the run falls through to the steps below.
	if (o.only) {
		if (o.cycle)
			return cycle();
		if (o.shed)
			return shed();
		if (o.reset)
			return fw_reset();
		if (o.power) {
			print_pwr_info(o.verbosity);
			return 0;
		}
	} else {
		// Only a full run tests the link and prints the firmware version. Cycle, shed and reset
		// then all run if asked, and rc keeps the status of the last one.
		if (reg_access_test(0)) {
			con_fail(kSrc, __LINE__, "main");
			return -1;
		}
		print_fw_version();
		if (o.cycle)
			rc = cycle();
		if (o.shed)
			rc = shed();
		if (o.reset)
			rc = fw_reset();
		if (o.power)
			print_pwr_info(o.verbosity);
	}
	// From here on, each selected step runs in this order. With 'only' the run returns after that
	// step; otherwise it carries on.
	if (o.dump_known) {
		reg_access_dump(o.verbosity);
		if (o.only)
			return rc;
	}
	if (o.dump_som) {
		reg_access_dump_som(o.verbosity);
		if (o.only)
			return rc;
	}
	if (o.environ) {
		print_env_info(o.environ, o.verbosity);
		if (o.only)
			return rc;
	}
	if (o.trace) {
		rc = trace(o);
		if (o.only)
			return rc;
	}
	if (o.test && o.only)
		return rc;
	// The bypass step returns -1 when a wait runs out, with or without 'only'. On success rc takes
	// the power-on's status and the run carries on.
	if (o.bypass_atx && !bypass_atx(pause, &rc))
		return -1;
	if (o.hv_mon) {
		// -2 clears the power monitor's faults; any other non-zero value is passed on to
		// print_pwr_mon.
		if (o.hv_mon == -2)
			clear_pwr_mon_faults(o.verbosity);
		else
			print_pwr_mon(o.hv_mon, o.verbosity);
		if (o.only)
			return rc;
	}
	if (o.reg_wr) {
		rc = reg_write(o);
		if (o.only)
			return rc;
	}
	if (o.reg_rd) {
		rc = reg_read(o);
		if (o.only)
			return rc;
	}
	// A run that gets here without a dump request ends with 0, whatever rc holds.
	if (!o.reg_dump)
		return 0;
	if (!reg_dump(o, &rc))
		return rc;
	// A full run ends with 0 once the dump has finished, however its reads went.
	return o.only ? rc : 0;
}

} // namespace

int cpldtool_run(const cpldtool_options &o, cpldtool_sleep pause)
{
	int status = run(o, pause);
	fflush(stdout);
	// Cleanup runs on every path out of run, including a failed reg_access_init.
	reg_access_cleanup();
	return status;
}
