// cpldtool end to end against a virtual hub: what each option writes (the
// journal), prints and returns.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;

// Path of the built cpldtool binary.
const std::string kBin = hubtest::bin_dir() + "/cpldtool";
// The banner starts stderr on every run.
const std::string kBanner = "[VTRL] " + kBin + " r300\n";
// The firmware line follows the banner only in runs that parse their options and have no -o.
const std::string kFw = "[VTRL] CPLD F/W: 00000300\n";

// Puts the binary in front of the arguments, runs it against the hub, and removes colour from
// stderr.
hubtest::Result run(const Hub &hub, std::vector<std::string> args)
{
	args.insert(args.begin(), kBin);
	auto r = hub.run(args);
	r.err = hubtest::strip_colour(r.err);
	return r;
}

struct Case {
	const char *name;
	std::vector<std::string> args;
	int status;
	// journal is every hub write in order, and err is the stderr text after the banner.
	std::string journal, out, err; // err after the banner
};

// In these rows, with -o only one action runs: -c wins over -s, and -s over -R. Without -o the
// cycle is written before the shed. -t replays the trace and -t-1 prints help. -t-2, -t-3 and -t-4
// write 0xc100, 0xc101 and 0xc102 to 0x9. -T suppresses the write. Invalid options still exit 0,
// while bad values exit 255.
const Case kCases[] = {
	{"OnlyCycleShed", {"-o", "-c", "-s"}, 0, "cpld W 0x9 0xdea2\n", "", "[VTRL] Goodbye!\n"},
	{"CycleThenShed",
	 {"-c", "-s"},
	 0,
	 "cpld W 0x9 0xdea2\ncpld W 0x20 0x1000\n",
	 "",
	 kFw + "[VTRL] Goodbye!\n[VTRL] Shedding Tray Power!\n"},
	{"OnlyShed", {"-o", "-s", "-R"}, 0, "cpld W 0x20 0x1000\n", "", "[VTRL] Shedding Tray Power!\n"},
	{"OnlyReset", {"-o", "-R"}, 0, "cpld W 0x9 0xdead\n", "", "[VTRL] Goodbye!\n"},
	{"TraceReplay", {"-t"}, 0, "", "w0   w1   w2   w3   w4   w5   w6   time [ms]\ntrace buffer empty\n", kFw},
	{"TraceHelp", {"-t-1"}, 0, "", "trace buffer control: -2=clear -3=mark -4=replay\n", kFw},
	{"TraceClear", {"-o", "-t-2"}, 0, "cpld W 0x9 0xc100\n", "", ""},
	{"TraceMark", {"--trace=-3"}, 0, "cpld W 0x9 0xc101\n", "", kFw},
	{"TraceReplayCommand", {"-t-4"}, 0, "cpld W 0x9 0xc102\n", "", kFw},
	{"Write", {"-w", "31", "8000"}, 0, "cpld W 0x31 0x8000\n", "wr: addr=0x31 data=0x8000\n", kFw},
	{"OnlyWriteLongHex",
	 {"-o", "--write=0x2d", "0xBEEF"},
	 0,
	 "cpld W 0x2d 0xbeef\n",
	 "wr: addr=0x2d data=0xbeef\n",
	 ""},
	{"Read", {"-o", "-r", "2"}, 0, "", "rd: addr=0x02 data=0x8fff\n", ""},
	{"TestWithOnlyEnds", {"-o", "-T", "-w", "31", "8000"}, 0, "", "", ""},
	{"Fans", {"-f"}, 0, "", "", "<err> " + kBin + ": option `-f' is invalid\n"},
	{"FansLong", {"--fans"}, 0, "", "", "<err> " + kBin + ": option `-f' is invalid\n"},
	{"PingShortIsNoOption", {"-p"}, 0, "", "", "<err> " + kBin + ": option `-p' is invalid\n"},
	{"PingLong", {"--ping"}, 0, "", "", kFw},
	{"WriteWithoutData",
	 {"-w", "31"},
	 255,
	 "",
	 "",
	 "<err> " + kBin + ": -w 31 needs its DATA word, [0-ffff] hexadecimal\n"},
	{"WriteBadData",
	 {"-w", "31", "-c"},
	 255,
	 "",
	 "",
	 "<err> " + kBin + ": bad data word `-c', [0-ffff] hexadecimal\n"},
	{"WriteWideData",
	 {"-w", "31", "18000"},
	 255,
	 "",
	 "",
	 "<err> " + kBin + ": bad data word `18000', [0-ffff] hexadecimal\n"},
	{"ReadWideAddress",
	 {"-r", "131"},
	 255,
	 "",
	 "",
	 "<err> " + kBin + ": bad register address `131', [0-ff] hexadecimal\n"},
	{"ReadWithoutAddress", {"-r"}, 255, "", "", "<err> " + kBin + ": option `-r' needs its value\n"},
	{"BareVerbose",
	 {"-v", "2", "-c"},
	 255,
	 "",
	 "",
	 "<err> " + kBin + ": -v needs its level attached (-v2, --verbose=2), [0-4]\n"},
	{"VerboseOutOfRange", {"-v5"}, 255, "", "", "<err> unknown verbosity level requeted(5), [0-4]\n"},
	{"BadEnviron", {"-ex"}, 255, "", "", "<err> " + kBin + ": bad value `x' for -e, a decimal number\n"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Cpldtool : public testing::TestWithParam<Case> {};

TEST_P(Cpldtool, WritesPrintsAndReturns)
{
	const Case &c = GetParam();
	Hub hub;
	auto r = run(hub, c.args);
	EXPECT_EQ(c.status, r.status);
	EXPECT_EQ(c.journal, hub.journal());
	// An invalid option prints a usage block that begins with a row of 80 '=' signs; other rows
	// must match stdout exactly.
	if (c.err.find("is invalid") != std::string::npos)
		EXPECT_EQ(0u, r.out.find(std::string(80, '=') + "\nusage: "));
	else
		EXPECT_EQ(c.out, r.out);
	EXPECT_EQ(kBanner + c.err, r.err);
}

// Each instance is named after its row, so a failure shows which case it was.
INSTANTIATE_TEST_SUITE_P(Cases, Cpldtool, testing::ValuesIn(kCases),
			 [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Registers 0x00-0x7f are written as two bytes each, low byte first, in 256 bytes. 0x1234 becomes
// 34 12, and 0x7f sits at offset 254. The file's old 1000 bytes are truncated away.
TEST(CpldtoolDump, FileHoldsTheFirst128RegistersLittleEndian)
{
	Hub hub;
	hub.set("cpld", 0x00, 0x1234);
	hub.set("cpld", 0x7f, 0xabcd);
	hub.set("cpld", 0x80, 0x5555); // past the dump
	std::string path = hub.dir() + "/regs.bin";
	hubtest::write_file(path, std::string(1000, 'x')); // truncated
	auto r = run(hub, {"-d", path});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(kBanner + kFw + "[VTRL] Register dump written to " + path + ". \n", r.err);
	std::string bin = hubtest::read_file(path);
	ASSERT_EQ(256u, bin.size());
	EXPECT_EQ("\x34\x12", bin.substr(0, 2));
	// Register 0x02 holds 0x8fff by default, so its bytes at offset 4 are ff 8f.
	EXPECT_EQ("\xff\x8f", bin.substr(4, 2)); // PG_STAT
	EXPECT_EQ("\xcd\xab", bin.substr(254, 2));
	EXPECT_EQ("", hub.journal());
}

TEST(CpldtoolDump, ScreenShowsSixteenLinesOfEight)
{
	Hub hub;
	hub.set("cpld", 0x08, 0x00a5);
	auto r = run(hub, {"-o", "--regdump"});
	EXPECT_EQ(0, r.status);
	std::vector<std::string> lines;
	for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
		lines.push_back(r.out.substr(at, nl - at));
	ASSERT_EQ(16u, lines.size());
	char head[16];
	for (unsigned i = 0; i < 16; i++) {
		snprintf(head, sizeof(head), "%.8x  ", i * 8);
		EXPECT_EQ(0u, lines[i].find(head)) << lines[i];
		// Each line is a 10-character address column ("%.8x" and two blanks), then eight
		// 5-character words, then one more character: 50 in all.
		EXPECT_EQ(9u + 8 * 5 + 1, lines[i].size()) << lines[i];
	}
	EXPECT_EQ("00000008  00a5 ", lines[1].substr(0, 15));
	// By default registers 0x02 and 0x03 hold 0x8fff and 0x0fff.
	EXPECT_EQ("00000000  0000 0000 8fff 0fff", lines[0].substr(0, 29));
}

TEST(CpldtoolDump, AFileThatCannotBeOpenedEndsWithMinusOne)
{
	Hub hub;
	auto r = run(hub, {"-d", hub.dir() + "/no/such/dir/regs.bin"});
	// A dump file that cannot be opened ends the run with exit status 255.
	EXPECT_EQ(255, r.status);
	EXPECT_NE(std::string::npos, r.err.find("<err> Failed to open file " + hub.dir() +
						"/no/such/dir/regs.bin for writing: No such file"));
}

TEST(CpldtoolDump, FailedReadsAreSaidAndTheOnlyStatusIsTheLastRead)
{
	Hub hub;
	hub.sim({"line", "cpld_noanswer", "1"});
	auto r = run(hub, {"-o", "-d", hub.dir() + "/regs.bin"});
	// All 128 reads fail and are logged, yet the file is still 256 bytes. The exit status 251 is
	// -5 taken modulo 256.
	EXPECT_EQ(256 - 5, r.status);
	EXPECT_EQ(128u, hubtest::count(r.err, "<err> reg access@"));
	EXPECT_EQ(256u, hubtest::read_file(hub.dir() + "/regs.bin").size());
}

TEST(CpldtoolMonitors, ClearAllAndShowOne)
{
	Hub hub;
	// -l-2 clears faults on seven monitors, one I2C write each, and -l3 shows only CHAIN 2's
	// LTC4260.
	auto r = run(hub, {"-o", "-l-2"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(7u, hubtest::count(r.err, "clear faults for "));
	EXPECT_EQ(7u, hub.journal_lines("i2c-").size());
	r = run(hub, {"-o", "-l3"});
	EXPECT_EQ(0, r.status);
	EXPECT_NE(std::string::npos, r.err.find("CHAIN 2 LTC4260"));
	EXPECT_EQ(std::string::npos, r.err.find("CHAIN 1 LTC4260"));
}

TEST(Cpldtool, PaddedLongNamesAreReachedUnpadded)
{
	Hub hub;
	// Long options are matched without their padding.
	EXPECT_NE(std::string::npos, run(hub, {"-o", "--dump"}).out.find("CPLD registers 0x00-0x3f:"));
	EXPECT_EQ("trace buffer control: -2=clear -3=mark -4=replay\n", run(hub, {"-o", "--trace=-1"}).out);
	EXPECT_EQ(0, run(hub, {"-o", "--test", "-w", "31", "1"}).status);
	EXPECT_EQ("", hub.journal());
}

TEST(Cpldtool, SettingsAsDebugLines)
{
	Hub hub;
	// At -v1 the parsed settings are printed as <dbg> lines before any action.
	auto r = run(hub, {"-v1", "-o", "-w", "31", "8000"});
	EXPECT_EQ(0, r.status);
	EXPECT_NE(std::string::npos,
		  r.err.find("<dbg> reg_wr      = 1\n<dbg> reg_rd      = 0\n<dbg> only        = 1\n"));
	EXPECT_NE(std::string::npos, r.err.find("<dbg> addr        = 0x00000031\n<dbg> data        = 0x8000\n<dbg> "
						"target_file = (null)    \n"));
}

TEST(Cpldtool, ACpldThatDoesNotAnswer)
{
	Hub hub;
	hub.sim({"line", "cpld_noanswer", "1"});
	// Without -o the first CPLD check fails, so the run exits 255 before any write.
	auto r = run(hub, {"-c"});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ(0u, r.err.find(kBanner + "<err> hub_04/cpldtool+")) << r.err;
	EXPECT_EQ("", hub.journal());
	// With -o there is no test: the write's status.
	r = run(hub, {"-o", "-c"});
	EXPECT_EQ(256 - 5, r.status);
}

TEST(CpldtoolBypass, CyclesWithTheAtxBypassAndWaits)
{
	Hub hub;
	// With a power delay of 5, the -b cycle must wait until tray and SoM are both back up.
	hub.sim({"power", "delay", "5"});
	auto r = run(hub, {"-b"});
	EXPECT_EQ(0, r.status);
	// The bypass sequence: write 0xdea0 to 0x9, set 0x31 to 0x8000, then write 0xdea1 to 0x9.
	EXPECT_EQ("cpld W 0x9 0xdea0\ncpld W 0x31 0x8000\ncpld W 0x9 0xdea1\n", hub.journal());
	EXPECT_EQ("up", hub.field({"power"}, "tray"));
	EXPECT_EQ("up", hub.field({"power"}, "som"));
}

TEST(CpldtoolBypass, ATrayThatDoesNotGoDownEndsWithMinusOne)
{
	// A tray stuck up stops after the single power-off write. A SoM that never comes up still gets
	// all three writes, then the run fails with 255.
	for (const char *stuck : {"tray-down", "som-up"}) {
		Hub hub;
		hub.sim({"power", "fail", stuck});
		auto r = run(hub, {"-b"});
		EXPECT_EQ(255, r.status) << stuck;
		EXPECT_NE(std::string::npos, r.err.find("<err> hub_04/cpldtool+")) << r.err;
		// Down: nothing after the power-off; up: the bypass and power-on.
		EXPECT_EQ(std::string(stuck) == "tray-down" ? 1u : 3u, hub.journal_lines("cpld W").size()) << stuck;
	}
}

} // namespace
