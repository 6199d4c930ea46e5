// The hubsim contract that tests and people rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

// Each test builds its own Hub, so no state carries over between tests.
TEST(Hubsim, CreateLaysOutTheBoard)
{
	Hub hub;
	// Every window must have a sysfs name file, whose text ends in a newline, and a /dev/uioN file
	// whose size is the window's length.
	struct {
		int n;
		const char *name;
		off_t len;
	} windows[] = {
		{0, "uio_zerinhub04_top\n", 0x400},
		{1, "uio_zerinhub04_fec\n", 0x400},
		{2, "uio_zerinhub04_dec\n", 0x400},
		{3, "uio_zerinhub04_fec_dmover\n", 0x8000000},
		{4, "uio_zerinhub04_dec_dmover\n", 0x10000000},
	};
	for (auto &w : windows) {
		std::string n = std::to_string(w.n);
		EXPECT_EQ(w.name, hubtest::read_file(hub.dir() + "/root/sys/class/uio/uio" + n + "/name"));
		struct stat st;
		ASSERT_EQ(0, stat((hub.dir() + "/root/dev/uio" + n).c_str(), &st));
		EXPECT_EQ(w.len, st.st_size);
		// The data movers' windows take no real space.
		EXPECT_LT(st.st_blocks * 512, 1 << 20);
	}
	// Erased user flash, an empty journal.
	EXPECT_EQ(0xffffffffu, hub.get("ufm", 0));
	// 0 and 0x7ff are the first and last user-flash words (0x800 is refused below). Erased flash
	// reads back as all ones.
	EXPECT_EQ(0xffffffffu, hub.get("ufm", 0x7ff));
	EXPECT_EQ("", hub.journal());
}

// Addresses and values may be given in decimal or hex. get always prints 0x with eight hex digits,
// even for the 16-bit CPLD. hubsim set is an injection and never reaches the journal.
TEST(Hubsim, SetAndGetEverySpaceWithoutJournal)
{
	Hub hub;
	struct {
		const char *space;
		const char *addr, *value, *printed;
	} cases[] = {
		{"top", "0x84", "0x1f", "0x0000001f\n"},
		{"fec", "0x3fc", "0xdeadbeef", "0xdeadbeef\n"},
		{"dec", "8", "4294967295", "0xffffffff\n"},
		{"fec_dmover", "0x7fffffc", "0x12345678", "0x12345678\n"},
		{"dec_dmover", "0xffffffc", "0x1", "0x00000001\n"},
		{"cpld", "0x27", "0x40", "0x00000040\n"},
		{"cpld", "0xff", "0xffff", "0x0000ffff\n"},
		{"ufm", "0x200", "0x00010000", "0x00010000\n"},
	};
	for (auto &c : cases) {
		auto set = hub.hubsim({"set", c.space, c.addr, c.value});
		EXPECT_EQ(0, set.status) << c.space << " " << set.err;
		auto get = hub.hubsim({"get", c.space, c.addr});
		EXPECT_EQ(0, get.status) << c.space;
		EXPECT_EQ(c.printed, get.out) << c.space;
	}
	EXPECT_EQ("", hub.journal());
}

TEST(Hubsim, RefusesWhatIsNotThere)
{
	Hub hub;
	// Each case is refused with an error message and no output. The cases cover addresses past the
	// end (top 0x400, cpld 0x100, ufm 0x800), an unaligned top address, an unknown space, an
	// unparsable address, a negative value, and values wider than the space.
	struct {
		std::vector<std::string> args;
	} cases[] = {
		{{"get", "top", "0x400"}},
		{{"get", "top", "0x2"}},
		{{"get", "cpld", "0x100"}},
		{{"get", "ufm", "0x800"}},
		{{"get", "nowhere", "0"}},
		{{"get", "top", "zz"}},
		{{"set", "cpld", "0x27", "0x10000"}},
		{{"set", "top", "0x0", "-1"}},
		{{"set", "top", "0x0", "0x100000000"}},
	};
	for (auto &c : cases) {
		auto r = hub.hubsim(c.args);
		EXPECT_NE(0, r.status) << c.args[0] << " " << c.args[1] << " " << c.args[2];
		EXPECT_NE("", r.err);
		EXPECT_EQ("", r.out);
	}
	// A directory that is not a hub gives status 1. No arguments, or an unknown subcommand, give
	// status 2.
	auto r = hubtest::run({"hubsim", "get", hub.dir() + "/nothing", "top", "0"});
	EXPECT_EQ(1, r.status);
	EXPECT_NE(std::string::npos, r.err.find("not a virtual hub"));
	EXPECT_EQ(2, hubtest::run({"hubsim"}).status);
	EXPECT_EQ(2, hubtest::run({"hubsim", "bogus", hub.dir()}).status);
}

TEST(Hubsim, JournalPrintsAndClears)
{
	Hub hub;
	// The journal file is written directly, so the journal command must print the file's contents
	// verbatim.
	hubtest::write_file(hub.dir() + "/journal", "top W 0x84 0x1f\ncpld W 0x27 0x40\n");
	auto r = hub.hubsim({"journal"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("top W 0x84 0x1f\ncpld W 0x27 0x40\n", r.out);
	EXPECT_EQ(0, hub.hubsim({"journal", "--clear"}).status);
	EXPECT_EQ("", hub.hubsim({"journal"}).out);
}

TEST(Hubsim, CreateResetsABoardButSparesOtherDirectories)
{
	Hub hub;
	hub.set("top", 0x84, 0x1f);
	hubtest::write_file(hub.dir() + "/journal", "top W 0x84 0x1f\n");
	// create on an existing hub resets its registers and empties its journal.
	EXPECT_EQ(0, hub.hubsim({"create"}).status);
	EXPECT_EQ(0u, hub.get("top", 0x84));
	EXPECT_EQ("", hub.journal());

	hubtest::TempDir other;
	hubtest::write_file(other.path + "/precious", "keep");
	// create on a directory that holds other files and is not a hub fails with status 1 and leaves
	// those files in place.
	auto r = hubtest::run({"hubsim", "create", other.path});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("keep", hubtest::read_file(other.path + "/precious"));
}

TEST(Hubsim, HelpListsTheContract)
{
	auto r = hubtest::run({"hubsim", "--help"});
	EXPECT_EQ(0, r.status);
	// Each command form must appear as a substring of the help text.
	for (const char *cmd : {"hubsim create DIR", "hubsim set DIR SPACE ADDR VALUE", "hubsim get DIR SPACE ADDR",
				"hubsim journal DIR [--clear]", "hubsim i2cdev DIR BUS ADDR",
				"hubsim xglink DIR XGn up|down|flap [AFTER_S]"})
		EXPECT_NE(std::string::npos, r.out.find(cmd)) << cmd;
}

} // namespace
