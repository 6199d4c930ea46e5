// The hub snapshot in-process against one virtual hub, with a clock of the
// test's own so that rates are exact.
#include <gtest/gtest.h>
#include <string>

#include "hub_04/fabricmon/dev_info.h"
#include "tests/support/capture.h"
#include "tests/support/inproc.h"

namespace {

int64_t fake_ns = 0;
int64_t fake_clock() { return fake_ns; }

class DevInfo : public inproc::HubTest {
protected:
	void SetUp() override
	{
		inproc::HubTest::SetUp();
		fake_ns = 1000000000;
	}
	void set(uint32_t off, uint32_t v) { hub().set("top", off, v); }
	void after(double s) { fake_ns += (int64_t)(s * 1e9); }
};

TEST_F(DevInfo, RatesFromTheSecondRefreshAndAcrossAWrap)
{
	set(0x1c, 1000);
	set(0x104, 0xffffff00); // XG0 rx packets, about to wrap
	set(0x120 + 8 * 5, 10); // chain 5 tx packets
	zerin_hub04_dev_info d(fake_clock);
	ASSERT_TRUE(d.ok());
	ASSERT_EQ(4u, d.num_xg);
	ASSERT_EQ(6u, d.num_ch);
	d.update();
	EXPECT_EQ(0, d.sys_clock_rate);
	EXPECT_EQ(0, d.xg_rx_pkt_rate[0]);

	set(0x1c, 1000 + 250000000);
	set(0x104, 0x00000100);
	set(0x120 + 8 * 5, 2010);
	after(2);
	d.update();
	EXPECT_DOUBLE_EQ(125000000.0, d.sys_clock_rate);
	EXPECT_DOUBLE_EQ(256.0, d.xg_rx_pkt_rate[0]);
	EXPECT_DOUBLE_EQ(1000.0, d.ch_tx_pkt_rate[5]);
	EXPECT_EQ(0x100u, d.xg_rx_packets[0]);
}

TEST_F(DevInfo, LinkBitsAndErrorBytes)
{
	set(0x8c, 0x0801);	   // XG0 link up, SFP in XG3
	set(0x90, 0x00020100);	   // chain 0 slot 0, chain 1 slot 3
	set(0x98, 0x80000404);	   // chain 2 locked and up, slot 15 lane
	set(0x5c, 0x00070000);	   // XG2 link events
	set(0x60 + 4, 0x03020001); // XG1 soft 1, crc 2, overflows 3
	set(0x170 + 8, 0x04030201);
	zerin_hub04_dev_info d(fake_clock);
	d.update();
	EXPECT_TRUE(d.xg_link_active[0]);
	EXPECT_TRUE(d.xg_sfp_present[3]);
	EXPECT_FALSE(d.xg_sfp_present[0]);
	EXPECT_TRUE(d.ch_sfp_present[0]);
	EXPECT_TRUE(d.ch_sfp_present[3]);
	EXPECT_FALSE(d.ch_sfp_present[1]);
	EXPECT_TRUE(d.ch_gt_locked[2]);
	EXPECT_TRUE(d.ch_link_active[2]);
	EXPECT_EQ(7u, d.xg_link_events[2]);
	EXPECT_EQ(1u, d.xg_rx_soft_errors[1]);
	EXPECT_EQ(2u, d.xg_rx_crc_errors[1]);
	EXPECT_EQ(3u, d.xg_rx_overflows[1]);
	EXPECT_EQ(10u, d.ch_rx_err_total[2]);
	EXPECT_EQ(2u, d.ch_rx_hard_errors[2]);
}

// HW_STAT decides the revision, the hot-swap list and, a refresh later,
// which rails count towards the hub's power.
TEST_F(DevInfo, RevisionsListsAndPowerByMode)
{
	const struct {
		uint16_t hw_stat;
		const char *rev;
		bool list_a;
		const char *power_mode; // which rails count
	} cases[] = {
		{0x0000, "A", true, "none"},
		{0x3000, "D", false, "none"},
		{0x8000, "A", true, "atx"},
		{0x5000, "B", false, "48v"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rev);
		hub().set("cpld", 0x07, c.hw_stat);
		zerin_hub04_dev_info d(fake_clock);
		d.update();
		d.update();
		EXPECT_EQ(c.rev, d.hub_hw_rev);
		EXPECT_EQ(c.list_a ? &d.hiv_info_a : &d.hiv_info_b, d.hiv_info);
		double all = 0, from1 = 0, from2 = 0;
		for (size_t r = 0; r < d.pwr_info.size(); r++) {
			all += d.pwr_info[r].watts;
			from1 += r >= 1 ? d.pwr_info[r].watts : 0;
			from2 += r >= 2 ? d.pwr_info[r].watts : 0;
		}
		ASSERT_GT(all, 0);
		std::string mode = c.power_mode;
		EXPECT_DOUBLE_EQ(mode == "atx" ? from1 : mode == "48v" ? from2 : 0.0, d.hub_power);
	}
}

TEST_F(DevInfo, UnreadableSensorsKeepOrZeroAndTheRefreshGoesOn)
{
	zerin_hub04_dev_info d(fake_clock);
	d.update();
	double ps = d.ps_temp;
	ASSERT_GT(ps, 0);
	hub().sim({"iio", "in_temp0_ps_temp", "raw", "-"});
	hub().sim({"hwmon", "SOM_3P3", "name", "SOM_3P3X"});
	set(0x00, 0x80000012);
	auto c = hubtest::capture([&] { d.update(); });
	EXPECT_EQ(ps, d.ps_temp);
	// The rail's path was found before; a rail never found reads 0 and is
	// looked for, and said, at every refresh.
	zerin_hub04_dev_info fresh(fake_clock);
	auto c2 = hubtest::capture([&] { fresh.update(); });
	EXPECT_NE(std::string::npos, c2.err.find("<warn> failed to lookup SOM_3P3\n")) << c2.err;
	EXPECT_EQ(0, fresh.pwr_info[1].volts);
	EXPECT_GT(fresh.pwr_info[2].volts, 0);
	EXPECT_EQ(0x80000012u, d.fpga_version);
}

TEST_F(DevInfo, EmptyIdentityRecordIsNull)
{
	auto c = hubtest::capture([] { zerin_hub04_dev_info d(fake_clock); });
	EXPECT_NE(std::string::npos, c.err.find("<warn> jtag blob read failed\n")) << c.err;
}

} // namespace
