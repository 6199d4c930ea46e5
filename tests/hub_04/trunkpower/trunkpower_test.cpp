// trunkpower: the census, broadcasts and power-off in-process with pauses of
// the test's; the command line, on, status and reboot end to end.
#include <gtest/gtest.h>

#include "hub_04/trunkpower/trunkpower.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::Hub;

// The built binary, run as a child process through `Hub::run` for the end-to-end tests.
const std::string kBin = hubtest::bin_dir() + "/trunkpower";
const std::string kUsage = "version: 1.00\nusage: trunkpower off/on/reboot/status valid-chain-number[1-6]\n";

// Total of the pauses requested through `count_pause`; `run()` resets it, and `count_pause` counts
// the time instead of sleeping.
unsigned paused_ms;
void count_pause(unsigned ms) { paused_ms += ms; }

std::string repeat(const std::string &s, int n)
{
	std::string r;
	while (n--)
		r += s;
	return r;
}

std::string info(const std::string &t) { return "[VTRL] " + t + "\n"; }

// Expected census stderr: one debug line per node 1 to 8, a did-not-respond line for each node
// above `answering`, then the count; `census_err(8)` has no misses.
std::string census_err(int answering)
{
	std::string e;
	for (int i = 1; i <= 8; i++) {
		e += "<dbg> vesk index: " + std::to_string(i) + "\n";
		if (i > answering)
			e += info("Node " + std::to_string(i) + " did not respond.");
	}
	return e + info(std::to_string(answering) + " nodes responded.");
}

class Trunk : public inproc::HubTest {
protected:
	struct Run {
		int ret;
		std::string out, err;
	};
	// Parses argv as the command line would, then runs with `count_pause`, so the power-off wait
	// is counted, not slept; stderr loses its colour codes.
	Run run(const char *action, unsigned chain)
	{
		trunkpower_options o;
		int status = 0;
		Run r;
		paused_ms = 0;
		std::vector<std::string> args = {"trunkpower", action, std::to_string(chain)};
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(&a[0]);
		auto c = hubtest::capture([&] {
			EXPECT_TRUE(trunkpower_parse(3, argv.data(), &o, &status));
			r.ret = trunkpower_run(o, count_pause);
		});
		r.out = c.out;
		r.err = hubtest::strip_colour(c.err);
		return r;
	}
};

TEST_F(Trunk, OffOnChain6PingsBroadcastsWaitsAndDropsThePresence)
{
	hub().sim({"nodes", "6", "2"});
	auto r = run("off", 6);
	EXPECT_EQ(0, r.ret);
	// 2048 is 0x800, bit 11. The chain mask is bit 5+n: chain 1 gives 64, chain 2 gives 128.
	EXPECT_EQ("version: 1.00\n2048\nreturn: 0\n", r.out);
	EXPECT_EQ(census_err(8) + info("Sending Poweroff broadcast") +
			  info("Giving veskes chance to poweroff safely...") +
			  info("Writing CPLD chain presence bit...") + info("(Turning Chain power off)"),
		  r.err);
	// Ping bit 29, power-off bit 13, then the override of mask 0x800.
	EXPECT_EQ(repeat("top W 0xa0 0x20000000\n", 8) + "top W 0xa0 0x2000\n" + "cpld W 0x6 0x0\ncpld W 0x5 0x800\n",
		  hub().journal());
	// All eight nodes answer at once, so the only pause is the 5000 ms wait before the override.
	EXPECT_EQ(5000u, paused_ms);
	// The tray is up: chain 6 loses its request and its power good.
	EXPECT_EQ(0x87ffu, hub().get("cpld", 0x20));
	EXPECT_EQ(0x87ffu, hub().get("cpld", 0x02));
}

TEST_F(Trunk, EightSilentNodesAreReportedBeforeTheBroadcast)
{
	auto r = run("reboot", 1);
	EXPECT_EQ(0, r.ret);
	EXPECT_EQ("version: 1.00\n", r.out);
	EXPECT_EQ(census_err(0) + info("Sending Reboot broadcast"), r.err);
	EXPECT_EQ(repeat("top W 0xa0 0x1000000\n", 8) + "top W 0xa0 0x10000\n", hub().journal());
	// Ten reads 10 ms apart for each of the eight pings.
	EXPECT_EQ(800u, paused_ms);
}

TEST_F(Trunk, APingAnsweredLateStillCounts)
{
	hub().sim({"nodes", "3", "1"});
	hub().sim({"nodes", "delay", "30"});
	// Real pauses: the answer comes 30 ms after the ping, within the ten reads.
	paused_ms = 0;
	// Options are filled by hand, and `trunkpower_run` is called without a pause function, so the
	// pauses are real.
	trunkpower_options o;
	o.action = trunkpower_options::REBOOT;
	o.chain = 3;
	std::string err;
	auto c = hubtest::capture([&] { EXPECT_EQ(0, trunkpower_run(o)); });
	EXPECT_NE(std::string::npos, c.err.find("8 nodes responded."));
	EXPECT_EQ(std::string::npos, c.err.find("did not respond"));
}

TEST_F(Trunk, OffEndsWithZeroWhateverTheOverrideReturned)
{
	// The CPLD answers nothing: the census runs on the fabric, the override
	// fails, and the power-off still ends with 0.
	hub().sim({"line", "cpld_noanswer", "1"});
	auto r = run("off", 2);
	EXPECT_EQ(0, r.ret);
	// 128 is chain 2's mask; the override's -5 is printed, but the run still returns 0.
	EXPECT_EQ("version: 1.00\n128\nreturn: -5\n", r.out);
}

TEST_F(Trunk, AWindowThatCannotBeMappedEndsWith1)
{
	// Every uio device named uio_zerinhub04_top is renamed so the window cannot be found; the
	// names are restored right after the run.
	for (int n = 0; n < 16; n++) {
		std::string name = hub().dir() + "/root/sys/class/uio/uio" + std::to_string(n) + "/name";
		if (hubtest::read_file(name) == "uio_zerinhub04_top\n")
			hubtest::write_file(name, "gone\n");
	}
	auto r = run("off", 1);
	for (int n = 0; n < 16; n++) {
		std::string name = hub().dir() + "/root/sys/class/uio/uio" + std::to_string(n) + "/name";
		if (hubtest::read_file(name) == "gone\n")
			hubtest::write_file(name, "uio_zerinhub04_top\n");
	}
	EXPECT_EQ(1, r.ret);
	EXPECT_EQ("<err> cannot map uio_zerinhub04_top\n", r.err);
	// The journal is empty: the run fails before touching any register.
	EXPECT_EQ("", hub().journal());
}

TEST(TrunkpowerCli, ArgumentErrorsPrintTheUsageAndEndWith1)
{
	Hub hub;
	// Arguments after the binary: a missing chain, chains 0 and 7, a non-digit or signed chain,
	// help flags and an extra argument all print the usage and exit with 1.
	for (auto args : std::vector<std::vector<std::string>>{{},
							       {"on"},
							       {"on", "0"},
							       {"on", "7"},
							       {"on", "x"},
							       {"on", "+1"},
							       {"-h", "1"},
							       {"--help", "1"},
							       {"on", "1", "2"}}) {
		args.insert(args.begin(), kBin);
		auto r = hub.run(args);
		EXPECT_EQ(1, r.status);
		EXPECT_EQ(kUsage, r.out);
		EXPECT_EQ("", r.err);
	}
	EXPECT_EQ("", hub.journal());
}

TEST(TrunkpowerCli, AnUnknownActionDoesNothing)
{
	Hub hub;
	// Unrecognized actions get past parsing but do nothing: exit 0 with only the version line.
	for (const char *action : {"up", "-on", "--", "ON"}) {
		auto r = hub.run({kBin, action, "3"});
		EXPECT_EQ(0, r.status);
		EXPECT_EQ("version: 1.00\n", r.out);
		EXPECT_EQ("", r.err);
	}
	EXPECT_EQ("", hub.journal());
}

struct OnCase {
	const char *action;
	unsigned chain;
	const char *mask, *journal;
};

TEST(TrunkpowerCli, OnForcesThePresenceOfTheChain)
{
	// "--on" works like "on"; the mask is both printed and written to CPLD registers 0x6 and 0x5.
	const OnCase cases[] = {
		{"on", 1, "64", "cpld W 0x6 0x40\ncpld W 0x5 0x40\n"},
		{"--on", 6, "2048", "cpld W 0x6 0x800\ncpld W 0x5 0x800\n"},
	};
	for (const OnCase &c : cases) {
		Hub hub;
		auto r = hub.run({kBin, c.action, std::to_string(c.chain)});
		EXPECT_EQ(0, r.status);
		EXPECT_EQ("version: 1.00\n" + std::string(c.mask) + "\nreturn: 0\n", r.out);
		EXPECT_EQ(info("Writing CPLD chain presence bit...") + info("(Turning Chain power on)"),
			  hubtest::strip_colour(r.err));
		EXPECT_EQ(c.journal, hub.journal());
		EXPECT_EQ(std::string("0x00000") + (c.chain == 1 ? "040" : "800") + "\n",
			  hub.hubsim({"line", "pres_force_on"}).out);
	}
}

TEST(TrunkpowerCli, StatusPassesTheLibrarysStatus)
{
	Hub hub;
	auto r = hub.run({kBin, "--status", "4"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("version: 1.00\nreturn: 0\n", r.out);
	EXPECT_EQ(info("Checking CPLD chain power status..."), hubtest::strip_colour(r.err));
	EXPECT_EQ("", hub.journal());
	hub.sim({"line", "cpld_noanswer", "1"});
	r = hub.run({kBin, "status", "4"});
	// The -5 from the library comes back as exit status 251, the low byte of -5.
	EXPECT_EQ(256 - 5, r.status);
	EXPECT_EQ("version: 1.00\nreturn: -5\n", r.out);
}

TEST(TrunkpowerCli, NoLibraryIsTheSourceLocationErrorAnd255)
{
	// Run without a Hub, so there is no simulated hardware; the program exits 255 with a
	// source-location error naming main.
	auto r = hubtest::run({kBin, "on", "2"});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("version: 1.00\n", r.out);
	std::string err = hubtest::strip_colour(r.err);
	EXPECT_NE(std::string::npos, err.find("<err> hub_04/trunkpower+")) << err;
	EXPECT_NE(std::string::npos, err.find(" in main\n")) << err;
}

TEST(TrunkpowerCli, RebootEndToEnd)
{
	Hub hub;
	hub.sim({"nodes", "4", "3"});
	auto r = hub.run({kBin, "reboot", "4"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("version: 1.00\n", r.out);
	EXPECT_EQ(census_err(8) + info("Sending Reboot broadcast"), hubtest::strip_colour(r.err));
	EXPECT_EQ(repeat("top W 0xa0 0x8000000\n", 8) + "top W 0xa0 0x80000\n", hub.journal());
}

} // namespace
