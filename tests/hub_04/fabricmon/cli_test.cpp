// fabricmon's command line and top-register access, end to end.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/hub_04/sfp/sfp_image.h"
#include "tests/support/background.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

const std::string kBin = hubtest::bin_dir() + "/fabricmon";
// Every run's stderr begins with this banner line, and kRule frames the help text.
const std::string kBanner = "[VTRL] " + kBin + " r300\n";
const std::string kRule(80, '=');

// A debug line as it reaches stderr: ANSI cyan before the tag, and a reset after the newline.
std::string dbg(const std::string &text) { return "\x1b[36m<dbg> " + text + "\n\x1b[0m"; }

TEST(FabricmonCli, BannerAloneWithoutAction)
{
	Hub hub;
	// None of these names an action, so each prints only the banner and exits 0. --verbose takes
	// its level attached with '='.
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
	// Run without a hub: -h ends the run before the bad "-r zz" that follows is read.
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
	// The long form must produce the same text byte for byte.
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
	// The last version line ends in a space before its newline, like the lines checked above.
	EXPECT_EQ(' ', err[err.size() - 2]);
	EXPECT_EQ(std::string::npos, err.find('\x1b'));

	// A level of -1, attached or given with '=', silences the version lines, but the banner still
	// prints.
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

	// At the default level a read prints nothing beyond the banner. The value shows only from -v2
	// up, as the cases below check.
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
	// c.args[1] labels each failure. Every case exits 0, and reads never write to stdout.
	for (auto &c : cases) {
		c.args.insert(c.args.begin(), kBin);
		auto r = hub.run(c.args);
		EXPECT_EQ(0, r.status) << c.args[1];
		EXPECT_EQ(c.err, r.err) << c.args[1];
		EXPECT_EQ("", r.out);
	}
	// Reads never reach the journal.
	EXPECT_EQ("", hub.journal());
}

TEST(FabricmonCli, WriteStoresAndJournals)
{
	Hub hub;
	// Both ADDR and DATA are read as hexadecimal without a prefix: "84" is 0x84 and "1f" is 0x1f.
	auto r = hub.run({kBin, "-w", "84", "1f"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner, r.err);
	EXPECT_EQ(0x1fu, hub.get("top", 0x84));

	// The highest valid offset, 0x3fc, and an all-ones value are accepted, with prefix and
	// upper-case digits.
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
	// Every case exits 1, and stderr starts with the banner. The loop's checks after it show that
	// nothing is journalled and register 0x84 stays 0. Offsets must be multiples of 4 below 0x400,
	// and values must fit in 32 bits.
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
		// The first argument after the program is the label, or "" if there is none.
		std::string what = c.args.size() > 1 ? c.args[1] : "";
		EXPECT_EQ(1, r.status) << what;
		EXPECT_EQ(0u, r.err.find(kBanner)) << what;
		// The message must follow the red error tag. Without one, all the test asks is that
		// something follows the banner.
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
	// Removing dev/uio0 from the hub's root takes the top window away. Each action then exits 1
	// with nothing but the banner.
	ASSERT_EQ(0, std::remove((hub.dir() + "/root/dev/uio0").c_str()));
	for (auto args :
	     std::vector<std::vector<std::string>>{{"-r", "0"}, {"-v2", "-w", "0", "1"}, {"-R", "0"}, {"-m"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(1, r.status) << args[1];
		EXPECT_EQ(kBanner, r.err) << args[1];
		EXPECT_EQ("", r.out) << args[1];
	}
	// No hub at all: no window either.
	auto r = hubtest::run({kBin, "-r", "0"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(kBanner, r.err);
}

// The pulse replaces the whole register: every other transceiver is
// released with it.
TEST(FabricmonCli, TransceiverResetPulse)
{
	Hub hub;
	const struct {
		std::vector<std::string> args;
		const char *n;
		const char *bit;
	} cases[] = {
		{{"-R", "2"}, "2", "0x4"},
		{{"--reset=0"}, "0", "0x1"},
		{{"-R", "36"}, "36", "0x10"},
	};
	for (auto &c : cases) {
		// Every pass starts with all five transceivers held (0x1f) and an empty journal, so only
		// this pass's writes are seen. The pulse writes its single bit and then 0, leaving the
		// register cleared.
		hub.set("top", 0x84, 0x1f);
		hub.clear_journal();
		std::vector<std::string> args = c.args;
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(0, r.status) << c.n;
		EXPECT_EQ(std::string("Resetting ethernet device ") + c.n + "\nDone!\n", r.out);
		EXPECT_EQ(kBanner, r.err);
		EXPECT_EQ(std::vector<std::string>({std::string("top W 0x84 ") + c.bit, "top W 0x84 0x0"}),
			  hub.journal_lines("top W"));
		EXPECT_EQ(0u, hub.get("top", 0x84));
	}
}

TEST(FabricmonCli, TransceiverNumberRefused)
{
	Hub hub;
	// The refused numbers are a negative one, a non-number, an empty word, trailing junk and an
	// overflowing one. Each exits 1 and writes nothing.
	for (const char *n : {"-1", "x", "", "2x", "99999999999"}) {
		auto r = hub.run({kBin, "-R", n});
		EXPECT_EQ(1, r.status) << n;
		EXPECT_NE(std::string::npos, r.err.find("invalid transceiver number")) << n << r.err;
		EXPECT_EQ("", r.out) << n;
	}
	EXPECT_EQ("", hub.journal());
}

// A link whose bus cannot be found or opened ends the monitor with 255
// before any reset is written.
TEST(FabricmonMonitor, MissingLinkBusEndsWith255)
{
	const struct {
		const char *what, *file, *message;
	} cases[] = {
		{"no bus name", "/root/sys/class/i2c-adapter/i2c-18/of_node/bus_name",
		 "Failed to lookup i2c for eth2, ethname: XG2"},
		{"no device", "/root/dev/i2c-18", "Failed top open eth2 at /dev/i2c-18, ethname: XG2"},
	};
	for (auto &c : cases) {
		Hub hub;
		ASSERT_EQ(0, std::remove((hub.dir() + c.file).c_str())) << c.what;
		// Every link before eth2 is opened first. The failure then stops the monitor before
		// "Entering" and before any write.
		auto r = hub.run({kBin, "-m"}, {}, 10);
		EXPECT_EQ(255, r.status) << c.what;
		EXPECT_EQ(1u, hubtest::count(r.err, "\x1b[31m<err> " + std::string(c.message) + "\n\x1b[0m"))
			<< c.what << r.err;
		EXPECT_EQ(1u, hubtest::count(r.err, "[VTRL] Open /dev/i2c-17 for eth1, ethname: XG1...\n"));
		EXPECT_EQ(0u, hubtest::count(r.err, "Entering")) << r.err;
		EXPECT_EQ("", hub.journal()) << c.what;
	}
}

TEST(FabricmonMonitor, CtrlCEndsTheRun)
{
	Hub hub;
	// The register starts at 0 and the journal is emptied, so the only write left is the monitor's
	// own hold at start.
	hub.set("top", 0x84, 0);
	hub.clear_journal();
	hubtest::Background mon({kBin, "-m"}, {{"ZERIN_SIM", hub.dir()}});
	// SIGINT is sent only once the loop has been entered, so the signal lands inside the loop.
	ASSERT_NE(std::string::npos, mon.wait_err("[VTRL] Entering the link monitor loop, Ctrl+C to exit...\n"))
		<< mon.err();
	mon.signal(SIGINT);
	EXPECT_EQ(0, mon.wait_exit(5));
	EXPECT_NE(std::string::npos, mon.err().find("[VTRL] Exited the link monitor loop\n")) << mon.err();
	// No module: the transceivers stay held as the start left them.
	EXPECT_EQ(std::vector<std::string>({"top W 0x84 0x1f"}), hub.journal_lines("top W"));
	EXPECT_EQ(0x1fu, hub.get("top", 0x84));
}

// A link scripted on the hub while the monitor runs: it comes up some
// seconds after the module is found, then flaps.
TEST(FabricmonMonitor, ScriptedLinkComesUpThenFlaps)
{
	Hub hub;
	SfpImage::sr_module().insert(hub, "XG0");
	hub.clear_journal();
	hubtest::Background mon({kBin, "-m"}, {{"ZERIN_SIM", hub.dir()}});
	// Each wait searches from the offset past the previous match. That way the second "Link
	// established" must come after the instability warning instead of matching the first one.
	size_t at = mon.wait_err("SFP Presence Detected on link [XG0], #:0\n", 5);
	ASSERT_NE(std::string::npos, at) << mon.err();
	hub.sim({"xglink", "XG0", "up", "1.5"});
	at = mon.wait_err("Link established on XG0, #:0\n", 5, at);
	ASSERT_NE(std::string::npos, at) << mon.err();
	hub.sim({"xglink", "XG0", "flap"});
	at = mon.wait_err("<warn> Link instability observed on XG0, resetting, #:0\n", 5, at);
	ASSERT_NE(std::string::npos, at) << mon.err();
	ASSERT_NE(std::string::npos, mon.wait_err("Link established on XG0, #:0\n", 5, at)) << mon.err();
	mon.signal(SIGINT);
	EXPECT_EQ(0, mon.wait_exit(5));
	// The flap resets the link, but the module is reported present only once.
	EXPECT_EQ(1u, hubtest::count(mon.err(), "SFP Presence Detected")) << mon.err();
	std::vector<std::string> w = hub.journal_lines("top W");
	// The loop may write more before SIGINT lands, so only the first four writes are compared. The
	// ASSERT keeps that slice in range.
	ASSERT_LE(4u, w.size());
	// Held, released when found, a pass in reset after the flap, released.
	EXPECT_EQ(std::vector<std::string>({"top W 0x84 0x1f", "top W 0x84 0xe", "top W 0x84 0xf", "top W 0x84 0xe"}),
		  std::vector<std::string>(w.begin(), w.begin() + 4));
}

} // namespace
