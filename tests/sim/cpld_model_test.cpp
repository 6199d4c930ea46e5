// The virtual hub's CPLD: what the programs' accesses do, and what hubsim
// can set up.
#include <gtest/gtest.h>

#include "common/reg_access.h"
#include "tests/support/inproc.h"

namespace {

class CpldModel : public inproc::HubTest {
protected:
	static void SetUpTestSuite()
	{
		shared();
		ASSERT_EQ(0, reg_access_init());
	}
	uint16_t rd(unsigned addr)
	{
		uint16_t v = 0xdead;
		EXPECT_EQ(0, reg_access_rd16(addr, &v)) << addr;
		return v;
	}
	void wr(unsigned addr, uint16_t v) { EXPECT_EQ(0, reg_access_wr16(addr, v)) << addr; }
	int hubsim(std::vector<std::string> args) { return hub().hubsim(args).status; }
};

TEST_F(CpldModel, HealthyHubAtCreation)
{
	EXPECT_EQ(0x8fffu, hub().get("cpld", 0x20)); // sequencer up, all requested
	EXPECT_EQ(0x0001u, hub().get("cpld", 0x2d)); // trace empty
	EXPECT_EQ(0x2000u, hub().get("top", 0xb4));  // PLL locked
}

// A program's write clears the bits written as one; hubsim set stays an
// injection of the raw value.
TEST_F(CpldModel, FaultRegistersClearOnWrite)
{
	for (unsigned reg : {0x17u, 0x23u, 0x27u}) {
		hub().clear_journal();
		hub().set("cpld", reg, 0x0841);
		wr(reg, 0x0040);
		EXPECT_EQ(0x0801, rd(reg)) << reg;
		wr(reg, 0x0000);
		EXPECT_EQ(0x0801, rd(reg)) << reg;
		wr(reg, 0x0801);
		EXPECT_EQ(0x0000, rd(reg)) << reg;
		char want[96];
		snprintf(want, sizeof(want), "cpld W 0x%x 0x40\ncpld W 0x%x 0x0\ncpld W 0x%x 0x801\n", reg, reg, reg);
		EXPECT_EQ(want, hub().journal());
		hub().set("cpld", reg, 0x0040);
		EXPECT_EQ(0x0040u, hub().get("cpld", reg));
	}
	// Registers without the behaviour keep what is written.
	wr(0x31, 0x8000);
	EXPECT_EQ(0x8000, rd(0x31));
}

TEST_F(CpldModel, PersistentFaultLatchesAgain)
{
	ASSERT_EQ(0, hubsim({"cpldfault", "0x27", "0x40"}));
	EXPECT_EQ(0x0040, rd(0x27));
	wr(0x27, 0x0040);
	EXPECT_EQ(0x0040, rd(0x27));
	ASSERT_EQ(0, hubsim({"cpldfault", "0x27", "0"}));
	EXPECT_EQ(0x0040, rd(0x27));
	wr(0x27, 0x0040);
	EXPECT_EQ(0x0000, rd(0x27));
	for (auto bad : std::vector<std::vector<std::string>>{{"cpldfault", "0x28", "1"}, {"cpldfault", "0x27"}})
		EXPECT_EQ(2, hubsim(bad)) << bad[1];
	EXPECT_EQ(1, hubsim({"cpldfault", "0x27", "0x10000"}));
}

TEST_F(CpldModel, DebugMuxSelectsDomainWords)
{
	ASSERT_EQ(0, hubsim({"dbgmux", "6", "time", "1234"}));
	ASSERT_EQ(0, hubsim({"dbgmux", "6", "status", "0x0b00"}));
	EXPECT_EQ("0x000004d2\n", hub().hubsim({"dbgmux", "6", "time"}).out);
	struct {
		uint16_t sel, want;
	} cases[] = {
		{0x0000, 0x00fc}, {0x8000, 0x0033}, {0x4000, 0}, {0x0006, 0x0b00},
		{0x4006, 1234},	  {0x8006, 0x0033}, {0x000f, 0}, {0x0010, 0x00fc}, // only bits 0-3 pick the domain
	};
	for (auto &c : cases) {
		wr(0x04, c.sel);
		EXPECT_EQ(c.want, rd(0x04)) << std::hex << c.sel;
	}
	EXPECT_EQ(0x0010u, hub().get("cpld", 0x04));
	for (auto bad : std::vector<std::vector<std::string>>{
		     {"dbgmux", "16", "status"}, {"dbgmux", "1", "bogus"}, {"dbgmux", "1"}})
		EXPECT_EQ(2, hubsim(bad)) << bad[1];
	EXPECT_EQ(1, hubsim({"dbgmux", "1", "status", "0x10000"}));
}

TEST_F(CpldModel, TraceFifo)
{
	ASSERT_EQ(0, hubsim({"trace", "push", "0x11", "0x22", "0x33"}));
	EXPECT_EQ(0x0030, rd(0x2d));
	EXPECT_EQ(0x11, rd(0x2c));
	EXPECT_EQ(0x0020, rd(0x2d));
	EXPECT_EQ(0x22, rd(0x2c));
	EXPECT_EQ(0x33, rd(0x2c));
	EXPECT_EQ(0x0001, rd(0x2d));
	// Empty: the data register keeps its last word.
	EXPECT_EQ(0x33, rd(0x2c));
	EXPECT_EQ(0x0001, rd(0x2d));

	// Full, and words lost.
	std::vector<std::string> words = {"trace", "push"};
	for (int i = 0; i < 1026; i++)
		words.push_back(std::to_string(i));
	ASSERT_EQ(0, hubsim(words));
	EXPECT_EQ(0x400e, rd(0x2d));
	EXPECT_EQ(0, rd(0x2c));
	EXPECT_EQ(0x3ff4, rd(0x2d)); // no longer dropping, but some were
	wr(0x09, 0xc100);
	EXPECT_EQ(0x0001, rd(0x2d));

	// A mark record: w0 = w4, w1 = w5, w2 = w6.
	hub().set("cpld", 0x1f, 0x0123);
	hub().set("cpld", 0x15, 0x4567);
	wr(0x09, 0xc101);
	EXPECT_EQ(0x0080, rd(0x2d));
	uint16_t w[8];
	for (uint16_t &x : w)
		x = rd(0x2c);
	EXPECT_EQ(0x0123, w[0]);
	EXPECT_EQ(0x4567, w[1]);
	EXPECT_EQ(w[0], w[4]);
	EXPECT_EQ(w[1], w[5]);
	EXPECT_EQ(w[2], w[6]);

	// Read-only: a write changes nothing (it is still journalled).
	ASSERT_EQ(0, hubsim({"trace", "push", "7"}));
	hub().clear_journal();
	wr(0x2d, 0x0001);
	wr(0x2c, 0x9999);
	EXPECT_EQ(0x0010, rd(0x2d));
	EXPECT_EQ("cpld W 0x2d 0x1\ncpld W 0x2c 0x9999\n", hub().journal());
	EXPECT_EQ("0x0007\n", hub().hubsim({"trace", "show"}).out);
	EXPECT_EQ(0, hubsim({"trace", "clear"}));
	EXPECT_EQ("", hub().hubsim({"trace", "show"}).out);
	EXPECT_EQ(1, hubsim({"trace", "push", "0x10000", "1"}));
	EXPECT_EQ("", hub().hubsim({"trace", "show"}).out); // nothing of a bad list is taken
	EXPECT_EQ(2, hubsim({"trace", "push"}));
	EXPECT_EQ(2, hubsim({"trace", "bogus"}));
}

TEST_F(CpldModel, HotplugAcknowledgeClearsTheMirror)
{
	hub().set("top", 0xb0, 0xffffffff);
	wr(0x09, 0xdea0); // another command leaves it
	EXPECT_EQ(0xffffffffu, hub().get("top", 0xb0));
	EXPECT_EQ(0xdea0, rd(0x09));
	wr(0x09, 0x9735);
	EXPECT_EQ(0xf000ffffu, hub().get("top", 0xb0));
	EXPECT_EQ(0x2000u, hub().get("top", 0xb4));
	EXPECT_EQ("cpld W 0x9 0xdea0\ncpld W 0x9 0x9735\n", hub().journal());
}

TEST(CpldModelHelp, SubcommandsAreDocumented)
{
	auto r = hubtest::run({"hubsim", "--help"});
	EXPECT_EQ(0, r.status);
	for (const char *line : {"  hubsim dbgmux DIR DOMAIN WORD [VALUE] ", "  hubsim trace DIR push WORD...",
				 "  hubsim trace DIR clear|show", "  hubsim cpldfault DIR REG MASK"})
		EXPECT_NE(std::string::npos, r.out.find(line)) << line;
}

} // namespace
