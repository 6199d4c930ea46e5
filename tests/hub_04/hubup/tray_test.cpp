// hubup and hubdown end to end: one command each, its status on stdout, and
// the tray's sequencer following it on the virtual hub.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

struct Tool {
	const char *prog, *line, *journal, *tray_after;
};

const Tool kTools[] = {
	{"hubdown", "REG_ADDR_SYS_CTRL:REG_SYS_CTRL_SW_OFF", "cpld W 0x9 0xdea0\n", "tray down"},
	{"hubup", "REG_ADDR_SYS_CTRL:REG_SYS_CTRL_SW_ON", "cpld W 0x9 0xdea1\n", "tray up"},
};

void PrintTo(const Tool &t, std::ostream *os) { *os << t.prog; }

class TrayPower : public testing::TestWithParam<Tool> {};

TEST_P(TrayPower, WritesTheCommandAndPrintsItsStatus)
{
	const Tool &t = GetParam();
	Hub hub;
	// The other way first, so that the tool's command changes the tray.
	hub.sim({"power", "delay", "0"});
	hub.run({std::string(t.prog) == "hubup" ? "hubdown" : "hubup"});
	hub.clear_journal();

	auto r = hub.run({t.prog});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(std::string(t.line) + ": 0\n", r.out);
	EXPECT_EQ("", r.err);
	EXPECT_EQ(t.journal, hub.journal());
	EXPECT_EQ(t.tray_after, "tray " + hub.field({"power"}, "tray"));
}

TEST_P(TrayPower, AFailedWriteIsPrintedAndEndsNonZero)
{
	const Tool &t = GetParam();
	Hub hub;
	hub.sim({"line", "cpld_noanswer", "1"});
	auto r = hub.run({t.prog});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(std::string(t.line) + ": -5\n", r.out);
	EXPECT_EQ("", hub.journal());
}

TEST_P(TrayPower, NoLibraryIsTheSourceLocationErrorAnd255)
{
	const Tool &t = GetParam();
	// No virtual hub: the stand-in finds no CPLD to open.
	auto r = hubtest::run({t.prog});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("", r.out);
	std::string err = hubtest::strip_colour(r.err), head = "<err> hub_04/" + std::string(t.prog) + "+";
	ASSERT_EQ(0u, err.find(head)) << err;
	EXPECT_EQ(" in main\n", err.substr(err.find_first_not_of("0123456789", head.size()))) << err;
}

TEST_P(TrayPower, AnArgumentIsRefused)
{
	const Tool &t = GetParam();
	Hub hub;
	auto r = hub.run({t.prog, "now"});
	EXPECT_EQ(255, r.status);
	EXPECT_NE(std::string::npos, r.err.find("unexpected argument `now'"));
	EXPECT_EQ("", hub.journal());
}

INSTANTIATE_TEST_SUITE_P(Tools, TrayPower, testing::ValuesIn(kTools),
			 [](const testing::TestParamInfo<Tool> &i) { return std::string(i.param.prog); });

TEST(TrayPowerModel, TheSequencerAndSomFollowAfterTheDelay)
{
	Hub hub;
	hub.sim({"power", "delay", "300"});
	hub.run({"hubdown"});
	// Neither done bit while the tray goes down.
	EXPECT_EQ(0x0fffu, hub.get("cpld", 0x20));
	EXPECT_EQ("changing", hub.field({"power"}, "tray"));
	hubtest::pause_s(0.4);
	EXPECT_EQ("down", hub.field({"power"}, "tray"));
	EXPECT_EQ(0x4000u, hub.get("cpld", 0x20));
	EXPECT_EQ(0x4000u, hub.get("cpld", 0x10));
	EXPECT_EQ(0u, hub.get("cpld", 0x02) & 0x0fff);

	hub.sim({"power", "delay", "0"});
	hub.run({"hubup"});
	EXPECT_EQ(0x8fffu, hub.get("cpld", 0x20));
	EXPECT_EQ(0x8fffu, hub.get("cpld", 0x10));
	EXPECT_EQ(0x0fffu, hub.get("cpld", 0x02) & 0x0fff);
}

} // namespace
