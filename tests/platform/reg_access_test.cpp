// The stand-in register-access library against a virtual hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/reg_access.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

// One hub and one reg_access_init serve every test in the suite; cleanup runs once after the last
// test.
class RegAccess : public inproc::HubTest {
protected:
	static void SetUpTestSuite()
	{
		shared();
		ASSERT_EQ(0, reg_access_init());
	}
	static void TearDownTestSuite() { reg_access_cleanup(); }
};

TEST_F(RegAccess, CpldRegistersAreSharedAndWritesJournalled)
{
	// A hubsim set is not journalled but the program's write is, so only the wr16 line appears.
	hub().set("cpld", 0x23, 0x0101);
	uint16_t v = 0;
	EXPECT_EQ(0, reg_access_rd16(0x23, &v));
	EXPECT_EQ(0x0101, v);

	EXPECT_EQ(0, reg_access_wr16(0x31, 0x8000));
	EXPECT_EQ(0x8000u, hub().get("cpld", 0x31));
	EXPECT_EQ("cpld W 0x31 0x8000\n", hub().journal());

	// 0x100 lies past the CPLD register range, so both the read and the write fail.
	EXPECT_NE(0, reg_access_rd16(0x100, &v));
	EXPECT_NE(0, reg_access_wr16(0x100, 1));
}

TEST_F(RegAccess, SilentCpldFailsEveryAccess)
{
	EXPECT_EQ(0, reg_access_test(0));
	// After cpld_noanswer, every access fails, and the failed write leaves no journal entry.
	hub().hubsim({"line", "cpld_noanswer", "1"});
	uint16_t v;
	EXPECT_NE(0, reg_access_test(0));
	EXPECT_NE(0, reg_access_rd16(0x02, &v));
	EXPECT_NE(0, reg_access_wr16(0x09, 0xdea0));
	EXPECT_EQ("", hub().journal());
}

TEST_F(RegAccess, I2cRegistersThroughPlainDevice)
{
	// Registers a plain device at bus 7, address 0x44, so that the rd/wr helpers can reach it.
	ASSERT_EQ(0, hub().hubsim({"i2cdev", "7", "0x44"}).status);
	// The write helpers return 1 on success, while the read helpers return 0.
	EXPECT_EQ(1, wr_i2c_reg8(7, 0x44, 0x03, 0xa5));
	uint8_t b = 0;
	EXPECT_EQ(0, rd_i2c_reg8(7, 0x44, 0x03, &b));
	EXPECT_EQ(0xa5, b);

	// Word transfers keep bus order: the first byte on the wire is the
	// low byte of the value.
	EXPECT_EQ(1, wr_i2c_reg16(7, 0x44, 0x10, 0x3412));
	uint16_t w = 0;
	EXPECT_EQ(0, rd_i2c_reg16(7, 0x44, 0x10, &w));
	EXPECT_EQ(0x3412, w);
	// The word went out as two byte writes, 0x12 to 0x10 and 0x34 to 0x11, so a byte read of 0x10
	// returns 0x12.
	EXPECT_EQ(0, rd_i2c_reg8(7, 0x44, 0x10, &b));
	EXPECT_EQ(0x12, b);

	EXPECT_EQ("i2c-7:0x44 W 0x3 0xa5\ni2c-7:0x44 W 0x10 0x12\ni2c-7:0x44 W 0x11 0x34\n", hub().journal());

	// Raw descriptor: write the pointer, read on from it.
	int fd = -1;
	// On success, the call gives back an open descriptor that the caller must close.
	ASSERT_EQ(0, get_i2c_descriptors(7, 0x44, &fd));
	close(fd);

	// No device at the address, no adapter at all.
	EXPECT_LT(rd_i2c_reg8(7, 0x45, 0, &b), 0);
	EXPECT_LT(wr_i2c_reg8(7, 0x45, 0, 1), 0);
	EXPECT_LT(rd_i2c_reg8(9, 0x44, 0, &b), 0);
	EXPECT_LT(get_i2c_descriptors(9, 0x44, &fd), 0);
}

TEST_F(RegAccess, BoardLines)
{
	// irq starts as true to prove the call overwrites it. After hw_disable_clk, the lock drops,
	// and a null irq pointer is accepted.
	bool locked = false, irq = true;
	EXPECT_EQ(0, get_clkbuff_status(&locked, &irq));
	EXPECT_TRUE(locked);
	EXPECT_FALSE(irq);
	hw_disable_clk();
	EXPECT_EQ(0, get_clkbuff_status(&locked, nullptr));
	EXPECT_FALSE(locked);

	// Mask bits accumulate across calls, and pres_force_on keeps only the bits forced on: 0x40 on
	// and 0x800 off give a mask of 0x840 and an on-set of 0x40. The reset calls clear the given
	// bits, or all of them.
	EXPECT_EQ(0, force_presence(0x0040, 1));
	EXPECT_EQ(0, force_presence(0x0800, 0));
	EXPECT_EQ("0x00000840\n", hub().hubsim({"line", "pres_force_mask"}).out);
	EXPECT_EQ("0x00000040\n", hub().hubsim({"line", "pres_force_on"}).out);
	EXPECT_EQ(0, force_presence_rst(0x0040));
	EXPECT_EQ("0x00000800\n", hub().hubsim({"line", "pres_force_mask"}).out);
	EXPECT_EQ(0, force_presence_rst_all());
	EXPECT_EQ("0x00000000\n", hub().hubsim({"line", "pres_force_mask"}).out);

	hub().hubsim({"line", "cpld_fw", "0x80000123"});
	EXPECT_EQ(0x80000123u, get_device_fw_version());
}

TEST_F(RegAccess, ChainPowerStatus)
{
	hub().set("cpld", 0x20, 0x0040); // chain 1 enable requested
	hub().set("cpld", 0x02, 0x8fbf); // chain 1 not good
	hub().set("cpld", 0x03, 0x0fff);
	hub().set("cpld", 0x27, 0x0040);
	uint8_t en, pg, pres, flt;
	// Chain 1 is asked for as 1 + 5, and its bit is 0x0040 in each register. It is set in the
	// enable request (0x20), clear in power-good (0x02 holds 0x8fbf), set in presence (0x03), and
	// latched in fault (0x27).
	EXPECT_EQ(0, check_power_status(1 + 5, &en, &pg, &pres, &flt));
	EXPECT_EQ(1, en);
	EXPECT_EQ(0, pg);
	EXPECT_EQ(1, pres);
	EXPECT_EQ(1, flt);
	// 12 is past the last chain and is refused.
	EXPECT_NE(0, check_power_status(12, &en, &pg, &pres, &flt));
}

} // namespace
