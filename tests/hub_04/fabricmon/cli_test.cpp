// fabricmon's command line and top-register access, end to end.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

const std::string kBin = hubtest::bin_dir() + "/fabricmon";
const std::string kBanner = "[VTRL] " + kBin + " r300\n";
const std::string kRule(80, '=');

std::string dbg(const std::string &text) { return "\x1b[36m<dbg> " + text + "\n\x1b[0m"; }

TEST(FabricmonCli, BannerAloneWithoutAction)
{
	Hub hub;
	for (auto args : std::vector<std::vector<std::string>>{{}, {"-v"}, {"-v3"}, {"--verbose=2"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(0, r.status);
		EXPECT_EQ(kBanner, r.err);
		EXPECT_EQ("", r.out);
	}
	EXPECT_EQ("", hub.journal());
}

TEST(FabricmonCli, HelpText)
{
	auto r = hubtest::run({kBin, "-h", "-r", "zz"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner, r.err);
	EXPECT_EQ(kRule + "\n" + "usage: " + kBin + " [options]\n" + "  options:\n" +
			  "    -h, --help            : show this help dialog\n"
			  "    -i, --info            : print basic device information\n"
			  "    -l, --loop            : run status loop to dump json\n"
			  "    -d, --dump=DEVICE     : dump SFP interface given /dev/i2c-x or port#\n"
			  "    -R, --reset=ETHNO     : reset the ethernet xcvr in the PL\n"
			  "    -r, --read ADDR       : read the top level FPGA register\n"
			  "    -w, --write ADDR DATA : write the top level FPGA register\n"
			  "    -m, --monitor         : monitor link status, manage resets\n"
			  "    -v, --verbose         : be verbose!\n"
			  "    -V, --version         : show version info\n" +
			  kRule + "\n",
		  r.out);
	EXPECT_EQ(r.out, hubtest::run({kBin, "--help"}).out);
}

TEST(FabricmonCli, VersionLinesUnlessQuiet)
{
	auto r = hubtest::run({kBin, "-V"});
	EXPECT_EQ(0, r.status);
	std::string err = r.err;
	ASSERT_EQ(0u, err.find(kBanner));
	err = err.substr(kBanner.size());
	EXPECT_EQ(0u, err.find("[VTRL] \n" + kBin + " r300\n[VTRL] Working Copy Rev: ")) << err;
	EXPECT_NE(std::string::npos, err.find(" \n[VTRL] Last Changed Rev: "));
	EXPECT_NE(std::string::npos, err.find(" \n[VTRL] Last Changed    : "));
	EXPECT_EQ(' ', err[err.size() - 2]);
	EXPECT_EQ(std::string::npos, err.find('\x1b'));

	for (const char *args : {"-v-1", "--verbose=-1"}) {
		auto q = hubtest::run({kBin, args, "--version"});
		EXPECT_EQ(0, q.status);
		EXPECT_EQ(kBanner, q.err);
	}
}

TEST(FabricmonCli, ReadShowsTheValueOnlyAtDebugLevel)
{
	Hub hub;
	hub.set("top", 0x1c, 0xcafe0001);

	auto plain = hub.run({kBin, "-r", "1c"});
	EXPECT_EQ(0, plain.status);
	EXPECT_EQ(kBanner, plain.err);

	struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"-v2", "-r", "1c"}, kBanner + dbg("read 0x0000001c = 0xcafe0001")},
		{{"-v2", "-r", "0x1C"}, kBanner + dbg("read 0x0000001c = 0xcafe0001")},
		{{"--verbose=4", "--read", "1c"}, kBanner + dbg("read 0x0000001c = 0xcafe0001")},
		{{"-v1", "-r", "1c"}, kBanner},
		// The first action ends the run.
		{{"-r", "1c", "-v2"}, kBanner},
		// A detached level is not a level: "2" is a stray word.
		{{"-v", "2", "-r", "1c"}, kBanner},
		{{"-v2", "-r", "3fc"}, kBanner + dbg("read 0x000003fc = 0x00000000")},
	};
	for (auto &c : cases) {
		c.args.insert(c.args.begin(), kBin);
		auto r = hub.run(c.args);
		EXPECT_EQ(0, r.status) << c.args[1];
		EXPECT_EQ(c.err, r.err) << c.args[1];
		EXPECT_EQ("", r.out);
	}
	EXPECT_EQ("", hub.journal());
}

TEST(FabricmonCli, WriteStoresAndJournals)
{
	Hub hub;
	auto r = hub.run({kBin, "-w", "84", "1f"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner, r.err);
	EXPECT_EQ(0x1fu, hub.get("top", 0x84));

	r = hub.run({kBin, "-v2", "--write", "0x3fc", "0xFFFFFFFF"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner + dbg("write 0x000003fc = 0xffffffff"), r.err);
	EXPECT_EQ(0xffffffffu, hub.get("top", 0x3fc));

	EXPECT_EQ("top W 0x84 0x1f\ntop W 0x3fc 0xffffffff\n", hub.journal());
	// The other windows are untouched.
	EXPECT_EQ(0u, hub.get("fec", 0x84));
}

TEST(FabricmonCli, BadInputTouchesNothing)
{
	Hub hub;
	struct {
		std::vector<std::string> args;
		const char *message; // part of the error; null: getopt's own
	} cases[] = {
		{{"-r", "400"}, "register offset 0x400 is not a 32-bit register of the top window"},
		{{"-r", "1e"}, "register offset 0x1e is not"},
		{{"-w", "ffffffff", "1"}, "register offset 0xffffffff is not"},
		{{"-w", "2", "1"}, "register offset 0x2 is not"},
		{{"-r", "zz"}, "invalid register address 'zz'"},
		{{"-r", "-4"}, "invalid register address '-4'"},
		{{"-r", ""}, "invalid register address ''"},
		{{"-w", "84"}, "-w needs a DATA word after ADDR"},
		{{"-w", "84", "1g"}, "invalid register value '1g'"},
		{{"-w", "84", "100000000"}, "invalid register value '100000000'"},
		{{"-w", "x84", "1"}, "invalid register address 'x84'"},
		// Cut to 32 bits these would be the transceiver-reset register.
		{{"-w", "100000084", "1f"}, "invalid register address '100000084' (32-bit hexadecimal expected)"},
		{{"-r", "0x100000084"}, "invalid register address '0x100000084'"},
		{{"-vx"}, "invalid verbosity level 'x'"},
		{{"-x"}, nullptr},
		{{"--bogus"}, nullptr},
		{{"-r"}, nullptr},
	};
	for (auto &c : cases) {
		c.args.insert(c.args.begin(), kBin);
		auto r = hub.run(c.args);
		std::string what = c.args.size() > 1 ? c.args[1] : "";
		EXPECT_EQ(1, r.status) << what;
		EXPECT_EQ(0u, r.err.find(kBanner)) << what;
		if (c.message)
			EXPECT_NE(std::string::npos, r.err.find(std::string("\x1b[31m<err> ") + c.message))
				<< what << ": " << r.err;
		else
			EXPECT_GT(r.err.size(), kBanner.size()) << what;
	}
	EXPECT_EQ("", hub.journal());
	EXPECT_EQ(0u, hub.get("top", 0x84));
}

TEST(FabricmonCli, MissingTopWindowFailsSilently)
{
	Hub hub;
	ASSERT_EQ(0, std::remove((hub.dir() + "/root/dev/uio0").c_str()));
	for (auto args : std::vector<std::vector<std::string>>{{"-r", "0"}, {"-v2", "-w", "0", "1"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(1, r.status);
		EXPECT_EQ(kBanner, r.err);
	}
	// No hub at all: no window either.
	auto r = hubtest::run({kBin, "-r", "0"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(kBanner, r.err);
}

TEST(FabricmonCli, ActionsOfLaterWorkSayTheyAreUnavailable)
{
	Hub hub;
	for (auto args : std::vector<std::vector<std::string>>{{"-R", "0"}, {"-m"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(1, r.status) << args[1];
		EXPECT_NE(std::string::npos, r.err.find("not available")) << args[1];
	}
}

} // namespace
