// The SiT5356 driver in-process against the virtual hub's oscillator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/sit5356/sit5356_i2c.h"
#include "tests/support/capture.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::capture;

// Each test starts from a new driver handle on i2c-1 at 0x61 with debug output off. The journal is
// emptied after init, so writes() sees only what the test itself put on the bus.
class Sit5356 : public inproc::HubTest {
protected:
	void SetUp() override
	{
		HubTest::SetUp();
		sit5356_set_dbg(0);
		fd = sit5356_init("/dev/i2c-1", 0x61);
		ASSERT_GE(fd, 0);
		hub().clear_journal();
	}
	void TearDown() override { sit5356_close(fd); }
	// Keeps only the journal lines for writes to this one device.
	static std::vector<std::string> writes() { return hub().journal_lines("i2c-1:0x61 W"); }
	// The simulator may pad a field's value with leading spaces, so they are stripped to let tests
	// compare plain strings.
	static std::string field(const std::string &key)
	{
		std::string v = hub().field({"sit5356"}, key);
		return v.substr(v.find_first_not_of(' '));
	}
	int fd = -1;
};

TEST_F(Sit5356, ByteOrder)
{
	hub().sim({"sit5356", "reg0", "0x1234"});
	uint16_t v = 0;
	// The SMBus word is the bus order: 0x12 first, so low byte 0x12.
	EXPECT_EQ(0x3412, sit5356_reg_rd(fd, 0, &v));
	EXPECT_EQ(0x1234, v);
	// The journal shows the register value as the device holds it, so 0x000a appears as written
	// and not byte-swapped.
	EXPECT_EQ(0, sit5356_reg_wr(fd, 2, 0x000a));
	EXPECT_EQ((std::vector<std::string>{"i2c-1:0x61 W 0x2 0x000a"}), writes());
}

TEST_F(Sit5356, OutputEnable)
{
	int oe = -1;
	EXPECT_GE(sit5356_get_oe(fd, &oe), 0);
	EXPECT_EQ(1, oe);
	hub().sim({"sit5356", "reg1", "0x03ff"});
	// reg1 goes from 0x03ff to 0x07ff and back, so the OE setters touch only bit 0x0400 and leave
	// the other bits alone.
	EXPECT_GE(sit5356_set_oe(fd, 1), 0);
	EXPECT_EQ("0x07ff", field("reg1"));
	EXPECT_GE(sit5356_set_oe(fd, 0), 0);
	EXPECT_EQ("0x03ff", field("reg1"));
	EXPECT_GE(sit5356_get_oe(fd, &oe), 0);
	EXPECT_EQ(0, oe);
}

TEST_F(Sit5356, FrequencyControlReadBack)
{
	// The word is 26-bit two's complement: the low 10 bits of reg1 sit above the 16 bits of reg0,
	// and bit 0x0400 plays no part. For example, 0x0434:0x5678 gives 0x345678, and 0x0200:0x0000
	// sets bit 25, giving -2^25. The pull comes from reg2.
	struct {
		const char *r0, *r1, *r2;
		int32_t word;
		int pull;
	} cases[] = {
		{"0xffff", "0x03ff", "0x0", -1, 0},
		{"0x0000", "0x0200", "0x3", -33554432, 3},
		{"0x0000", "0x0500", "0xf", 0x1000000, 15},
		{"0x5678", "0x0434", "0x7", 0x345678, 7},
	};
	for (auto &t : cases) {
		hub().sim({"sit5356", "reg0", t.r0, "reg1", t.r1, "reg2", t.r2});
		int32_t w = 0;
		uint8_t p = 0;
		EXPECT_GE(sit5356_get_freq_ctrl(fd, &w, &p), 0);
		EXPECT_EQ(t.word, w) << t.r1 << t.r0;
		EXPECT_EQ(t.pull, p);
	}
}

TEST_F(Sit5356, SetFrequencyControl)
{
	hub().sim({"sit5356", "reg0", "0x1111", "reg1", "0x07ff", "reg2", "0x5"});
	// reg1 becomes 0x0400: its word bits are cleared while the OE bit set in reg1 survives.
	EXPECT_GE(sit5356_set_freq_ctrl(fd, 0, 0), 0);
	// Low word first; the enable kept.
	EXPECT_EQ((std::vector<std::string>{"i2c-1:0x61 W 0x0 0x0000", "i2c-1:0x61 W 0x1 0x0400",
					    "i2c-1:0x61 W 0x2 0x0000"}),
		  writes());
	hub().clear_journal();
	// The bounds -2^25 and 2^24 are both accepted, and the simulator decodes the stored word back
	// to the same signed value.
	EXPECT_GE(sit5356_set_freq_ctrl(fd, -33554432, 15), 0);
	EXPECT_EQ("-33554432", field("word"));
	EXPECT_EQ("1", field("oe"));
	EXPECT_GE(sit5356_set_freq_ctrl(fd, 0x1000000, 1), 0);
	EXPECT_EQ("16777216", field("word"));
	EXPECT_GE(sit5356_set_freq_ctrl(fd, -2, 1), 0);
	EXPECT_EQ("-2", field("word"));
	hub().clear_journal();

	// Out of range: nothing on the bus.
	EXPECT_EQ(-34, sit5356_set_freq_ctrl(fd, 0x1000001, 0));
	// One past either bound, or a pull of 16, returns -34 before anything reaches the bus.
	EXPECT_EQ(-34, sit5356_set_freq_ctrl(fd, -33554433, 0));
	EXPECT_EQ(-34, sit5356_set_freq_ctrl(fd, 0, 16));
	EXPECT_TRUE(writes().empty());
}

TEST_F(Sit5356, FailuresAndDebug)
{
	// capture collects stderr. A bad call fails with -1 and prints this exact error text,
	// including its escape sequences.
	auto c = capture([] { EXPECT_EQ(-1, sit5356_drv_ctrl(1, 2, 3)); });
	EXPECT_EQ("\x1b[31m<err> sit5356_drv_ctrl(1, 2, 3)\n!\x1b[0m", c.err);
	// A silent device makes both a plain read and the read-modify-write setter return negative.
	hub().sim({"sit5356", "silent", "1"});
	uint16_t v;
	EXPECT_LT(sit5356_reg_rd(fd, 0, &v), 0);
	EXPECT_LT(sit5356_set_oe(fd, 1), 0);
	hub().sim({"sit5356", "silent", "0"});
	// At debug level 2, reg_wr traces its arguments in hex along with its result.
	sit5356_set_dbg(2);
	c = capture([&] { sit5356_reg_wr(fd, 2, 1); });
	sit5356_set_dbg(0);
	EXPECT_EQ(hubtest::cyan("sit5356_reg_wr(02, 0001) = 0"), c.err);
	int bad = -1;
	// With no i2c-9 adapter, init returns -1 and names the path it could not open.
	c = capture([&] { bad = sit5356_init("/dev/i2c-9", 0x61); });
	EXPECT_EQ(-1, bad);
	EXPECT_NE(std::string::npos, c.err.find("file descriptor not open /dev/i2c-9 for rw: (2 "));
}

} // namespace
