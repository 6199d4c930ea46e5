// cycletest: the tray test and the SOM loop in-process with time scaled
// down (a second is 2 ms), the SOM loop end to end with the shipped JTAG
// check, started where it finds it.
#include <gtest/gtest.h>
#include <time.h>

#include "common/console.h"
#include "common/reg_access.h"
#include "hub_04/cycletest/cycletest.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

// Stands in for the program's sleep. A wait of a second or more is scaled to 2 ms per whole
// second, with the remainder dropped: 1500 ms gives 1 × 2000 = 2000 µs, so 2 ms. A wait under a
// second is slept in full, so 999 ms stays 999000 µs.
void fast_sleep(unsigned ms)
{
	// Seconds become 2 ms, milliseconds stay: the virtual hub's delay is real.
	unsigned us = ms >= 1000 ? ms / 1000 * 2000 : ms * 1000;
	struct timespec ts = {0, (long)us * 1000};
	nanosleep(&ts, nullptr);
}

int jtag_found(const char *) { return 0; }
int jtag_missing(const char *) { return 1 << 8; }

// Each test gets a fresh virtual hub from HubTest and a silent console. Register access is opened
// in SetUp and closed in TearDown, so the functions under test can reach the hub in-process.
class Cycle : public inproc::HubTest {
protected:
	void SetUp() override
	{
		HubTest::SetUp();
		con_set_verbosity(0);
		// A fatal failure here skips the test body, but gtest still calls TearDown, which runs
		// reg_access_cleanup.
		ASSERT_EQ(0, reg_access_init());
	}
	void TearDown() override { reg_access_cleanup(); }
	struct Out {
		int ret;
		std::string out, err;
	};
	// Runs fn with stdout and stderr captured, and keeps its return value from inside the capture.
	// Colour codes are stripped from stderr only, so expectations compare plain tags such as
	// "<warn> ".
	Out run(const std::function<int()> &fn)
	{
		Out o;
		auto c = hubtest::capture([&] { o.ret = fn(); });
		o.out = c.out;
		o.err = hubtest::strip_colour(c.err);
		return o;
	}
};

TEST_F(Cycle, TrayTestOnAHealthyTray)
{
	auto r = run([] { return power_cycle_test(30, {fast_sleep, jtag_found, 0}); });
	EXPECT_EQ(0, r.ret);
	EXPECT_EQ("testing coms\nturning off\nchecking for poweroff\nfirst inspection\npassed\n"
		  "Time taken to power: 0\nEND OF TEST\n",
		  r.out);
	EXPECT_EQ("[VTRL] power_cycle_test: turning power off\n[VTRL] power_cycle_test: powered off ok\n"
		  "[VTRL] power_cycle_test: turning power on\n[VTRL] power_cycle_test: powered on ok\n",
		  r.err);
	// Only two CPLD writes reach the journal, both to register 0x9, in the same order as the off
	// and on steps on stderr.
	EXPECT_EQ("cpld W 0x9 0xdea0\ncpld W 0x9 0xdea1\n", hub().journal());
}

TEST_F(Cycle, TrayTestReportsFaultsAndStillPasses)
{
	// Chain 6 requested but neither present nor good after power-up.
	hub().set("cpld", 0x03, 0x07ff);
	auto r = run([] { return power_cycle_test(30, {fast_sleep, jtag_found, 0}); });
	EXPECT_EQ(0, r.ret);
	// pres=7ff is the value set in register 0x03 above. The test still returns 0, but "powered on
	// ok" is absent.
	EXPECT_NE(std::string::npos, r.err.find("<warn> req fault: req=fff pres=7ff\n"));
	EXPECT_EQ(std::string::npos, r.err.find("powered on ok"));
	// The power report follows the warning.
	EXPECT_NE(std::string::npos, r.out.find("SEQ_STAT  : 0x8fff seq_up_done"));
}

TEST_F(Cycle, TrayTestFailsWhenTheTrayNeverGoesDownOrUp)
{
	// Each pass resets shared() before it arms its own stuck point.
	for (const char *stuck : {"tray-down", "tray-up"}) {
		shared().reset();
		hub().sim({"power", "fail", stuck});
		auto r = run([] { return power_cycle_test(3, {fast_sleep, jtag_found, 0}); });
		// Either stuck point gives -1, with an error tagged with the cycletest source and the
		// function name.
		EXPECT_EQ(-1, r.ret) << stuck;
		EXPECT_NE(std::string::npos, r.err.find("<err> hub_04/cycletest+")) << r.err;
		EXPECT_NE(std::string::npos, r.err.find(" in power_cycle_test\n")) << r.err;
		// "first inspection" shows on stdout only when the tray did go down and got stuck on the
		// way up, which tells how far the test got.
		EXPECT_EQ(std::string(stuck) == "tray-up", r.out.find("first inspection") != std::string::npos);
		EXPECT_EQ(std::string::npos, r.out.find("passed"));
	}
}

TEST_F(Cycle, TrayTestWithoutTheCpld)
{
	hub().sim({"line", "cpld_noanswer", "1"});
	auto r = run([] { return power_cycle_test(3, {fast_sleep, jtag_found, 0}); });
	// With the CPLD silent, the test stops after "testing coms" and writes nothing, so the journal
	// stays empty.
	EXPECT_EQ(-1, r.ret);
	EXPECT_EQ("testing coms\n", r.out);
	EXPECT_NE(std::string::npos, r.err.find(" in power_cycle_test\n"));
	EXPECT_EQ("", hub().journal());
}

TEST_F(Cycle, SomLoopHealthyCountsEveryCycle)
{
	// No delay: the CPLD answers right after its firmware reset.
	hub().sim({"power", "delay", "0"});
	// The last field is the number of cycles run here: the reports count up to 2/2, and they read
	// 0/2 and 0/1 in the tests below with 2 and 1.
	auto r = run([] { return power_cycle_som(50, false, {fast_sleep, jtag_found, 2}); });
	EXPECT_EQ(0, r.ret);
	EXPECT_EQ("comm_fault: 1/1 (100.00%)\nstat_up   : 1/1 (100.00%)\njtag_up   : 1/1 (100.00%)\n"
		  "stat_dn   : 1/1 (100.00%)\n"
		  "comm_fault: 2/2 (100.00%)\nstat_up   : 2/2 (100.00%)\njtag_up   : 2/2 (100.00%)\n"
		  "stat_dn   : 2/2 (100.00%)\n",
		  r.out);
	// Reset, SOM off, SOM test and a mark; then per cycle a mark and on, a
	// mark and off.
	std::string cycle = "cpld W 0x9 0xc101\ncpld W 0x10 0x1\ncpld W 0x9 0xc101\ncpld W 0x10 0x0\n";
	// The journal is compared from the first 0xdead write onwards. If that write is missing, find
	// gives npos, substr throws std::out_of_range and the test fails.
	EXPECT_EQ("cpld W 0x9 0xdead\ncpld W 0x10 0x0\ncpld W 0x9 0xdea3\ncpld W 0x9 0xc101\n" + cycle + cycle,
		  hub().journal().substr(hub().journal().find("cpld W 0x9 0xdead")));
}

TEST_F(Cycle, SomLoopCountsFailuresAndGoesOnWithoutStop)
{
	// With both SOM steps failing and the JTAG check missing, every cycle counts three failures.
	// The loop still runs both cycles and returns 0.
	hub().sim({"power", "fail", "som-up", "som-down"});
	auto r = run([] { return power_cycle_som(20, false, {fast_sleep, jtag_missing, 2}); });
	EXPECT_EQ(0, r.ret);
	EXPECT_NE(std::string::npos, r.out.find("stat_up   : 0/2 (0.00%)\njtag_up   : 0/2 (0.00%)\n"
						"stat_dn   : 0/2 (0.00%)\n"));
	EXPECT_EQ(2u, hubtest::count(r.err, "<warn> failed to start SOM\n"));
	EXPECT_EQ(2u, hubtest::count(r.err, "<warn> failed to detect SOM JTAG\n"));
	EXPECT_EQ(2u, hubtest::count(r.err, "<warn> failed to stop SOM\n"));
}

TEST_F(Cycle, SomLoopASilentCpldIsACommFault)
{
	hub().sim({"line", "cpld_noanswer", "1"});
	auto r = run([] { return power_cycle_som(5, false, {fast_sleep, jtag_found, 1}); });
	EXPECT_EQ(0, r.ret);
	// A silent CPLD fails the register-access test, so comm_fault counts 0/1 and the read of @10
	// fails, yet the return is 0.
	EXPECT_NE(std::string::npos, r.out.find("comm_fault: 0/1 (0.00%)\n"));
	EXPECT_NE(std::string::npos, r.err.find("<warn> failed reg access test\n"));
	EXPECT_NE(std::string::npos, r.err.find("<err> failed to read @10\n"));
}

// End to end from the programs' directory, where ../lev/vtrl-test/ holds
// the shipped check.
hubtest::Result in_bin(const hubtest::Hub &hub, const std::string &args)
{
	// The run goes through /bin/sh so that the cd happens first. bin_dir is single-quoted, while
	// args is pasted unquoted so the shell splits "-S 500" into two words. exec makes the shell's
	// status the program's own.
	return hub.run({"/bin/sh", "-c", "cd '" + hubtest::bin_dir() + "' && exec ./cycletest " + args});
}

TEST(CycletestCli, StopsOnASomThatNeverComesUp)
{
	hubtest::Hub hub;
	hub.sim({"power", "fail", "som-up"});
	auto r = in_bin(hub, "-S 500");
	// 255 is how an exit of -1 appears to the shell, since only the low 8 bits of the status
	// survive.
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("comm_fault: 1/1 (100.00%)\nstat_up   : 0/1 (0.00%)\njtag_up   : 0/1 (0.00%)\n"
		  "stat_dn   : 1/1 (100.00%)\n",
		  r.out);
	std::string err = hubtest::strip_colour(r.err);
	EXPECT_NE(std::string::npos, err.find("[VTRL] power_cycle_som(500)\n"));
	EXPECT_NE(std::string::npos, err.find("<warn> failed to start SOM\n"));
	EXPECT_NE(std::string::npos, err.find("zerin4_som_jtag: SOM not powered"));
	// stat_dn still counts 1/1: the SOM is stopped before the run ends on the first failure.
	EXPECT_NE(std::string::npos, err.find("<err> at least one failure occurred, stopping\n"));
}

TEST(CycletestCli, TheShippedCheckFindsAPoweredSom)
{
	hubtest::Hub hub;
	std::string script = hubtest::bin_dir() + "/../lev/vtrl-test/zerin4_som_jtag.py";
	auto r = hub.run({script});
	// The script answers 0 for powered, 1 for not powered, and 2 when it cannot tell.
	EXPECT_EQ(1, r.status) << r.err; // a fresh hub's SOM_STAT has no up_done
	hub.set("cpld", 0x10, 0x8fff);
	r = hub.run({script});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("zerin4_som_jtag: SOM powered (SOM_STAT 0x8fff)\n", r.err);
	// On a board without a probe it says it cannot tell.
	r = hubtest::run({script}, {{"PATH", "/usr/bin:/bin"}});
	EXPECT_EQ(2, r.status);
	EXPECT_NE(std::string::npos, r.err.find("cannot check the SOM's JTAG chain"));
}

// One command line: its arguments, the expected exit status, and what stderr must hold right after
// the banner.
struct Refusal {
	std::vector<std::string> args;
	int status;
	std::string err;
};

TEST(CycletestCli, OptionsInOrder)
{
	hubtest::Hub hub;
	const std::string bin = hubtest::bin_dir() + "/cycletest";
	const Refusal cases[] = {
		{{}, 0, ""},
		{{"-p", "0"}, 255, "<err> " + bin + ": -p needs a poll count of at least 1, not `0'\n"},
		{{"-s", "0"}, 255, "<err> " + bin + ": -s needs a wait in ms of at least 1, not `0'\n"},
		{{"-S", "x"}, 255, "<err> " + bin + ": -S needs a wait in ms of at least 1, not `x'\n"},
		{{"--verbose"}, 255, "<err> " + bin + ": option `-v' needs its value\n"},
		{{"-p"}, 255, "<err> " + bin + ": option `-p' needs its value\n"},
		{{"--verbose", "x"}, 255, "<err> " + bin + ": -v needs a verbosity level, [0-4]\n"},
		// The long form takes its level as the next word, as -v does.
		{{"--verbose", "7", "-V"}, 0, "<warn> unknown verbosity level requeted(7), [0-4]\n"},
		{{"-x"}, 1, "<err> " + bin + ": option `-x' is invalid\n"},
		// Only warned, and kept: the test then runs at level 7.
		{{"-v", "7", "-V"}, 0, "<warn> unknown verbosity level requeted(7), [0-4]\n"},
	};
	for (const Refusal &c : cases) {
		std::vector<std::string> argv = {bin};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		auto r = hub.run(argv);
		EXPECT_EQ(c.status, r.status) << argv.size();
		std::string err = hubtest::strip_colour(r.err);
		// find returning 0 means stderr starts with the banner followed by the expected text.
		// Anything may come after it.
		EXPECT_EQ(0u, err.find("[VTRL] " + bin + " r300\n" + c.err)) << err;
	}
	// No case, not even the ones that exit 0, writes to the CPLD.
	EXPECT_EQ("", hub.journal());
	// -h comes ahead of a bad "-p 0": usage is printed with status 0, so the later option is never
	// refused.
	auto r = hub.run({bin, "-h", "-p", "0"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(std::string(80, '=') + "\nusage: " + bin + " [options]\n  options:\n" +
			  "    -h, --help            : show this help dialog\n"
			  "    -p, --power <time>    : power cycle with timeout [ms]\n"
			  "    -s, --som   <time>    : power cycle som with timeout [ms]\n"
			  "        --version         : show version info\n" +
			  std::string(80, '=') + "\n",
		  r.out);
}

TEST(CycletestCli, NoCpldAtStart)
{
	hubtest::Hub hub;
	hub.sim({"line", "cpld_noanswer", "1"});
	auto r = hub.run({"cycletest", "-p", "3"});
	// Without a CPLD at start, the program exits with 255 from main and writes nothing to stdout.
	EXPECT_EQ(255, r.status);
	EXPECT_NE(std::string::npos, hubtest::strip_colour(r.err).find("<err> hub_04/cycletest+"));
	EXPECT_NE(std::string::npos, r.err.find(" in main\n"));
	EXPECT_EQ("", r.out);
}

} // namespace
