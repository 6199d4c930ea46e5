/*
 * Drives a Si534x clock chip over I2C using SMBus byte transfers. Registers have 16-bit addresses
 * whose high byte is a page, and select_page caches the current page in file-level state so
 * si534x_read and si534x_write switch pages only when needed; each write is read back and
 * compared. si534x_init must set up the bus descriptor before any other call. Resets, output
 * enables, input selection, NVM flashing and interrupt service are all built from reads and
 * read-modify-writes of single registers.
 */
#include "dev/si534x_i2c.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/hal_smbus.h"

static const char kSrc[] = "dev/si534x_i2c";

// A negative value silences info output; levels 1 to 4 add finer debug lines: output changes at 1,
// auto-input inference at 2, writes at 3, reads at 4.
int si534x_dbg = 0;

// Config register of each output; a set bit 0 means the output is powered down, as
// si534x_get_output and si534x_set_output read it.
const uint16_t si534x_out_cfg[SI534X_NUM_OUTPUTS] = {0x0108, 0x010D, 0x0112, 0x0117, 0x011C,
						     0x0121, 0x0126, 0x012B, 0x0130, 0x013A};
const char *const inclk_map[SI534X_NUM_INPUTS] = {"LOC", "REC", "REF", "FB "};
const char *const outclk_map[SI534X_NUM_OUTPUTS] = {
	"NONE",	  "B230_0", "B229_1",	"B228_1",	"B505_2",
	"B505_3", "B128_0", "CLAY_CLK", "Aux Output 0", "FB (Zero-Delay)",
};

// Bits of the LOS/OOF mask (0x0018) re-armed at the end of interrupt
// service, besides LOL and HOLD: the LOS and OOF of input 0, the local
// reference the hub runs on (see docs/clock.md).
static constexpr uint8_t kLosOofRearm = 0x11;

// One device per process: every transfer uses this descriptor. page_valid is cleared whenever the
// descriptor changes, so the first access writes the page.
static int bus_fd = -1;
static bool page_valid = false;
static uint8_t page_cached = 0;

static bool quiet() { return si534x_dbg < 0; }

// "[VTRL] " lines, whole or partial, at the driver's own level.
static void info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void info(const char *fmt, ...)
{
	if (quiet())
		return;
	va_list ap;
	va_start(ap, fmt);
	fputs("[VTRL] ", stderr);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
}

static void dbg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void dbg(int level, const char *fmt, ...)
{
	if (si534x_dbg < level)
		return;
	// Messages longer than 255 characters are cut.
	char body[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(body, sizeof(body), fmt, ap);
	va_end(ap);
	con_print(CON_DBG, "%s", body);
}

static void xfer_failed(int rc, int line, const char *func)
{
	// rc is either a negative errno or a non-negative short result, which becomes EIO; perror
	// prints that text before the source location.
	errno = rc < 0 ? -rc : EIO;
	perror("");
	con_fail(kSrc, line, func);
}

// Register of the current page. The byte, or -1.
static int raw_rd(uint8_t reg)
{
	int rc = hal_smbus_read_byte_data(bus_fd, reg);
	if (rc < 0) {
		xfer_failed(rc, __LINE__, __func__);
		return -1;
	}
	return rc;
}

static int raw_wr(uint8_t reg, uint8_t val)
{
	int rc = hal_smbus_write_byte_data(bus_fd, reg, val);
	if (rc < 0) {
		xfer_failed(rc, __LINE__, __func__);
		return -1;
	}
	return 0;
}

static int select_page(uint8_t page)
{
	// Example: reading 0x0108 and then 0x010D writes the page once, since both lie on page 0x01.
	if (page_valid && page_cached == page)
		return 0;
	int rc = raw_wr(SI534X_PAGE, page);
	int is = raw_rd(SI534X_PAGE);
	// The cache takes the value read back rather than the value written.
	page_valid = true;
	page_cached = (uint8_t)is;
	if (rc < 0 || is < 0)
		return -1;
	if (page_cached != page) {
		con_print(CON_ERR, "%s(%d) page mismatch ", __func__, __LINE__);
		con_print(CON_ERR, "is: %02x shb: %02x xor: %02x!", page_cached, page, page_cached ^ page);
		return -1;
	}
	return 0;
}

int si534x_init(const char *bus_path)
{
	int fd = hal_i2c_open(bus_path);
	if (fd < 0) {
		// open(2)'s result, as the message has always shown it.
		con_err("Failed to open the bus: CODE %d", -1);
		exit(1);
	}
	if (hal_i2c_slave(fd, SI534X_I2C_ADDR) < 0) {
		close(fd);
		return -1;
	}
	bus_fd = fd;
	page_valid = false;
	// The ready wait's timeout is only logged; the descriptor is returned either way.
	si534x_ready();
	return fd;
}

void si534x_close()
{
	if (bus_fd >= 0)
		close(bus_fd);
	bus_fd = -1;
	page_valid = false;
}

int si534x_ready()
{
	// Up to 1000 back-to-back reads with no delay between them.
	for (int i = 0; i < 1000; i++) {
		uint8_t v = 0;
		si534x_read(SI534X_DEVICE_READY, &v);
		if (v != SI534X_DEVICE_BUSY) {
			info("Clock buffer is ready...\n");
			return 0;
		}
	}
	con_err("%s(%d): timeout waiting for ready", __func__, __LINE__);
	return -1;
}

// Command registers whose read-back is made but neither compared nor allowed to fail the write.
static bool unverified(uint16_t address)
{
	return address == SI534X_BW_UPDATE || address == SI534X_SOFT_RESET || address == SI534X_NVM_WRITE ||
	       address == SI534X_NVM_READ_BANK;
}

int si534x_write(uint16_t address, uint8_t value)
{
	// Example: address 0x0108 selects page 0x01 and register 0x08.
	uint8_t reg = address & 0xff;
	// A failed page select does not stop the write; it only sets the returned status.
	int rc = select_page(address >> 8);
	if (raw_wr(reg, value) < 0)
		return -1;
	int is = raw_rd(reg);
	if (unverified(address))
		return rc;
	if (is < 0)
		return -1;
	// The mismatch message includes the XOR of the two bytes to show which bits differ.
	if ((uint8_t)is != value) {
		con_err("%s(%04x,%02x) data mismatch! is:%02x shb:%02x xor:%02x", __func__, reg, value, is, value,
			is ^ value);
		return -1;
	}
	dbg(3, "%s(%04x,%02x)", __func__, address, value);
	return rc;
}

int si534x_read(uint16_t address, uint8_t *value)
{
	// Returns 0 in every case; a failed transfer shows only as a 0 byte in *value and a logged
	// error.
	select_page(address >> 8);
	int v = raw_rd(address & 0xff);
	*value = v < 0 ? 0 : (uint8_t)v;
	dbg(4, "%s(%04x) = %02x", __func__, address, *value);
	return 0;
}

int si534x_read16(uint16_t address, uint16_t *value)
{
	uint8_t lo, hi;
	// The low byte is at address and the high byte at address + 1; both reads are always made.
	int rc = si534x_read(address, &lo) | si534x_read(address + 1, &hi);
	*value = (uint16_t)(hi << 8 | lo);
	return rc;
}

int si534x_get_design_id(char *buf8)
{
	if (!buf8) {
		con_err("%s(%d): invalid id pointer!", __func__, __LINE__);
		return -1;
	}
	// Exactly 8 bytes are written with no terminator; si534x_get_info adds one at design_id[8].
	memset(buf8, 0, 8);
	int rc = 0;
	for (int i = 0; i < 8; i++)
		rc |= si534x_read(SI534X_DESIGN_ID + i, (uint8_t *)&buf8[i]);
	return rc;
}

int si534x_get_info(si534x_info_t *id)
{
	if (!id) {
		con_err("%s(%d): invalid id pointer!", __func__, __LINE__);
		return -1;
	}
	memset(id, 0, sizeof(*id));
	int rc = si534x_read16(SI534X_PN_BASE, &id->part_number);
	rc |= si534x_read(SI534X_DEVICE_REV, &id->device_rev);
	rc |= si534x_read(SI534X_DIE_REV, &id->die_rev);
	rc |= si534x_read(SI534X_GRADE, &id->grade);
	rc |= si534x_get_design_id(id->design_id);
	id->design_id[8] = 0;
	return rc;
}

int si534x_print_info(const si534x_info_t *id)
{
	if (!id) {
		con_err("%s(%d): invalid id pointer!", __func__, __LINE__);
		return -1;
	}
	info("\t%-20s = %d\n", "Device Grade", id->grade);
	info("\t%-20s = %d\n", "Device Revision", id->device_rev);
	info("\t%-20s = %d\n", "Die Revision", id->die_rev);
	info("\t%-20s = Si%04x\n", "Part Number", id->part_number);
	info("\t%-20s = %s\n", "Design ID", id->design_id);
	return 0;
}

int si534x_soft_reset()
{
	uint8_t v = 0;
	int rc = si534x_read(SI534X_SOFT_RESET, &v);
	rc |= si534x_write(SI534X_SOFT_RESET, v | 0x01);
	for (int i = 0; i < 1000; i++) {
		rc |= si534x_read(SI534X_SOFT_RESET, &v);
		// Polls up to 1000 times with no delay until both bits of 0x24 read clear.
		if ((v & 0x24) == 0) {
			info("Issued soft reset.\n");
			return rc;
		}
	}
	con_err("timeout waiting for soft reset and calibration to complete");
	return -1;
}

int si534x_hard_reset()
{
	// Both writes' statuses are ORed, and the second write runs even when the first fails.
	int rc = si534x_write(SI534X_HARD_RESET, 2);
	usleep(1000);
	return rc | si534x_write(SI534X_HARD_RESET, 0);
}

static int amble(uint8_t late_rev_value, uint8_t early_rev_value, uint8_t b25)
{
	uint8_t rev = 0;
	if (si534x_read(SI534X_DEVICE_REV, &rev) != 0) {
		con_err("%s(%d): failed to get device revision, aborting", __func__, __LINE__);
		return -1;
	}
	// Revisions above 2 get the first value and 2 or below the second; both ambles then wait 300
	// ms.
	int rc = si534x_write(SI534X_PREAMBLE, rev > 2 ? late_rev_value : early_rev_value);
	rc |= si534x_write(SI534X_POSTAMBLE, b25);
	usleep(300000);
	return rc;
}

int si534x_preamble() { return amble(0xC0, 0xD8, 0x00); }

int si534x_postamble() { return amble(0xC3, 0xDB, 0x02); }

int si534x_get_output(uint16_t *mask)
{
	int rc = 0;
	uint16_t m = 0;
	for (int i = 0; i < SI534X_NUM_OUTPUTS; i++) {
		uint8_t v = 0;
		rc |= si534x_read(si534x_out_cfg[i], &v);
		// Mask bit i is set for each powered output. Example: if only outputs 1 and 3 are powered,
		// the mask is 0x000A.
		if (!(v & 0x01))
			m |= (uint16_t)(1u << i);
	}
	*mask = m;
	return rc;
}

int si534x_set_output(uint16_t mask, const char *const *names)
{
	if (!names)
		names = outclk_map;
	int rc = 0;
	for (int i = 0; i < SI534X_NUM_OUTPUTS; i++) {
		uint8_t v = 0;
		rc |= si534x_read(si534x_out_cfg[i], &v);
		bool powered = !(v & 0x01);
		// Only outputs whose state differs from the request are written, and their other config
		// bits are kept. names needs SI534X_NUM_OUTPUTS entries; null selects outclk_map.
		if (mask & (1u << i)) {
			dbg(1, "enable req %s", names[i]);
			if (!powered) {
				dbg(1, "enabling %s", names[i]);
				rc |= si534x_write(si534x_out_cfg[i], v & ~0x01);
			} else {
				dbg(1, "%s already enabled, skipping", names[i]);
			}
		} else {
			dbg(1, "disable req %s", names[i]);
			if (powered) {
				dbg(1, "disabling %s", names[i]);
				rc |= si534x_write(si534x_out_cfg[i], v | 0x01);
			} else {
				dbg(1, "%s already disabled, skipping", names[i]);
			}
		}
	}
	return rc;
}

int si534x_set_inclk_man(uint8_t input)
{
	if (input > 3) {
		con_err("target clock input out of bounds %d, (0-3 only)", input);
		return -1;
	}
	uint8_t mode = 0;
	int rc = si534x_read(SI534X_CLK_SWITCH_MODE, &mode);
	// Clearing the low two bits gives mode 0, which si534x_get_inclk reads as manual.
	rc |= si534x_write(SI534X_CLK_SWITCH_MODE, mode & 0xFC);
	// Example: input 2 writes 0x05, which si534x_get_inclk_man reads back as (5 >> 1) & 3 = 2.
	rc |= si534x_write(SI534X_IN_SEL, (uint8_t)(input * 2 + 1));
	return rc;
}

int si534x_set_inclk_auto()
{
	uint8_t mode = 0;
	int rc = si534x_read(SI534X_CLK_SWITCH_MODE, &mode);
	// The low bits become 2, which si534x_get_inclk and si534x_print_status treat as auto revert.
	return rc | si534x_write(SI534X_CLK_SWITCH_MODE, (mode & 0xFC) | 2);
}

int si534x_get_inclk_man(int *input)
{
	uint8_t v = 0;
	int rc = si534x_read(SI534X_IN_SEL, &v);
	*input = (v >> 1) & 3;
	return rc;
}

int infer_auto_clk(int *input)
{
	uint16_t prio = 0;
	uint8_t losoof = 0, en = 0;
	int rc = si534x_read16(SI534X_IN_PRIORITY, &prio);
	rc |= si534x_read(SI534X_LOS_OOF, &losoof);
	rc |= si534x_read(SI534X_IN_EN, &en);
	// Picks the enabled input that has neither LOS nor OOF and has the lowest 4-bit priority. best
	// starts at 5, so only priorities 0-4 qualify, and on a tie the lower input wins. With no
	// candidate the answer is input 0.
	int answer = 0, best = 5;
	for (int i = 0; i < SI534X_NUM_INPUTS; i++) {
		int p = (prio >> (4 * i)) & 0xf;
		// One register holds LOS in bits 0-3 and OOF in bits 4-7, one bit per input.
		int e = (en >> i) & 1, los = (losoof >> i) & 1, oof = (losoof >> (i + 4)) & 1;
		dbg(2, "prio=%d last=%d en=%d los=%d oof=%d", p, best, e, los, oof);
		if (e && !los && !oof && p < best) {
			answer = i;
			best = p;
		}
	}
	info(" %s = %d\n", __func__, answer);
	*input = answer;
	return rc;
}

static const char kNonRevert[] = "auto non-revert mode is unimplemented for tracking input selection";

int si534x_get_inclk(int *input)
{
	uint8_t mode = 0;
	int rc = si534x_read(SI534X_CLK_SWITCH_MODE, &mode);
	// Modes 1 and 3 leave -1 in *input.
	switch (mode & 3) {
	case 0:
		return rc | si534x_get_inclk_man(input);
	case 2:
		return rc | infer_auto_clk(input);
	default:
		con_warn("%s", kNonRevert);
		*input = -1;
		return rc;
	}
}

int si534x_print_status(const char *const *names)
{
	if (!names)
		names = inclk_map;
	// In quiet mode this returns before any register is read.
	if (quiet())
		return 0;
	uint8_t internal = 0, losoof = 0, en = 0, mode = 0;
	uint16_t prio = 0;
	int rc = si534x_read(SI534X_INTERNAL_STATUS, &internal);
	rc |= si534x_read(SI534X_LOS_OOF, &losoof);
	rc |= si534x_read(SI534X_IN_EN, &en);
	rc |= si534x_read16(SI534X_IN_PRIORITY, &prio);
	info("Internal Status = %02X\n", internal);
	info(" OOF/LOS Status = %02X\n", losoof);
	info(" Input Enable = %02X\n", en);
	for (int i = 0; i < SI534X_NUM_INPUTS; i++)
		info("CLK%d%s(%d) [%-4s]: %s %s\n", i, (en >> i) & 1 ? "*" : "", (prio >> (4 * i)) & 0xf, names[i],
		     (losoof >> i) & 1 ? "LOS" : "", (losoof >> (i + 4)) & 1 ? "OOF" : "");
	rc |= si534x_read(SI534X_CLK_SWITCH_MODE, &mode);
	// Indexed by the low two bits of the mode register.
	static const char *const modes[] = {"manual", "auto non-revert", "auto revert", "unknown"};
	info(" CLK Switch Mode: %s\n", modes[mode & 3]);
	int input = 0;
	if ((mode & 3) == 0) {
		rc |= si534x_get_inclk_man(&input);
		info(" Manual Mode Input: CLK%d [%s]\n", input, names[input]);
	} else if ((mode & 3) == 2) {
		rc |= infer_auto_clk(&input);
		info(" Inferred input : CLK%d [%s]\n", input, names[input]);
	} else {
		con_warn("%s", kNonRevert);
	}
	if (rc)
		con_err("%s(%d): %s failed", __func__, __LINE__, "si534x_print_status");
	return rc;
}

// Example: code 0x0F gives bank 2; any code outside the four listed gives 255.
int si534x_nvm_bank_of(uint8_t code)
{
	switch (code) {
	case 0x00:
		return 0;
	case 0x03:
		return 1;
	case 0x0F:
		return 2;
	case 0x3F:
		return 3;
	default:
		return 255;
	}
}

int si534x_get_active_nvm_bank(uint8_t *bank)
{
	int rc = si534x_read(SI534X_ACTIVE_NVM_BANK, bank);
	// This prints even when the read failed, in which case *bank holds 0.
	info("Active NVM Bank = %02X (%d)\n", *bank, si534x_nvm_bank_of(*bank));
	return rc;
}

// 0x00FE until the device is not busy; the NVM waits have no limit.
static void wait_nvm(bool paged)
{
	for (;;) {
		uint8_t v = 0;
		// The wait after the NVM write goes through select_page; the wait after the read-bank
		// command reads the device-ready register on whatever page is currently selected.
		if (paged) {
			si534x_read(SI534X_DEVICE_READY, &v);
		} else {
			int r = raw_rd(SI534X_DEVICE_READY & 0xff);
			v = r < 0 ? 0 : (uint8_t)r;
		}
		if (v != SI534X_DEVICE_BUSY)
			return;
	}
}

int si534x_flash(uint32_t magic)
{
	uint8_t bank = 0;
	// Only SI534X_NVM_MAGIC lets the flash go ahead; otherwise the active bank is shown and
	// nothing is written.
	if (magic != SI534X_NVM_MAGIC) {
		si534x_get_active_nvm_bank(&bank);
		info("Aborting due to improper magic. You really should review the code and understand what "
		     "you're about to do. You only get two shots at this per silicon device.\n");
		return -1;
	}
	si534x_read(SI534X_ACTIVE_NVM_BANK, &bank);
	info("Active NVM Bank = %02X\n", bank);
	info("No write errors detected, flashing current config to NVM!\n");
	// These steps' statuses are not collected: past the magic check the function returns 0.
	si534x_write(SI534X_NVM_WRITE, SI534X_NVM_WRITE_CMD);
	info("Waiting for flash NVM...");
	wait_nvm(true);
	info(" done.\n");
	si534x_write(SI534X_NVM_READ_BANK, 1);
	info("Waiting for Read NVM to finish...");
	wait_nvm(false);
	info(" done.\n");
	si534x_get_active_nvm_bank(&bank);
	if (!quiet())
		con_print(CON_INFO, "[VTRL] NVM Flashed. You can remove power if you'd like.");
	return 0;
}

int si534x_handle_irq()
{
	static const struct {
		uint16_t mask, flags;
		const char *name;
	} groups[] = {
		{SI534X_MSK_SYS, SI534X_FLG_SYS, "system irq"},
		{SI534X_MSK_LOS_OOF, SI534X_FLG_LOS_OOF, "oof los irq"},
		{SI534X_MSK_LOL_HOLD, SI534X_FLG_LOL_HOLD, "lol hold irq"},
		{SI534X_MSK_CAL, SI534X_FLG_CAL, "cal irq"},
	};
	int rc = 0;
	// In each group, every flag bit that is set and not masked is logged, then masked, then
	// cleared, with one write of each register per bit. Example: flags 0x05 with mask 0x04 handles
	// only bit 0.
	for (auto &g : groups) {
		uint8_t mask = 0, flags = 0;
		rc |= si534x_read(g.mask, &mask);
		rc |= si534x_read(g.flags, &flags);
		for (int bit = 0; bit < 8; bit++) {
			uint8_t b = (uint8_t)(1u << bit);
			if (!(flags & b) || (mask & b))
				continue;
			// The value printed is the whole pending set at this point, not just this bit.
			info("%s %02x bit %d\n", g.name, flags & ~mask & 0xff, bit);
			mask |= b;
			rc |= si534x_write(g.mask, mask);
			flags &= (uint8_t)~b;
			rc |= si534x_write(g.flags, flags);
		}
	}
	// After service, mask bits 1 and 5 of LOL/HOLD (m & 0xDD) and the kLosOofRearm bits of LOS/OOF
	// are cleared again, even if they were set just above.
	uint8_t m = 0;
	rc |= si534x_read(SI534X_MSK_LOL_HOLD, &m);
	rc |= si534x_write(SI534X_MSK_LOL_HOLD, m & 0xDD);
	rc |= si534x_read(SI534X_MSK_LOS_OOF, &m);
	rc |= si534x_write(SI534X_MSK_LOS_OOF, m & (uint8_t)~kLosOofRearm);
	return rc;
}
