// presencectl end to end: the presence line, the overrides as the library
// writes them, the direction taken from the last argument, refusals.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

const std::string kBin = hubtest::bin_dir() + "/presencectl";
// Every run first writes this banner to stderr, so each expected stderr below starts with it.
const std::string kBanner = "[VTRL] " + kBin + " rUNKNOWN\n";
const std::string kRule(80, '=');

// The information prefix that remains once colours are stripped.
std::string info(const std::string &t) { return "[VTRL] " + t + "\n"; }

// PRES as a program reads it, overrides applied.
std::string presence(const Hub &hub) { return hub.run({kBin}).out; }

TEST(Presencectl, NoArgumentsPrintsOnlyTheBannerAndPresence)
{
	Hub hub;
	auto r = hub.run({kBin});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner, r.err);
	EXPECT_EQ("presence: 0fff\n", r.out); // every domain present
	// The printed presence follows CPLD register 0x03 directly. Reading it journals no writes.
	hub.set("cpld", 0x03, 0x0840);
	EXPECT_EQ("presence: 0840\n", presence(hub));
	EXPECT_EQ("", hub.journal());
}

TEST(Presencectl, APresenceThatCannotBeReadIsAnError)
{
	Hub hub;
	// With the CPLD not answering, reading register 3 fails. Nothing goes to stdout and the exit
	// status is non-zero.
	hub.sim({"line", "cpld_noanswer", "1"});
	auto r = hub.run({kBin});
	EXPECT_NE(0, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ(kBanner + "<err> failed to read @03\n", hubtest::strip_colour(r.err));
}

// One override run. mask_before and on_before seed the simulator's override lines. journal is the
// expected CPLD writes: first the on bits to 0x6 (skipped by a reset), then the mask to 0x5.
struct Case {
	const char *name;
	std::vector<std::string> args;
	uint32_t mask_before, on_before; // overrides already set
	std::string said;		 // the information line
	std::string journal;
	uint32_t mask_after, on_after;
	std::string presence; // with PRES detecting chain 6 (0x0800)
};

// In these cases the printed presence is (PRES & ~mask) | (on & mask), plus 0x8000 whenever the
// mask is non-zero. For example, with PRES 0x0800, mask 0x840 and on 0x800: 0 | 0x800 | 0x8000 =
// 8800. A reset that leaves the mask 0 prints the bare PRES 0800.
const Case kCases[] = {
	{"MaskOn",
	 {"-m", "40", "on"},
	 0,
	 0,
	 "presence override for 0040 on",
	 "cpld W 0x6 0x40\ncpld W 0x5 0x40\n",
	 0x40,
	 0x40,
	 "presence: 8840\n"},
	{"LongMaskOn",
	 {"--mask=40", "on"},
	 0,
	 0,
	 "presence override for 0040 on",
	 "cpld W 0x6 0x40\ncpld W 0x5 0x40\n",
	 0x40,
	 0x40,
	 "presence: 8840\n"},
	// The mask is the last argument: not "on", so off.
	{"MaskLastIsOff",
	 {"-m", "800"},
	 0,
	 0,
	 "presence override for 0800 off",
	 "cpld W 0x6 0x0\ncpld W 0x5 0x800\n",
	 0x800,
	 0,
	 "presence: 8000\n"},
	{"OnlineCountsAsOn",
	 {"-m", "40", "online"},
	 0,
	 0,
	 "presence override for 0040 on",
	 "cpld W 0x6 0x40\ncpld W 0x5 0x40\n",
	 0x40,
	 0x40,
	 "presence: 8840\n"},
	{"OffKeepsOtherOverrides",
	 {"-m", "40", "off"},
	 0x800,
	 0x800,
	 "presence override for 0040 off",
	 "cpld W 0x6 0x800\ncpld W 0x5 0x840\n",
	 0x840,
	 0x800,
	 "presence: 8800\n"},
	{"ResetAll",
	 {"-r"},
	 0x840,
	 0x40,
	 "resetting presence override for all devices",
	 "cpld W 0x5 0x0\n",
	 0,
	 0x40,
	 "presence: 0800\n"},
	{"ResetChain6",
	 {"-r", "-m", "800"},
	 0x840,
	 0x40,
	 "resetting presence override for 0800",
	 "cpld W 0x5 0x40\n",
	 0x40,
	 0x40,
	 "presence: 8840\n"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PresenceOverride : public testing::TestWithParam<Case> {};

TEST_P(PresenceOverride, SetsOrClearsAndPassesTheStatus)
{
	const Case &c = GetParam();
	Hub hub;
	// PRES detects only chain 6, so each case's presence shows both the detected bit and the
	// forced bits.
	hub.set("cpld", 0x03, 0x0800);
	hub.sim({"line", "pres_force_mask", std::to_string(c.mask_before)});
	hub.sim({"line", "pres_force_on", std::to_string(c.on_before)});
	std::vector<std::string> argv = {kBin};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	auto r = hub.run(argv);
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("", r.out);
	// Without -q, stderr holds the banner, the CPLD firmware line and then the action taken, in
	// that order.
	EXPECT_EQ(kBanner + info("CPLD F/W: 00000300") + info(c.said), hubtest::strip_colour(r.err));
	EXPECT_EQ(c.journal, hub.journal());
	// Reads the simulator's stored override lines back as hexadecimal, checking the resulting
	// state and not only the writes.
	EXPECT_EQ(c.mask_after, std::stoul(hub.hubsim({"line", "pres_force_mask"}).out, nullptr, 16));
	EXPECT_EQ(c.on_after, std::stoul(hub.hubsim({"line", "pres_force_on"}).out, nullptr, 16));
	EXPECT_EQ(c.presence, presence(hub));
}

INSTANTIATE_TEST_SUITE_P(Cases, PresenceOverride, testing::ValuesIn(kCases),
			 [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(Presencectl, VerbosityDirtyFirmwareAndQuiet)
{
	Hub hub;
	// With the top bit of the firmware word set, the firmware prints as its low bits with "-dirty"
	// as a warning. That warning still shows under -q, which drops the information lines.
	hub.sim({"line", "cpld_fw", "0x80000123"});
	// -v1 adds debug lines for the parsed mask and the reset flag before the firmware line.
	auto r = hub.run({kBin, "-v1", "-m", "40", "on"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner + "<dbg> mask=0040\n<dbg> reset=0\n<warn> CPLD F/W: 00000123-dirty\n" +
			  info("presence override for 0040 on"),
		  hubtest::strip_colour(r.err));
	r = hub.run({kBin, "-q", "-r"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner + "<warn> CPLD F/W: 00000123-dirty\n", hubtest::strip_colour(r.err));
}

TEST(Presencectl, TheLibrarysFailureIsTheExitStatus)
{
	Hub hub;
	hub.sim({"power", "silent", "60000"});
	// With the power model silent, the library's -EIO becomes the exit status modulo 256, which is
	// 251. No write reaches the journal.
	auto r = hub.run({kBin, "-m", "40", "on"});
	EXPECT_EQ(256 - 5, r.status); // -EIO
	EXPECT_EQ("", hub.journal());
}

TEST(Presencectl, NoLibraryIsTheSourceLocationError)
{
	// Run without a virtual hub, the tool reports a source-location error naming
	// hub_04/presencectl and main, and exits with 255.
	auto r = hubtest::run({kBin, "-m", "40", "on"});
	EXPECT_EQ(255, r.status);
	std::string err = hubtest::strip_colour(r.err);
	EXPECT_EQ(0u, err.find(kBanner + "<err> hub_04/presencectl+")) << err;
	EXPECT_NE(std::string::npos, err.find(" in main\n")) << err;
}

TEST(Presencectl, HelpText)
{
	auto r = hubtest::run({kBin, "-h"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner, r.err);
	// The help goes to stdout, split by 80-character rules, while only the banner goes to stderr.
	EXPECT_EQ(kRule + "\nusage: " + kBin + " [options] [on/off]\n  options:\n" +
			  "    -h, --help            : show this help dialog\n"
			  "    -v, --verbose         : enables debug prints\n"
			  "    -q, --quiet           : prints only on failure\n"
			  "        --version         : show version info\n" +
			  kRule + "\n" +
			  "    -m, --mask            : which device(s) to hotplug\n"
			  "    -r, --reset           : reset device(s) overrides\n" +
			  kRule + "\n",
		  r.out);
}

TEST(Presencectl, VersionLinesSayNotGenerated)
{
	auto r = hubtest::run({kBin, "--version"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner + "[VTRL] \n" + kBin + " rUNKNOWN\n" + "[VTRL] Working Copy Rev: not generated \n" +
			  "[VTRL] Last Changed Rev: not generated \n" + "[VTRL] Last Changed    : not generated \n",
		  r.err);
}

// err is the expected stderr after the banner, with colours stripped. Only the invalid option ends
// with status 0, and it is also the only one that prints the usage.
struct Refusal {
	const char *name;
	std::vector<std::string> args;
	int status;
	std::string err; // after the banner, colours removed
};

// A mask must be hexadecimal within 0 to ffff: "4g" is not hexadecimal, and "10040" is above 16
// bits. -v takes its level attached, so "-v 2" is refused, and 5 is above the range 0 to 4.
const Refusal kRefusals[] = {
	{"BadMask", {"-m", "4g", "on"}, 255, "<err> " + kBin + ": bad mask `4g', [0-ffff] hexadecimal\n"},
	{"WideMask", {"-m", "10040", "on"}, 255, "<err> " + kBin + ": bad mask `10040', [0-ffff] hexadecimal\n"},
	{"BareVerbose",
	 {"-v", "2", "-m", "40"},
	 255,
	 "<err> " + kBin + ": -v needs its level attached (-v2, --verbose=2), [0-4]\n"},
	{"VerboseTooHigh", {"-v5", "-m", "40"}, 255, "<err> unknown verbosity level requeted(5), [0-4]\n"},
	{"UnknownOption", {"-x"}, 0, "<err> " + kBin + ": option `-x' is invalid\n"},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class PresencectlRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(PresencectlRefuses, WithAClearErrorAndTouchesNothing)
{
	const Refusal &c = GetParam();
	Hub hub;
	std::vector<std::string> argv = {kBin};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	auto r = hub.run(argv);
	EXPECT_EQ(c.status, r.status);
	EXPECT_EQ(kBanner + c.err, hubtest::strip_colour(r.err));
	// Only the invalid option shows the usage.
	EXPECT_EQ(c.status == 0, r.out.find("usage: ") != std::string::npos);
	EXPECT_EQ("", hub.journal());
	// The stored mask is still zero, so no override was kept by a refused run.
	EXPECT_EQ("0x00000000\n", hub.hubsim({"line", "pres_force_mask"}).out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresencectlRefuses, testing::ValuesIn(kRefusals),
			 [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

} // namespace
