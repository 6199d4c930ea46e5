/*
 * Runs the single clock-buffer action that the parsed options ask for, and returns its exit
 * status. Tool::run opens register access and maps the top window, then action() picks the first
 * requested operation in a fixed order. open_buffer and open_osc open the Si534x buffer and the
 * SiT5356 oscillator lazily and cache their handles in buffer_open_ and osc_, so repeated calls
 * reuse one device, and close_devices releases both. Lock state comes from get_clkbuff_status,
 * either read once or polled by wait_lock. A start loads a register plan, reports failed writes
 * and pulses the transceiver resets; monitor then loops until SIGINT and ends with stop.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "clk/clkbufcfg.h"
#include "common/console.h"
#include "common/hal.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "common/regs/top.h"
#include "common/uio.h"
#include "lib/sit5356/sit5356_i2c.h"

static const char kSrc[] = "clk/clkbufcfg";

namespace {

// Together with kLockSampleUs this bounds wait_lock: at most 2000 status reads with 2 ms sleeps
// between them, about 4 s plus the time the reads take.
constexpr int kLockSamples = 2000;
constexpr unsigned kLockSampleUs = 2000;
constexpr unsigned kResetPulseUs = 100000;
constexpr unsigned kMonitorRoundUs = 1000000;
// The same pause serves both the plan-file load (after every 50th write) and the register dump
// (before every 255th read).
constexpr unsigned kPlanPauseUs = 20000;
constexpr int kPlanPauseEvery = 50;
constexpr int kDumpLen = 4096;
constexpr int kDumpPauseEvery = 255;
constexpr unsigned kAuxOutput = 8; // "Aux Output 0"
// Passed with -O, this value makes outputs() print the enable state of each output instead of
// writing a mask.
constexpr uint32_t kOutputQuery = 0xffffffff;

// Set only by on_sigint. volatile sig_atomic_t lets monitor's loop see the handler's store between
// rounds.
volatile sig_atomic_t interrupted = 0;

void on_sigint(int) { interrupted = 1; }

// Indexes inclk_map only for 0..SI534X_NUM_INPUTS-1; the -1 that callers keep when no input was
// read prints as "unknown".
const char *input_name(int input) { return input >= 0 && input < SI534X_NUM_INPUTS ? inclk_map[input] : "unknown"; }

// One run: the top window, the open devices and the status so far.
class Tool {
public:
	explicit Tool(const clkbufcfg_options &o) : o_(o) {}
	// clkbufcfg_run calls reg_access_cleanup before this destructor runs, because the Tool lives
	// until the end of that function.
	~Tool()
	{
		close_devices();
		if (top_)
			uio_unmap(top_, UIO_TOP_LEN);
	}
	int run();

private:
	int action();
	int open_buffer();
	void close_devices();
	int open_osc();
	bool wait_lock();
	bool sample_lock();
	// Without a mapped top window, writes are dropped and reads return 0, so monitor then sees no
	// modules present.
	void top_write(uint32_t off, uint32_t val)
	{
		if (top_)
			hal_wr32(top_, off, val);
	}
	uint32_t top_read(uint32_t off) { return top_ ? hal_rd32(top_, off) : 0; }
	void pulse_resets(bool xg, bool ch);

	int write_reg();
	int dump();
	int read_reg();
	int restart();
	int outputs();
	int input();
	int info();
	int status();
	int start(bool *done);
	int load_file(bool *failed, bool *done);
	int load_builtin(const si534x_info_t &id, bool *failed, bool *done);
	int aux();
	int monitor();
	int stop();

	const clkbufcfg_options &o_;
	void *top_ = nullptr;
	bool buffer_open_ = false;
	// -1 means not open. A failed sit5356_init stores its negative result, so the next open_osc
	// tries again.
	int osc_ = -1;
};

int Tool::open_buffer()
{
	// Idempotent: a second call while the buffer is open neither re-initialises it nor fails.
	if (buffer_open_)
		return 0;
	if (si534x_init(o_.dev) < 0)
		return -1;
	buffer_open_ = true;
	return 0;
}

void Tool::close_devices()
{
	if (buffer_open_)
		si534x_close();
	buffer_open_ = false;
	if (osc_ >= 0)
		sit5356_close(osc_);
	osc_ = -1;
}

int Tool::open_osc()
{
	if (osc_ < 0)
		osc_ = sit5356_init(SIT5356_DEFAULT_BUS, SIT5356_I2C_ADDR);
	return osc_;
}

bool Tool::sample_lock()
{
	bool locked = false;
	get_clkbuff_status(&locked, nullptr);
	return locked;
}

bool Tool::wait_lock()
{
	bool locked = false, irq = false;
	int n = 0;
	// n counts reads taken. A lock seen on the first read leaves n at 1 and prints no message.
	while (n < kLockSamples) {
		get_clkbuff_status(&locked, &irq);
		n++;
		if (locked)
			break;
		usleep(kLockSampleUs);
	}
	if (locked && n > 1)
		con_plain("lock becomes ready after %d ms", n);
	if (!locked)
		con_warn("timeout waiting for lock(%d), irq(%d)", locked, irq);
	return locked;
}

void Tool::pulse_resets(bool xg, bool ch)
{
	if (xg)
		top_write(XG_XCVR_RESET, XG_XCVR_RESET_ALL);
	if (ch)
		top_write(CH_XCVR_RESET, CH_XCVR_RESET_ALL);
	// The deassert below clears both registers whatever was asserted, so a call with both flags
	// false still costs the 100 ms pause.
	usleep(kResetPulseUs);
	top_write(XG_XCVR_RESET, 0);
	top_write(CH_XCVR_RESET, 0);
}

int Tool::write_reg()
{
	int rc;
	// -o routes the access to the oscillator: the address is cut to its low byte, so addr 0x1234
	// reaches register 0x34, and data keeps 16 bits.
	if (o_.osc) {
		sit5356_set_dbg(3);
		int fd = open_osc();
		rc = fd < 0 ? fd : sit5356_reg_wr(fd, (uint8_t)(o_.addr & 0xff), (uint16_t)o_.data);
		if (rc < 0) {
			int e = errno;
			con_err("(%d %s)\n<err> failed osc_wr", e, strerror(e));
		}
		return rc;
	}
	if (open_buffer())
		return -1;
	printf("wr: addr=0x%04x data=0x%04x\n", o_.addr, o_.data);
	fflush(stdout);
	// The buffer takes a 16-bit address and an 8-bit value, so data 0x1ab writes 0xab.
	rc = si534x_write((uint16_t)o_.addr, (uint8_t)o_.data);
	if (rc) {
		int e = errno;
		con_err("(%d %s)\n<err> SPI write failed.", e, strerror(e));
	}
	return rc;
}

int Tool::dump()
{
	if (open_buffer())
		return -1;
	FILE *f = fopen(o_.regdump, "w");
	if (!f) {
		int e = errno;
		con_err("failed opening %s for %s: (%d %s)", o_.regdump, "w", e, strerror(e));
		return CLK_EXIT_FILE;
	}
	// Reads registers 0..0xfff one byte each and writes them to the file as raw binary, in address
	// order.
	auto *buf = (uint8_t *)malloc(kDumpLen);
	if (!buf) {
		con_err("Failed to allocate reg space.");
		fclose(f);
		return CLK_EXIT_NOMEM;
	}
	for (int k = 0; k < kDumpLen; k++) {
		// The chip wants a breather now and then on long reads.
		if (k % kDumpPauseEvery == 0)
			usleep(kPlanPauseUs);
		si534x_read((uint16_t)k, &buf[k]);
	}
	if (fwrite(buf, 1, kDumpLen, f) != (size_t)kDumpLen)
		con_err("Failed to write all elements.");
	free(buf);
	// A write that fails at close (a full disk) is as short as one above.
	if (fclose(f) != 0)
		con_err("Failed to write all elements.");
	con_info("Register dump written to %s. ", o_.regdump);
	return 0;
}

int Tool::read_reg()
{
	if (o_.osc) {
		sit5356_set_dbg(3);
		int fd = open_osc();
		uint16_t v = 0;
		int rc = fd < 0 ? fd : sit5356_reg_rd(fd, (uint8_t)(o_.addr & 0xff), &v);
		if (rc < 0) {
			int e = errno;
			con_err("(%d %s)\n<err> failed osc_rd", e, strerror(e));
			return rc;
		}
		printf("rd: addr=0x%04x data=0x%04x\n", o_.addr, v);
		// The read's result is the raw bus word: success, not a status.
		return 0;
	}
	if (open_buffer())
		return -1;
	uint8_t v = 0;
	si534x_read((uint16_t)o_.addr, &v);
	printf("rd: addr=0x%04x data=0x%02x\n", o_.addr, v);
	return 0;
}

int Tool::restart()
{
	if (open_buffer())
		return -1;
	int rc = si534x_soft_reset();
	// The devices are closed before waiting, because wait_lock polls through get_clkbuff_status
	// and does not use the open buffer.
	close_devices();
	// A missing lock sets bit 0 of the reset's status: rc 0 becomes 1 and rc 2 becomes 3.
	return wait_lock() ? rc : rc | 1;
}

int Tool::outputs()
{
	if (open_buffer())
		return -1;
	if (o_.output != kOutputQuery)
		return si534x_set_output((uint16_t)o_.output, outclk_map);
	uint16_t mask = 0;
	si534x_get_output(&mask);
	for (int i = 0; i < SI534X_NUM_OUTPUTS; i++)
		con_plain("mask 0x%08x = %s, state = %sabled", 1u << i, outclk_map[i], mask & (1u << i) ? "en" : "dis");
	return 0;
}

int Tool::input()
{
	if (open_buffer())
		return -1;
	// Inputs 0-3 are selected manually; 4 and above switch to automatic selection.
	int rc = o_.input > 3 ? si534x_set_inclk_auto() : si534x_set_inclk_man((uint8_t)o_.input);
	rc |= si534x_print_status(inclk_map);
	uint8_t mode = 0;
	rc |= si534x_read(SI534X_CLK_SWITCH_MODE, &mode);
	int in = -1;
	// The manual input is read back only when the low two switch-mode bits are zero; in any other
	// mode in stays -1 and the line says "unknown".
	if ((mode & 3) == 0)
		rc |= si534x_get_inclk_man(&in);
	con_plain("Clock Selected: %s", input_name(in));
	close_devices();
	// The lock sample's result is dropped, so the return value covers only the register
	// operations.
	sample_lock();
	return rc;
}

int Tool::info()
{
	if (open_buffer())
		return -1;
	si534x_info_t id;
	int rc = si534x_get_info(&id);
	si534x_print_info(&id);
	si534x_print_status(inclk_map);
	int in = -1;
	si534x_get_inclk(&in);
	con_plain("Clock Selected: %s", input_name(in));
	return rc;
}

int Tool::status()
{
	if (open_buffer())
		return -1;
	si534x_print_status(inclk_map);
	close_devices();
	return sample_lock() ? 0 : CLK_EXIT_NO_LOCK;
}

// A plan file: lines of exactly 13 characters with their terminator,
// "0x0B24,0xC0" and CR LF; everything else is a header or a comment.
int Tool::load_file(bool *failed, bool *done)
{
	FILE *f = fopen(o_.file, "r");
	if (!f) {
		int e = errno;
		con_err("failed opening %s for %s: (%d %s)", o_.file, "r", e, strerror(e));
		*done = true;
		return CLK_EXIT_FILE;
	}
	con_plain("Writing registers from file: %s ", o_.file);
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	int written = 0;
	// getline grows line as needed, and len includes the line terminator.
	while ((len = getline(&line, &cap, f)) != -1) {
		if (o_.level > 2)
			con_dbg("%.*s", (int)strcspn(line, "\r\n"), line);
		// "0x0B24,0xC0" plus CR LF is 6+1+4+2 = 13 characters. The same line ending in LF alone is
		// 12 long and is skipped.
		if (len != 13)
			continue;
		char *end;
		errno = 0;
		// strtoul stops at the comma. The address must parse and fit in 16 bits.
		unsigned long addr = strtoul(line, &end, 16);
		bool ok = errno == 0 && end != line && addr <= 0xffff;
		errno = 0;
		// The value starts at offset 7, just after "0x0B24,", and must fit in one byte.
		unsigned long val = strtoul(line + 7, &end, 16);
		// A header that happens to be 13 long ("Address,Data") has no
		// number where the value stands.
		ok = ok && errno == 0 && end != line + 7 && val <= 0xff;
		if (!ok)
			continue;
		// A failed write only sets *failed, so the rest of the file is still written. start then
		// ends with CLK_EXIT_READBACK.
		if (si534x_write((uint16_t)addr, (uint8_t)val))
			*failed = true;
		if (*failed)
			con_err("%s(%d): data error at addr=%04lx", __func__, __LINE__, addr);
		if (++written % kPlanPauseEvery == 0)
			usleep(kPlanPauseUs);
	}
	free(line);
	fclose(f);
	con_plain("Wrote %d registers from input file.", written);
	if (written == 0)
		con_warn("No regs written; are you sure this is the right file (%s)?", o_.file);
	// Success whatever the write results: *done is set only when the file cannot be opened.
	return 0;
}

int Tool::load_builtin(const si534x_info_t &id, bool *failed, bool *done)
{
	// The built-in plan is applied only to revision 1; any other revision ends the run.
	if (id.device_rev != 1) {
		con_err("Si%04x Silicon revision (%d) not supported, aborting", id.part_number, id.device_rev);
		*done = true;
		return CLK_EXIT_SILICON;
	}
	con_plain("Loading Si5344 rev B settings...");
	// All entries are written in table order, and a failed write does not stop the loop.
	for (int i = 0; i < SI5345_REVB_REG_CONFIG_NUM_REGS; i++) {
		const si534x_reg_t &r = si5345_revb_registers[i];
		con_dbg("%3d: Writing %02X to reg %04X", i, r.value, r.address);
		if (si534x_write((uint16_t)r.address, r.value))
			*failed = true;
	}
	return 0;
}

// Reset released, reference on, plan loaded and checked, fabric reset.
// '*done' when the run ends here with the status returned.
int Tool::start(bool *done)
{
	int rc = 0;
	hw_reset_buffer();
	int osc = open_osc();
	con_info("%sabling SiT5346 On-board reference", "En");
	// A failed oscillator open makes both steps report the open's negative result, which is ORed
	// into rc.
	int r = osc < 0 ? osc : sit5356_set_freq_ctrl(osc, 0, 0);
	if (r < 0) {
		int e = errno;
		con_err("(%d %s)\n<err> failed resetting freq and pull", e, strerror(e));
		rc |= r;
	}
	r = osc < 0 ? osc : sit5356_set_oe(osc, 1);
	if (r < 0) {
		int e = errno;
		con_err("(%d %s)\n<err> failed to set up oscillator", e, strerror(e));
		rc |= r;
	}

	con_plain("Opening clock buffer device %s ...", o_.dev);
	if (open_buffer()) {
		*done = true;
		return -1;
	}
	con_info("Pre-config info:");
	sample_lock();
	si534x_info_t id;
	rc |= si534x_get_info(&id);
	si534x_print_info(&id);
	uint8_t bank;
	si534x_get_active_nvm_bank(&bank);
	si534x_print_status(inclk_map);

	bool failed = false;
	r = o_.file ? load_file(&failed, done) : load_builtin(id, &failed, done);
	// *done means load_file or load_builtin already chose the exit status.
	if (*done)
		return r;
	if (failed) {
		con_err("Bad readback detected. Check your system!");
		*done = true;
		return CLK_EXIT_READBACK;
	}

	con_info("Post-config info:");
	bool locked = wait_lock();
	rc |= si534x_get_info(&id);
	if (!locked)
		con_warn("Free-run mode detected. Jitter performance degraded!");
	si534x_print_info(&id);
	si534x_print_status(inclk_map);
	con_plain("Loaded DESIGN_ID = %s", id.design_id);
	con_info("Clock buffer settings loaded successfully.");
	// The NVM is flashed only with -n, and the parsed magic word is passed on unchanged.
	if (o_.nvm)
		rc |= si534x_flash(o_.magic);
	// With monitor requested the buffer stays open, so monitor's si534x_handle_irq calls find it
	// open.
	if (!o_.monitor)
		close_devices();
	// Both transceiver resets are pulsed after the plan is in.
	pulse_resets(true, true);
	return rc;
}

int Tool::aux()
{
	uint16_t hw = 0;
	// rev holds either the read's nonzero failure status or, on success, the revision field of
	// HW_STAT.
	int rev = reg_access_rd16(HW_STAT, &hw);
	if (rev)
		con_warn("Failed to read hw_stat reg. Cannot detect HW revision.");
	else
		rev = (int)field_get(HW_STAT_HW_REV, hw);
	if (rev < 0) {
		fprintf(stderr, "HW revision could not be detected. Auxiliary clock input is not supported in rev A "
				"hardware, rev B or newer required.\n");
		return rev;
	}
	if (rev == 0) {
		fprintf(stderr, "Auxiliary clock input is not supported in rev A hardware, rev B or newer required.\n");
		// Revision 0 hardware ends an aux request; with -s the run still returns 0.
		return o_.start ? 0 : CLK_EXIT_AUX_REV_A;
	}
	if (open_buffer())
		return -1;
	uint16_t mask = 0;
	int rc = si534x_get_output(&mask);
	// 's' selects input 2 and 'm' input 3, and both enable output 8. Any other letter returns to
	// automatic selection and disables output 8.
	switch (o_.aux) {
	case 's':
		rc |= si534x_set_inclk_man(2);
		mask |= 1u << kAuxOutput;
		top_write(AUX_CLK_MODE, AUX_CLK_MODE_SLAVE);
		break;
	case 'm':
		rc |= si534x_set_inclk_man(3);
		mask |= 1u << kAuxOutput;
		top_write(AUX_CLK_MODE, AUX_CLK_MODE_MASTER);
		break;
	default:
		rc |= si534x_set_inclk_auto();
		mask &= (uint16_t) ~(1u << kAuxOutput);
		top_write(AUX_CLK_MODE, AUX_CLK_MODE_MASTER);
	}
	rc |= si534x_set_output(mask, outclk_map);
	close_devices();
	return rc;
}

// Services the buffer's interrupts, says when lock comes and goes, and
// resets the transceivers when modules arrive, until SIGINT.
int Tool::monitor()
{
	// Zeroed flags leave out SA_RESTART, so a SIGINT also cuts the round's usleep short.
	struct sigaction sa = {};
	sa.sa_handler = on_sigint;
	sigaction(SIGINT, &sa, nullptr);

	con_info("entering monitor mode");
	bool was_locked = sample_lock();
	bool last_xg = false, last_ch = false;
	while (!interrupted) {
		bool locked = false, irq = false;
		get_clkbuff_status(&locked, &irq);
		if (irq) {
			con_info("irq detected!");
			si534x_handle_irq();
		}
		// Only changes are reported: "lost" on a locked-to-unlocked edge and "reacquired" on the
		// reverse.
		if (was_locked && !locked)
			con_info("lost lock!");
		else if (!was_locked && locked)
			con_info("reacquired lock!");
		was_locked = locked;

		bool xg = (top_read(XG_STAT) & XG_STAT_SFP_PRESENT) != 0;
		bool ch = top_read(CH_SFP_PRESENT) != 0;
		if (xg != last_xg || ch != last_ch) {
			// Resets pulse only for a module that has just appeared. A removal only updates
			// last_xg or last_ch, but still pays pulse_resets' pause.
			pulse_resets(xg && !last_xg, ch && !last_ch);
			last_xg = xg;
			last_ch = ch;
		}
		// Skipping the sleep after a SIGINT ends the loop at once.
		if (!interrupted)
			usleep(kMonitorRoundUs);
	}
	close_devices();
	return 0;
}

int Tool::stop()
{
	con_info("Clock buffers held in hardware RESET.");
	hw_disable_clk();
	bool locked = sample_lock();
	if (locked)
		con_warn("lock still asserted!");
	return locked ? 0 : CLK_EXIT_NO_LOCK;
}

// The first matching option wins, so "-w ... -s" performs only the write.
int Tool::action()
{
	if (o_.write)
		return write_reg();
	if (o_.regdump)
		return dump();
	if (o_.read)
		return read_reg();
	if (o_.restart)
		return restart();
	// An output mask of 0 counts as not given and falls through to the later checks.
	if (o_.output)
		return outputs();
	if (o_.input >= 0)
		return input();
	if (o_.info)
		return info();
	if (o_.clkstatus)
		return wait_lock() ? 0 : CLK_EXIT_NO_LOCK;
	if (o_.status)
		return status();

	int rc = 0;
	// A plan file or monitor request implies a start.
	if (o_.start || o_.file || o_.monitor) {
		bool done = false;
		rc = start(&done);
		if (done)
			return rc;
	}
	if (o_.aux)
		return aux();
	if (o_.monitor) {
		monitor();
		return stop();
	}
	if (o_.stop)
		return stop();
	// -s returns 0 whatever start reported; a start implied only by -f returns start's status.
	return o_.start ? 0 : rc;
}

int Tool::run()
{
	// Register access prints debug output one level below the tool's verbosity.
	reg_access_debug(o_.level - 1);
	int rc = reg_access_init();
	if (rc) {
		con_err("failed to open spi device (%d)!", rc);
		return rc;
	}
	// A failed map leaves top_ null; see top_write and top_read.
	top_ = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (reg_access_test(0))
		con_warn("failed reg access test");
	uint32_t fw = get_device_fw_version();
	// The modified flag is masked off before printing and shown as "-dirty".
	if (fw & CPLD_FW_MODIFIED)
		con_warn("CPLD F/W: %08x-dirty", fw & ~CPLD_FW_MODIFIED);
	else
		con_info("CPLD F/W: %08x", fw);

	rc = action();
	con_dbg("%s(%d)", "cleanup", rc);
	return rc;
}

} // namespace

int clkbufcfg_run(const clkbufcfg_options &o)
{
	Tool tool(o);
	int rc = tool.run();
	reg_access_cleanup();
	return rc;
}
