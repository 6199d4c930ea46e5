// The virtual hub's SFP cages and sensor chips as hubsim sets them up.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "tests/hub_04/sfp/sfp_image.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

// Each of the 16 SFP cages gets an I2C adapter numbered from 16, so index i maps to i2c-(16+i) and
// to names[i]. For example, i = 4 gives i2c-20, "CH1 SFP0 Diagnostics".
TEST(SfpCages, AdaptersNamedByDeviceTree)
{
	Hub hub;
	const char *names[16] = {
		"XG1 SFP Diagnostics",	"XG2 SFP Diagnostics",	"XG3 SFP Diagnostics",	"XG4 SFP Diagnostics",
		"CH1 SFP0 Diagnostics", "CH1 SFP1 Diagnostics", "CH2 SFP0 Diagnostics", "CH2 SFP1 Diagnostics",
		"CH3 SFP0 Diagnostics", "CH3 SFP1 Diagnostics", "CH4 SFP0 Diagnostics", "CH4 SFP1 Diagnostics",
		"CH5 SFP0 Diagnostics", "CH5 SFP1 Diagnostics", "CH6 SFP0 Diagnostics", "CH6 SFP1 Diagnostics",
	};
	for (int i = 0; i < 16; i++) {
		std::string bus = "i2c-" + std::to_string(16 + i);
		// The expected string keeps the trailing NUL because device-tree string properties are
		// stored NUL-terminated.
		EXPECT_EQ(std::string(names[i], strlen(names[i]) + 1),
			  hubtest::read_file(hub.dir() + "/root/sys/class/i2c-adapter/" + bus + "/of_node/bus_name"));
		EXPECT_EQ(0, access((hub.dir() + "/root/dev/" + bus).c_str(), F_OK)) << bus;
	}
	// The sensor buses exist too.
	for (int bus : {1, 2, 4, 6, 8, 10, 12})
		EXPECT_EQ(0, access((hub.dir() + "/root/dev/i2c-" + std::to_string(bus)).c_str(), F_OK)) << bus;
}

// Inserting a module sets one presence bit in the top window, and removing it clears that bit.
// Bits that were already set before the test must survive both.
TEST(SfpCages, PresenceBitsFollowModules)
{
	Hub hub;
	// The preset bits show that insert and remove change only their own bit, through a
	// read-modify-write, and leave the other bits as they were.
	hub.set("top", 0x8c, 0x0000000f); // link bits stay as they are
	hub.set("top", 0x90, 0x80000000);
	SfpImage m = SfpImage::sr_module();
	struct {
		const char *cage;
		uint32_t reg, bit;
	} cases[] = {
		{"XG0", 0x8c, 8},    {"XG3", 0x8c, 11},	  {"CH0.0", 0x90, 8},  {"CH0.1", 0x90, 16},
		{"CH2.0", 0x90, 10}, {"CH5.0", 0x90, 13}, {"CH5.1", 0x90, 21},
	};
	for (auto &c : cases) {
		uint32_t before = hub.get("top", c.reg);
		m.insert(hub, c.cage, 256);
		EXPECT_EQ(before | 1u << c.bit, hub.get("top", c.reg)) << c.cage;
	}
	// The 0x0000000f preset plus bits 8 and 11 (XG0, XG3) gives 0x0000090f.
	EXPECT_EQ(0x0000090fu, hub.get("top", 0x8c));
	// 0x80000000 plus bits 8, 16, 10, 13 and 21 (0x100 + 0x10000 + 0x400 + 0x2000 + 0x200000)
	// gives 0x80212500.
	EXPECT_EQ(0x80212500u, hub.get("top", 0x90));
	for (auto &c : cases) {
		uint32_t before = hub.get("top", c.reg);
		ASSERT_EQ(0, hub.hubsim({"sfp", c.cage, "remove"}).status);
		EXPECT_EQ(before & ~(1u << c.bit), hub.get("top", c.reg)) << c.cage;
	}
	EXPECT_EQ(0x0000000fu, hub.get("top", 0x8c));
	EXPECT_EQ(0x80000000u, hub.get("top", 0x90));
}

// The exit status tells the failures apart. A bad image or file gives 1, an unknown cage name
// gives 2, and any other malformed argument list gives some nonzero status.
TEST(SfpCages, RefusedCommands)
{
	Hub hub;
	std::string img = hub.dir() + "/img";
	// Sizes on both sides of 256 and 512, plus zero and 1024, are all refused with the same
	// message.
	for (size_t len : {0, 100, 255, 257, 511, 513, 1024}) {
		hubtest::write_file(img, std::string(len, '\x03'));
		auto r = hub.hubsim({"sfp", "XG0", "load", img});
		EXPECT_EQ(1, r.status) << len;
		EXPECT_NE(std::string::npos, r.err.find("256 or 512 bytes")) << len;
	}
	// No refused load may leave a presence bit set behind.
	EXPECT_EQ(0u, hub.get("top", 0x8c));
	EXPECT_EQ(1, hub.hubsim({"sfp", "XG0", "load", hub.dir() + "/none"}).status);
	// Cage names are case-sensitive and must name a real cage with its slot. XG4, CH6.0 and CH0.2
	// are out of range, and CH0 lacks its slot.
	for (const char *cage : {"XG4", "xg0", "CH6.0", "CH0.2", "CH0", ""})
		EXPECT_EQ(2, hub.hubsim({"sfp", cage, "remove"}).status) << cage;
	for (auto args : std::vector<std::vector<std::string>>{{"sfp", "XG0"},
							       {"sfp", "XG0", "load"},
							       {"sfp", "XG0", "remove", "x"},
							       {"sfp", "XG0", "silent", "x"},
							       {"sfp", "XG0", "set", "0x52", "0", "1"},
							       {"sfp", "XG0", "set", "0x50", "255", "1", "2"}})
		EXPECT_NE(0, hub.hubsim(args).status) << args.size();
	// With no cage given, the command succeeds.
	EXPECT_EQ(0, hub.hubsim({"sfp"}).status);
	auto help = hubtest::run({"hubsim", "--help"});
	EXPECT_NE(std::string::npos, help.out.find("hubsim sfp DIR CAGE load FILE"));
	EXPECT_NE(std::string::npos, help.out.find("hubsim sfp DIR CAGE remove"));
}

TEST(SensorChips, SettingsAreChecked)
{
	Hub hub;
	for (auto args : std::vector<std::vector<std::string>>{{"ltc4260", "0"},
							       {"ltc4260", "8"},
							       {"ltc4260", "1", "sense"},
							       {"ltc4260", "1", "sense", "256"},
							       {"ltc4260", "1", "bogus", "1"},
							       {"hdc1010", "temp"},
							       {"hdc1010", "temp", "0x10000"},
							       {"hdc1010", "bogus", "1"},
							       {"iio", "in_temp0_ps_temp", "gain", "1"},
							       {"iio", "../x", "raw", "1"},
							       {"hwmon", "NO_RAIL"},
							       {"hwmon", "SOM_1P8", "temp1", "1"}})
		EXPECT_NE(0, hub.hubsim(args).status) << args[0] << " " << (args.size() > 1 ? args[1] : "");

	// Registers can be named or given by number. Register 4 set to 200 appears in the dump below
	// as "0x04 sense 0xc8".
	ASSERT_EQ(0, hub.hubsim({"ltc4260", "3", "fault", "0x3f", "4", "200"}).status);
	auto shown = hub.hubsim({"ltc4260", "3"});
	// The dump begins with the chip's bus and address, then lists each register with its number,
	// name and byte value.
	EXPECT_EQ("i2c-4:0x4a\n0x00 control  0x1b\n0x01 alert    0x00\n0x02 status   0x90\n0x03 fault    0x3f\n"
		  "0x04 sense    0xc8\n0x05 source   0x1e\n0x06 adin     0x78\n",
		  shown.out);
	// Settings are injections: nothing is journalled.
	EXPECT_EQ("", hub.journal());

	// A value of "-" removes the attribute, which the access check below confirms.
	ASSERT_EQ(0, hub.hubsim({"hwmon", "SFP2_3P3", "in1", "3312", "power1", "-"}).status);
	EXPECT_EQ("3312\n", hubtest::read_file(hub.dir() + "/root/sys/class/hwmon/hwmon4/in1_input"));
	EXPECT_NE(0, access((hub.dir() + "/root/sys/class/hwmon/hwmon4/power1_input").c_str(), F_OK));
	// The length of 9 counts the NUL that ends the device-tree string.
	EXPECT_EQ(std::string("SFP2_3P3", 9),
		  hubtest::read_file(hub.dir() + "/root/sys/class/hwmon/hwmon4/of_node/ti,rail-name"));
}

} // namespace
