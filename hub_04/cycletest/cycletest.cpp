/*
 * Runs two bench tests of the CPLD's power sequencing through the register library: one tray power
 * cycle that is timed (power_cycle_test), and a repeated SOM power cycle that keeps running
 * statistics (power_cycle_som). cycletest_run opens the library and checks that registers can be
 * reached. It then prints the CPLD firmware version, runs the test the options chose and releases
 * the library. Every wait and the external JTAG check go through a cycletest_env, so a test can
 * supply its own sleep and shell and can bound the SOM loop with max_cycles. Both tests use
 * poll_bit to wait for a status bit.
 */
#include "hub_04/cycletest/cycletest.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "hub_04/cpld/cpld_report.h"

// Source name that con_fail reports with each failure.
static const char kSrc[] = "hub_04/cycletest";

// Tries of the CPLD test: at each SOM cycle (1 ms apart) and before the
// tray test (1 s apart).
constexpr int kSomCommTries = 100, kTrayCommTries = 100;

// If a signal interrupts nanosleep, it writes the time still left back into ts, so the loop sleeps
// only for the rest. For example, 1500 ms becomes {1 s, 500000000 ns}.
static void real_sleep_ms(unsigned ms)
{
	struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) != 0)
		;
}

static int real_shell(const char *command) { return system(command); }

// max_cycles 0 lets the SOM loop run until a failure stops it or the process ends.
const cycletest_env cycletest_real_env = {real_sleep_ms, real_shell, 0};

// A failed read is reported and leaves v at 0, so the bit then reads as 0.
static int stat_bit(unsigned reg, uint16_t bit)
{
	uint16_t v = 0;
	if (reg_access_rd16(reg, &v))
		con_err("failed to read @%02x", reg);
	return (v & bit) ? 1 : 0;
}

int get_som_stat_up() { return stat_bit(SOM_STAT, SOM_STAT_UP_DONE); }
int get_som_stat_dn() { return stat_bit(SOM_STAT, SOM_STAT_DN_DONE); }
int get_cpld_stat_up() { return stat_bit(SEQ_STAT, SEQ_STAT_UP_DONE); }
int get_cpld_stat_dn() { return stat_bit(SEQ_STAT, SEQ_STAT_DN_DONE); }

static void stat_line(const char *name, int count, int cycles)
{
	// cycles is at least 1 at every call, so there is no division by zero. For example, 3 of 4
	// prints "3/4 (75.00%)".
	printf("%-10s: %d/%d (%3.2f%%)\n", name, count, cycles, 100.0 * count / cycles);
}

// Up to 'tries' polls 'pause_ms' apart of 'bit' (one of the get_*); true
// when it read 1.
static bool poll_bit(int (*bit)(), int tries, unsigned pause_ms, const cycletest_env &env)
{
	// Sleeps before each read, so the first read comes one pause after the call and a miss costs
	// tries × pause_ms. For example, 500 tries 1 ms apart wait about 500 ms.
	for (int i = 0; i < tries; i++) {
		env.sleep_ms(pause_ms);
		if (bit() == 1)
			return true;
	}
	return false;
}

int power_cycle_som(int wait_ms, bool stop_on_failure, const cycletest_env &env)
{
	static const char fn[] = "power_cycle_som";
	int comm = 0, stat_up = 0, jtag_up = 0, stat_dn = 0, cycles = 0;

	con_info("%s(%d)", fn, wait_ms);
	// Before the first cycle, SOM power is requested off after a firmware reset. The SOM test mode
	// and a trace mark are then set in SYS_CTRL.
	reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_FW_RST);
	reg_access_wr16(SOM_STAT, SOM_STAT_REQ_OFF);
	reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_SOM_TEST);
	reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_TRACE_MARK);
	for (;;) {
		int i;
		// comm counts the cycles in which the register test passed within kSomCommTries tries 1 ms
		// apart. A failed test only warns, and the cycle goes on.
		for (i = 0; i < kSomCommTries; i++) {
			env.sleep_ms(1);
			if (!reg_access_test(0)) {
				comm++;
				break;
			}
		}
		if (i == kSomCommTries)
			con_warn("failed reg access test");

		con_info("%s: turning power on", fn);
		reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_TRACE_MARK);
		reg_access_wr16(SOM_STAT, SOM_STAT_REQ_ON);
		// wait_ms becomes a count of 1 ms polls, so it is the start timeout in milliseconds.
		if (poll_bit(get_som_stat_up, wait_ms, 1, env))
			stat_up++;
		else
			con_warn("failed to start SOM");

		// Flushes our buffered output so that it comes before anything the child process prints.
		fflush(stdout);
		// system() returns a wait status, and only 0 counts as JTAG found.
		if (env.shell(CYCLETEST_JTAG_CHECK) == 0)
			jtag_up++;
		else
			con_warn("failed to detect SOM JTAG");

		if (con_verbosity() > 1)
			con_dbg("%s: checking status bits", fn);
		con_info("%s: turning power off", fn);
		reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_TRACE_MARK);
		reg_access_wr16(SOM_STAT, SOM_STAT_REQ_OFF);
		if (poll_bit(get_som_stat_dn, wait_ms, 1, env))
			stat_dn++;
		else
			con_warn("failed to stop SOM");

		cycles++;
		// One second between cycles, then the running totals since the start.
		env.sleep_ms(1000);
		stat_line("comm_fault", comm, cycles);
		stat_line("stat_up", stat_up, cycles);
		stat_line("jtag_up", jtag_up, cycles);
		stat_line("stat_dn", stat_dn, cycles);
		fflush(stdout);
		// Each counter equals cycles only while every cycle so far passed that step, so the stop
		// comes on the first cycle with a start, JTAG or stop miss. comm is not part of this
		// check.
		if (stop_on_failure && (stat_up != cycles || jtag_up != cycles || stat_dn != cycles)) {
			con_err("at least one failure occurred, stopping");
			return -1;
		}
		if (env.max_cycles && cycles >= env.max_cycles)
			return 0;
	}
}

// SEQ_STAT, PRES and PG_STAT, bits 0-11 each.
struct tray_bits {
	uint16_t req, pres, pgood;
};

// A failed read warns and leaves that field 0. Each word is masked to the CPLD_DOMAIN_MASK bits.
static tray_bits read_tray()
{
	tray_bits t = {0, 0, 0};
	if (reg_access_rd16(SEQ_STAT, &t.req))
		con_warn("failed rd req_en");
	if (reg_access_rd16(PRES, &t.pres))
		con_warn("failed rd pres  ");
	if (reg_access_rd16(PG_STAT, &t.pgood))
		con_warn("failed rd pgood ");
	t.req &= CPLD_DOMAIN_MASK;
	t.pres &= CPLD_DOMAIN_MASK;
	t.pgood &= CPLD_DOMAIN_MASK;
	return t;
}

// polls are 1000 ms apart, so polls is each phase's timeout in seconds. The communication check
// beforehand may take up to kTrayCommTries seconds.
int power_cycle_test(int polls, const cycletest_env &env)
{
	static const char fn[] = "power_cycle_test";
	int v = con_verbosity();
	int i;

	printf("testing coms\n");
	fflush(stdout);
	for (i = 0; i < kTrayCommTries; i++) {
		env.sleep_ms(1000);
		if (!reg_access_test(0))
			break;
	}
	if (i == kTrayCommTries) {
		perror("");
		con_fail(kSrc, __LINE__, fn);
		return -1;
	}

	printf("turning off\n");
	fflush(stdout);
	con_info("%s: turning power off", fn);
	reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_SW_OFF);
	printf("checking for poweroff\n");
	fflush(stdout);
	// Power-down must show SEQ_STAT's down-done bit in time, or the test fails.
	if (!poll_bit(get_cpld_stat_dn, polls, 1000, env)) {
		perror("");
		con_fail(kSrc, __LINE__, fn);
		return -1;
	}
	printf("first inspection\n");
	fflush(stdout);
	if (v > 1)
		con_dbg("%s: checking status bits", fn);
	tray_bits t = read_tray();
	// After power-off, no domain should still be requested or report power-good. A set bit only
	// warns, and the test goes on to power-on.
	if (t.req) {
		if (v >= 0)
			con_warn("req fault: req=%03x", t.req);
		print_pwr_info(v);
	}
	if (t.pgood) {
		if (v >= 0)
			con_warn("req fault: pgood=%03x", t.pgood);
		print_pwr_info(v);
	}
	if (!t.req && !t.pgood)
		con_info("%s: powered off ok", fn);
	con_info("%s: turning power on", fn);
	// Whole seconds from time(). Because polls are 1 s apart, the figure is also rounded to the
	// polling step.
	time_t on_at = time(nullptr);
	reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_SW_ON);

	if (!poll_bit(get_cpld_stat_up, polls, 1000, env)) {
		perror("");
		con_fail(kSrc, __LINE__, fn);
		return -1;
	}
	printf("passed\n");
	printf("Time taken to power: %lld\n", (long long)(time(nullptr) - on_at));
	fflush(stdout);
	if (v > 1)
		con_dbg("%s: checking status bits", fn);
	t = read_tray();
	// After power-on, the set of requested domains must equal both the present set and the
	// power-good set. For example, req=0x0ff with pres=0x0fe warns.
	if (t.req != t.pres) {
		if (v >= 0)
			con_warn("req fault: req=%03x pres=%03x", t.req, t.pres);
		print_pwr_info(v);
	}
	if (t.req != t.pgood) {
		if (v >= 0)
			con_warn("pgood fault: req=%03x pgood=%03x", t.req, t.pgood);
		print_pwr_info(v);
	}
	if (t.req == t.pres && t.req == t.pgood)
		con_info("%s: powered on ok", fn);
	printf("END OF TEST\n");
	fflush(stdout);
	// 0 even after warnings; only a communication failure or a timeout returns -1.
	return 0;
}

int cycletest_run(const cycletest_options &o, const cycletest_env &env)
{
	// If init fails, the function returns before reg_access_cleanup.
	if (reg_access_init()) {
		con_fail(kSrc, __LINE__, "main");
		return -1;
	}
	int status = 0;
	if (reg_access_test(0)) {
		con_fail(kSrc, __LINE__, "main");
		status = -1;
	} else {
		uint32_t fw = get_device_fw_version();
		// The top bit marks a modified build and the other 31 bits are printed. For example,
		// 0x80001234 prints "00001234-dirty".
		if (fw & 0x80000000u)
			con_warn("CPLD F/W: %08x-dirty", fw & 0x7fffffffu);
		else
			con_info("CPLD F/W: %08x", fw);
		// SOM_STOP is the SOM loop with stop_on_failure set. NONE runs no test and leaves status
		// 0.
		if (o.test == cycletest_options::POWER)
			status = power_cycle_test(o.value, env);
		else if (o.test != cycletest_options::NONE)
			status = power_cycle_som(o.value, o.test == cycletest_options::SOM_STOP, env);
	}
	fflush(stdout);
	reg_access_cleanup();
	return status;
}
