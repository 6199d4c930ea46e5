// The Si534x driver in-process against the virtual hub's Si5344.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/reg_access.h"
#include "dev/si534x_i2c.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::capture;
using hubtest::red;

// Each test starts with the driver freshly initialised on /dev/i2c-0 and an empty journal, so
// writes() lists only the I2C writes the test body itself makes.
class Si534x : public inproc::HubTest {
protected:
	void SetUp() override
	{
		HubTest::SetUp();
		hw_reset_buffer(); // out of reset: the chip answers
		// Closing before init means init starts from a closed driver even when an earlier test
		// left it open.
		si534x_close();
		si534x_dbg = 0;
		// Init's output is captured and discarded here; InitWaitsForReadyAndSaysSo re-runs init to
		// check that output.
		capture([] { ASSERT_GE(si534x_init("/dev/i2c-0"), 0); });
		// Clearing after init drops init's own register writes from the journal.
		hub().clear_journal();
	}
	void TearDown() override { si534x_close(); }
	// Keeps only journal lines for writes to address 0x69 on i2c-0; reads and other buses are left
	// out.
	static std::vector<std::string> writes() { return hub().journal_lines("i2c-0:0x69 W"); }
	static std::string field(const std::string &key)
	{
		std::string v = hub().field({"si534x"}, key);
		// The hub pads field values with leading blanks, so they are cut before comparing.
		return v.substr(v.find_first_not_of(' '));
	}
};

TEST_F(Si534x, InitWaitsForReadyAndSaysSo)
{
	// A second init after close is needed because SetUp's init output was swallowed.
	si534x_close();
	auto c = capture([] { EXPECT_GE(si534x_init("/dev/i2c-0"), 0); });
	EXPECT_EQ("[VTRL] Clock buffer is ready...\n", c.err);
}

TEST_F(Si534x, PageCacheHit)
{
	ASSERT_EQ(0, si534x_write(0x0B24, 0xD8));
	ASSERT_EQ(0, si534x_write(0x0B24, 0xD8));
	// The page register once, the register twice.
	EXPECT_EQ((std::vector<std::string>{"i2c-0:0x69 W 0x0b24 0xd8", "i2c-0:0x69 W 0x0b24 0xd8"}), writes());
	// The cached page is 0x0b, the high byte of register 0x0B24.
	EXPECT_EQ("0x0b", field("page"));
}

TEST_F(Si534x, UnverifiedAndMismatchedWrites)
{
	// 0x001C reads back without its bit 0: not verified.
	EXPECT_EQ(0, si534x_write(0x001C, 0x01));
	// 0x0005 is read-only: the read-back differs.
	int rc = 0;
	// The mismatch message shows the read-back, the wanted value and their XOR: 0x01 ^ 0x07 =
	// 0x06.
	auto c = capture([&] { rc = si534x_write(0x0005, 0x07); });
	EXPECT_EQ(-1, rc);
	EXPECT_EQ(red("si534x_write(0005,07) data mismatch! is:01 shb:07 xor:06"), c.err);
	// A stuck register likewise.
	hub().sim({"si534x", "stuck", "0x0b25"});
	c = capture([&] { rc = si534x_write(0x0B25, 0x00); });
	EXPECT_EQ(-1, rc);
	// Only the low byte of 0x0B25 is printed as the address (0025), and the XOR is 0x02 ^ 0x00 =
	// 0x02.
	EXPECT_EQ(red("si534x_write(0025,00) data mismatch! is:02 shb:00 xor:02"), c.err);
}

TEST_F(Si534x, Identity)
{
	si534x_info_t id;
	ASSERT_EQ(0, si534x_get_info(&id));
	EXPECT_EQ(0x5344, id.part_number);
	EXPECT_EQ(1, id.device_rev);
	EXPECT_STREQ("ZHUB04B1", id.design_id);
	auto c = capture([&] { si534x_print_info(&id); });
	EXPECT_EQ("[VTRL] \tDevice Grade         = 0\n[VTRL] \tDevice Revision      = 1\n"
		  "[VTRL] \tDie Revision         = 0\n[VTRL] \tPart Number          = Si5344\n"
		  "[VTRL] \tDesign ID            = ZHUB04B1\n",
		  c.err);
	// A null pointer gives -1 and an "invalid id pointer!" message rather than a crash;
	// get_design_id behaves the same, and its output is ignored.
	c = capture([&] { EXPECT_EQ(-1, si534x_print_info(nullptr)); });
	EXPECT_NE(std::string::npos, c.err.find("invalid id pointer!"));
	capture([] { EXPECT_EQ(-1, si534x_get_design_id(nullptr)); });
}

TEST_F(Si534x, InferAutoInput)
{
	// In los_oof the low nibble is LOS for inputs 0-3 and the high nibble is OOF, and in_en is a
	// per-input enable mask. For 0x05, inputs 0 and 2 are lost, so the next input in priority
	// order 0, 2, 1, 3 is 1. For 0x0f, nothing is usable and the result falls back to 0.
	struct {
		const char *los_oof, *en;
		int expect;
	} cases[] = {
		{"0x00", "0x0f", 0}, // priorities 0, 2, 1, 3
		{"0x01", "0x0f", 2}, // input 0 in LOS: priority 1
		{"0x10", "0x0f", 2}, // input 0 out of frequency
		{"0x05", "0x0f", 1}, // inputs 0 and 2 lost
		{"0x00", "0x0e", 2}, // input 0 disabled
		{"0x0f", "0x0f", 0}, // none usable: input 0
	};
	for (auto &t : cases) {
		hub().sim({"si534x", "los_oof", t.los_oof, "in_en", t.en});
		// The value -9 is never a valid input, so a call that leaves it untouched fails the check.
		int input = -9;
		auto c = capture([&] { EXPECT_EQ(0, infer_auto_clk(&input)); });
		EXPECT_EQ(t.expect, input) << t.los_oof << " " << t.en;
		EXPECT_EQ("[VTRL]  infer_auto_clk = " + std::to_string(t.expect) + "\n", c.err);
		// In auto mode get_inclk reports the same input that infer_auto_clk chose.
		capture([&] { EXPECT_EQ(0, si534x_get_inclk(&input)); });
		EXPECT_EQ(t.expect, input);
	}
}

TEST_F(Si534x, InputSelection)
{
	int rc = 0;
	// Only 0-3 are valid inputs; 4 is rejected before any register write, as the empty journal
	// shows.
	auto c = capture([&] { rc = si534x_set_inclk_man(4); });
	EXPECT_EQ(-1, rc);
	EXPECT_EQ(red("target clock input out of bounds 4, (0-3 only)"), c.err);
	EXPECT_TRUE(writes().empty());

	// Manual selection of input 2 leaves in_sel at 0x05 and switch_mode at 0x00.
	ASSERT_EQ(0, si534x_set_inclk_man(2));
	EXPECT_EQ("0x05", field("in_sel"));
	EXPECT_EQ("0x00", field("switch_mode"));
	int input = -1;
	EXPECT_EQ(0, si534x_get_inclk(&input));
	EXPECT_EQ(2, input);

	ASSERT_EQ(0, si534x_set_inclk_auto());
	EXPECT_EQ("0x02", field("switch_mode"));

	// In switch mode 0x01 the driver cannot track the input, so get_inclk reports -1 and prints a
	// yellow warning.
	hub().sim({"si534x", "switch_mode", "0x01"});
	c = capture([&] { si534x_get_inclk(&input); });
	EXPECT_EQ(-1, input);
	EXPECT_EQ(hubtest::yellow("auto non-revert mode is unimplemented for tracking input selection"), c.err);
}

TEST_F(Si534x, Outputs)
{
	uint16_t mask = 0;
	// After reset, output 0 is off and outputs 1-7 are on.
	ASSERT_EQ(0, si534x_get_output(&mask));
	EXPECT_EQ(0x00FE, mask);
	// Debug level 1 turns on the per-output messages; it is reset to 0 so later code runs quiet.
	si534x_dbg = 1;
	// 0x00FE ^ 0x0003 = 0x00FD sets bits 0 and 2-7, seven outputs in all; bit 1 is already on, so
	// it is skipped.
	auto c = capture([] { EXPECT_EQ(0, si534x_set_output(0x0003, outclk_map)); });
	si534x_dbg = 0;
	EXPECT_NE(std::string::npos, c.err.find("enabling NONE"));
	EXPECT_NE(std::string::npos, c.err.find("B230_0 already enabled, skipping"));
	EXPECT_NE(std::string::npos, c.err.find("disabling CLAY_CLK"));
	EXPECT_NE(std::string::npos, c.err.find("FB (Zero-Delay) already disabled, skipping"));
	ASSERT_EQ(0, si534x_get_output(&mask));
	EXPECT_EQ(0x0003, mask);
	// Outputs 0 and 2-7 changed, nothing else.
	EXPECT_EQ(7u, writes().size());
}

TEST_F(Si534x, SoftResetWaitsForCalibration)
{
	// With default calibration the reset completes and the sim counts one soft reset.
	auto c = capture([] { EXPECT_EQ(0, si534x_soft_reset()); });
	EXPECT_EQ("[VTRL] Issued soft reset.\n", c.err);
	EXPECT_EQ("1", field("soft_resets"));
	// Setting cal_reads to 5000 keeps calibration busy past the driver's wait, so the reset
	// returns -1.
	hub().sim({"si534x", "cal_reads", "5000"});
	c = capture([] { EXPECT_EQ(-1, si534x_soft_reset()); });
	EXPECT_EQ(red("timeout waiting for soft reset and calibration to complete"), c.err);
}

TEST_F(Si534x, PreambleAndPostambleByRevision)
{
	struct {
		const char *rev;
		uint8_t pre, post;
	} cases[] = {{"1", 0xD8, 0xDB}, {"2", 0xD8, 0xDB}, {"3", 0xC0, 0xC3}};
	for (auto &t : cases) {
		hub().sim({"si534x", "dev_rev", t.rev});
		// Clearing for each revision keeps writes() at exactly that revision's four writes.
		hub().clear_journal();
		EXPECT_EQ(0, si534x_preamble());
		EXPECT_EQ(0, si534x_postamble());
		char pre[64], post[64];
		snprintf(pre, sizeof(pre), "i2c-0:0x69 W 0x0b24 0x%02x", t.pre);
		snprintf(post, sizeof(post), "i2c-0:0x69 W 0x0b24 0x%02x", t.post);
		EXPECT_EQ((std::vector<std::string>{pre, "i2c-0:0x69 W 0x0b25 0x00", post, "i2c-0:0x69 W 0x0b25 0x02"}),
			  writes())
			<< t.rev;
	}
}

TEST_F(Si534x, NvmBankCodes)
{
	struct {
		const char *code;
		const char *line;
	} cases[] = {{"0x00", "00 (0)"}, {"0x03", "03 (1)"},   {"0x0f", "0F (2)"},
		     {"0x3f", "3F (3)"}, {"0x07", "07 (255)"}, {"0xff", "FF (255)"}};
	for (auto &t : cases) {
		hub().sim({"si534x", "nvm_bank", t.code});
		uint8_t bank = 0;
		auto c = capture([&] { EXPECT_EQ(0, si534x_get_active_nvm_bank(&bank)); });
		EXPECT_EQ(std::string("[VTRL] Active NVM Bank = ") + t.line + "\n", c.err);
	}
}

TEST_F(Si534x, FlashNeedsTheMagic)
{
	// Zero, all ones and another wrong value are each refused before any register write, and no
	// NVM burn is counted.
	for (uint32_t magic : {0u, 0x5b3d91c6u, 0xffffffffu}) {
		int rc = 0;
		auto c = capture([&] { rc = si534x_flash(magic); });
		EXPECT_EQ(-1, rc);
		EXPECT_NE(std::string::npos, c.err.find("Aborting due to improper magic."));
	}
	EXPECT_TRUE(writes().empty());
	EXPECT_EQ("0", field("nvm_burns"));

	int rc = 0;
	// The right magic writes 0xC7 to 0x00E3 and 0x01 to 0x00E4, which moves the active bank from
	// 03 to 0F (bank 2).
	auto c = capture([&] { rc = si534x_flash(SI534X_NVM_MAGIC); });
	EXPECT_EQ(0, rc);
	EXPECT_EQ("1", field("nvm_burns"));
	EXPECT_EQ("0x0f", field("nvm_bank"));
	EXPECT_EQ((std::vector<std::string>{"i2c-0:0x69 W 0x00e3 0xc7", "i2c-0:0x69 W 0x00e4 0x01"}), writes());
	EXPECT_EQ("[VTRL] Active NVM Bank = 03\n"
		  "[VTRL] No write errors detected, flashing current config to NVM!\n"
		  "[VTRL] Waiting for flash NVM...[VTRL]  done.\n"
		  "[VTRL] Waiting for Read NVM to finish...[VTRL]  done.\n"
		  "[VTRL] Active NVM Bank = 0F (2)\n"
		  "\x1b[32m[VTRL] [VTRL] NVM Flashed. You can remove power if you'd like.\n\x1b[0m",
		  c.err);
}

TEST_F(Si534x, InterruptServiceClearsFlagsAndRearms)
{
	// Loss of lock plus LOS on input 1 (0x2) makes the status read unlocked with an interrupt
	// pending.
	hub().sim({"si534x", "lol", "1", "los", "0x2"});
	bool locked = true, irq = false;
	ASSERT_EQ(0, get_clkbuff_status(&locked, &irq));
	EXPECT_FALSE(locked);
	EXPECT_TRUE(irq);
	auto c = capture([] { EXPECT_EQ(0, si534x_handle_irq()); });
	// Both flag groups are logged with their value 02 and its set bit 1.
	EXPECT_EQ("[VTRL] oof los irq 02 bit 1\n[VTRL] lol hold irq 02 bit 1\n", c.err);
	EXPECT_EQ("0x00", field("flg_los_oof"));
	EXPECT_EQ("0x00", field("flg_lol_hold"));
	// LOS of input 1 stays masked; LOL and HOLD are re-armed.
	EXPECT_EQ("0x02", field("msk_los_oof"));
	EXPECT_EQ("0x00", field("msk_lol_hold"));
	ASSERT_EQ(0, get_clkbuff_status(&locked, &irq));
	EXPECT_FALSE(irq);
	// Input 0's LOS and OOF are re-armed too.
	hub().sim({"si534x", "los", "0x1"});
	capture([] { EXPECT_EQ(0, si534x_handle_irq()); });
	EXPECT_EQ("0x02", field("msk_los_oof"));
}

TEST_F(Si534x, StatusPrint)
{
	// For 0x21, bit 0 is LOS on CLK0 and bit 5 is OOF on CLK1. CLK0 (priority 0) is lost, so the
	// inferred input is CLK2, the one with priority 1.
	hub().sim({"si534x", "los_oof", "0x21"});
	auto c = capture([] { EXPECT_EQ(0, si534x_print_status(inclk_map)); });
	EXPECT_EQ("[VTRL] Internal Status = 00\n"
		  "[VTRL]  OOF/LOS Status = 21\n"
		  "[VTRL]  Input Enable = 0F\n"
		  "[VTRL] CLK0*(0) [LOC ]: LOS \n"
		  "[VTRL] CLK1*(2) [REC ]:  OOF\n"
		  "[VTRL] CLK2*(1) [REF ]:  \n"
		  "[VTRL] CLK3*(3) [FB  ]:  \n"
		  "[VTRL]  CLK Switch Mode: auto revert\n"
		  "[VTRL]  infer_auto_clk = 2\n"
		  "[VTRL]  Inferred input : CLK2 [REF]\n",
		  c.err);
	// Debug level -1 silences print_status completely.
	si534x_dbg = -1;
	c = capture([] { si534x_print_status(inclk_map); });
	EXPECT_EQ("", c.err);
}

} // namespace
