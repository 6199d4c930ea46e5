// The watchdog's loop driven one poll at a time, in-process, against one
// virtual hub and a clock that moves only when the test moves it.
#include <getopt.h>
#include <gtest/gtest.h>
#include <memory>

#include "common/console.h"
#include "hub_04/cpldwatchd/cpldwatchd.h"
#include "hub_04/cpldwatchd/monitor.h"
#include "tests/hub_04/cpldwatchd/watchd_client.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"
#include "tests/support/system_bus.h"

namespace {

using hubtest::count;

time_t clock_s;
std::vector<int> pauses_ms;

time_t fake_now() { return clock_s; }
void fake_sleep_ms(int ms) { pauses_ms.push_back(ms); }
const watchd_clock kClock = {fake_now, fake_sleep_ms};

const std::string kPgHealthy = "PG_STAT   : 0x8fff | cpld_pg    \n";

class WatchdogLoop : public inproc::HubTest {
protected:
	void SetUp() override
	{
		HubTest::SetUp();
		con_set_verbosity(0);
		clock_s = 1000;
		pauses_ms.clear();
		w.reset(new Watchdog(kClock));
	}
	void TearDown() override
	{
		// The watchdog ends libdbus for the process: no connection may
		// outlive it.
		client.reset();
		w.reset();
		bus.reset();
	}
	// Opens the watchdog, on a private bus with a client listening when
	// 'dbus', and runs the first poll; what that poll said.
	std::string start(bool dbus = false)
	{
		if (dbus) {
			bus.reset(new hubtest::SystemBus(CPLD_POLICY_FILE, "us.vtrl.cpldtool"));
			setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
			client.reset(new watchd::Client(*bus));
		}
		int rc = -1;
		std::string said = said_by([&] { rc = w->open(dbus); });
		EXPECT_EQ(0, rc) << said;
		EXPECT_EQ("", said);
		return cycle();
	}
	// Polls 'n' times; what the polls said on the console.
	std::string cycle(int n = 1)
	{
		std::string said;
		for (int i = 0; i < n; i++) {
			// With a bus, the pause ends at the call instead of a period
			// later.
			if (client)
				client->poke();
			said += said_by([&] { w->cycle(); });
		}
		return said;
	}
	static std::string said_by(const std::function<void()> &fn)
	{
		hubtest::Captured c = hubtest::capture(fn);
		EXPECT_EQ("", c.out);
		return hubtest::strip_colour(c.err);
	}
	// The fault-count signals after the 32 of the start, once 'want' of
	// them have come or 'timeout_s' has passed.
	std::vector<std::string> fault_signals(size_t want, double timeout_s = 2)
	{
		std::vector<std::string> v;
		auto &sigs = client->signals(32 + want, timeout_s);
		for (size_t i = 32; i < sigs.size(); i++)
			v.push_back(sigs[i].member + " " + std::to_string(sigs[i].value));
		return v;
	}
	static std::vector<std::string> cpld_writes() { return hub().journal_lines("cpld W"); }

	std::unique_ptr<Watchdog> w;
	std::unique_ptr<hubtest::SystemBus> bus;
	std::unique_ptr<watchd::Client> client;
};

TEST_F(WatchdogLoop, FaultIsClearedOnlyMoreThanFourSecondsAfterItWasSeen)
{
	hub().set("cpld", 0x27, 0x0040); // pwr_ctrl CHAIN 1
	start();
	const fault_channel &ch = w->channel("pwr_ctrl", 6);
	EXPECT_EQ(WAIT, ch.state);
	EXPECT_EQ(1, ch.fail_cnt);

	clock_s += 4;
	EXPECT_EQ("", cycle());
	EXPECT_EQ(WAIT, ch.state);
	EXPECT_EQ(0x40u, hub().get("cpld", 0x27));
	EXPECT_EQ(std::vector<std::string>{}, cpld_writes());

	clock_s += 1;
	EXPECT_EQ("<warn> clearing pwr_ctrl(CHAIN 1) error (1)\n", cycle());
	EXPECT_EQ(std::vector<std::string>{"cpld W 0x27 0x40"}, cpld_writes());
	EXPECT_EQ(0u, hub().get("cpld", 0x27));
	EXPECT_EQ(GOOD, ch.state);
	// The count is kept across clears.
	EXPECT_EQ(1, ch.fail_cnt);
}

// One clear per register and poll, in register order; power and sequencer
// channels are published, SOM rails are not.
TEST_F(WatchdogLoop, OneClearPerRegisterAndPoll)
{
	hub().set("cpld", 0x27, 0x0840); // pwr_ctrl CHAIN 1 and CHAIN 6
	hub().set("cpld", 0x23, 0x0020); // seq_ctrl HOST SFP POWER
	hub().set("cpld", 0x17, 0x0081); // som_ctrl 12V MAIN and 1.8 I/O
	start(true);
	clock_s += 5;
	EXPECT_EQ("<warn> clearing pwr_ctrl(CHAIN 1) error (1)\n"
		  "<warn> clearing seq_ctrl(HOST SFP POWER ) error (1)\n"
		  "<warn> clearing som_ctrl(12V MAIN) error (1)\n",
		  cycle());
	EXPECT_EQ("<warn> clearing pwr_ctrl(CHAIN 6) error (1)\n"
		  "<warn> clearing som_ctrl(1.8 I/O) error (1)\n",
		  cycle());
	EXPECT_EQ("", cycle());
	EXPECT_EQ((std::vector<std::string>{"cpld W 0x27 0x40", "cpld W 0x23 0x20", "cpld W 0x17 0x1",
					    "cpld W 0x27 0x800", "cpld W 0x17 0x80"}),
		  cpld_writes());
	EXPECT_EQ((std::vector<std::string>{"pwr_ctrl_ch_1_fail_cnt 1", "seq_ctrl_sfp_host_fail_cnt 1",
					    "pwr_ctrl_ch_6_fail_cnt 1"}),
		  fault_signals(4, 0.3));
}

// Faults whose cause persists: six clears, each more than four seconds
// after the fault came back, then the seventh sighting gives the channel
// up with one last signal, and nothing is done about it again.
TEST_F(WatchdogLoop, GivesUpOnTheSeventhFault)
{
	ASSERT_EQ(0, hub().hubsim({"cpldfault", "0x27", "0x40"}).status);  // pwr_ctrl CHAIN 1
	ASSERT_EQ(0, hub().hubsim({"cpldfault", "0x23", "0x800"}).status); // seq_ctrl CHAIN 6
	ASSERT_EQ(0, hub().hubsim({"cpldfault", "0x17", "0x80"}).status);  // som_ctrl 1.8 I/O
	const char *labels[] = {"pwr_ctrl(CHAIN 1)", "seq_ctrl(CHAIN 6)", "som_ctrl(1.8 I/O)"};
	start(true);
	for (int n = 1; n <= 6; n++) {
		clock_s += 4;
		EXPECT_EQ("", cycle()) << n;
		clock_s += 1;
		std::string want;
		for (const char *label : labels)
			want += "<warn> clearing " + std::string(label) + " error (" + std::to_string(n) + ")\n";
		EXPECT_EQ(want, cycle()) << n;
		// Latched again at once: the next poll counts it and the wait
		// starts again, or, the seventh time, gives up.
		want = "";
		if (n == 6)
			for (const char *label : labels)
				want += "<err> giving up on " + std::string(label) + ", too many failures\n";
		EXPECT_EQ(want, cycle()) << n;
	}
	for (const char *group : {"pwr_ctrl", "seq_ctrl"}) {
		EXPECT_EQ(FAIL, w->channel(group, group[0] == 'p' ? 6 : 11).state) << group;
		EXPECT_EQ(7, w->channel(group, group[0] == 'p' ? 6 : 11).fail_cnt) << group;
	}
	EXPECT_EQ(6u, count(hub().journal(), "cpld W 0x27 0x40\n"));
	EXPECT_EQ(6u, count(hub().journal(), "cpld W 0x23 0x800\n"));
	EXPECT_EQ(6u, count(hub().journal(), "cpld W 0x17 0x80\n"));
	std::vector<std::string> want;
	for (int n = 1; n <= 7; n++) {
		want.push_back("pwr_ctrl_ch_1_fail_cnt " + std::to_string(n));
		want.push_back("seq_ctrl_ch_6_fail_cnt " + std::to_string(n));
	}
	EXPECT_EQ(want, fault_signals(14));

	// Nothing more, ever: the bits stay set.
	hub().clear_journal();
	for (int i = 0; i < 3; i++) {
		clock_s += 60;
		EXPECT_EQ("", cycle(2));
	}
	EXPECT_EQ(std::vector<std::string>{}, cpld_writes());
	EXPECT_EQ(want, fault_signals(15, 0.3));
	EXPECT_EQ(0x40u, hub().get("cpld", 0x27));
	EXPECT_EQ(0x800u, hub().get("cpld", 0x23));
}

// Edges of the status word, in their fixed order whatever order they
// rose in; falling fault bits say nothing.
TEST_F(WatchdogLoop, StatusWordEdges)
{
	start();
	const uint32_t faults = 1u << 28 | 1u << 24 | 1u << 20 | 1u << 18; // pwr seq som temp
	struct {
		uint32_t hi;
		std::string said;
	} steps[] = {
		{0x2000 | faults | 1u << 16,
		 "<warn> som temperature fault - emergency shutdown in <4 seconds!\n"
		 "<warn> pwr_err detected\n<warn> seq_err detected\n<warn> som_err detected\n"
		 "<warn> user pushbutton press, reset or power cycle imminent!\n"},
		{0x2000 | faults | 1u << 16, ""},
		{faults | 1u << 16, "<warn> pll loss of lock detected\n"},
		// Lock regained says nothing; either pushbutton bit changing does.
		{0x2000 | 1u << 17, "<warn> user pushbutton press, reset or power cycle imminent!\n"},
		{0x2000 | 1u << 17, ""},
		{0x2000, "<warn> user pushbutton press, reset or power cycle imminent!\n"},
		{0x2000 | 1u << 28, "<warn> pwr_err detected\n"},
	};
	for (auto &s : steps) {
		hub().set("top", 0xb4, s.hi);
		EXPECT_EQ(s.said, cycle()) << std::hex << s.hi;
	}
}

// A change of a watched CPLD register is shown decoded, once.
TEST_F(WatchdogLoop, RegisterChanges)
{
	start();
	struct {
		unsigned reg;
		uint32_t value;
		std::string said;
	} steps[] = {
		{0x0a, 0x4000,
		 "ALERT     : 0x4000 | som temp \n<err> som temperature alert confirmed, shutdown imminent\n"},
		{0x0a, 0x5000,
		 "ALERT     : 0x5000 | som temp clk_lol \n"
		 "<err> som temperature alert confirmed, shutdown imminent\n<err> PLL loss of lock confirmed\n"},
		{0x0a, 0x0000, "ALERT     : 0x0000 | \n"},
		{0x03, 0x8fff, "<warn> presence override detected\n"},
		{0x03, 0x0fff, "[VTRL] presence override cleared\n"},
		{0x07, 0xc000, "HW_STAT   : 0xc000 | hw_rev 0 | atxhi_voltage \n"},
		{0x02, 0x0fff, "PG_STAT   : 0x0fff | \n"},
	};
	for (auto &s : steps) {
		hub().set("cpld", s.reg, s.value);
		EXPECT_EQ(s.said, cycle()) << std::hex << s.reg << " " << s.value;
		EXPECT_EQ("", cycle()) << std::hex << s.reg << " " << s.value;
	}
}

// A hotplug event is told per domain and acknowledged, which clears the
// mirror's hotplug bits.
TEST_F(WatchdogLoop, HotplugIsToldAndAcknowledged)
{
	start();
	hub().set("cpld", 0x03, 0x07ff);    // CHAIN 6 gone
	hub().set("top", 0xb0, 0xf840fff0); // events of CHAIN 1 and CHAIN 6
	EXPECT_EQ("[VTRL] hotplug event notify CHAIN 1 detected\n[VTRL] hotplug event notify CHAIN 6 lost\n", cycle());
	EXPECT_EQ(std::vector<std::string>{"cpld W 0x9 0x9735"}, cpld_writes());
	EXPECT_EQ(0xf000fff0u, hub().get("top", 0xb0));
	EXPECT_EQ("", cycle());
}

// Present but powered off: said once while it lasts, again when it comes
// back, and not while the sequencer is down.
TEST_F(WatchdogLoop, PresentButPoweredOffOncePerSpell)
{
	hub().set("cpld", 0x02, 0x8eff); // CHAIN 3 off from the start
	std::string first = start();
	EXPECT_EQ(1u, count(first, "PG_STAT   : 0x8eff | cpld_pg    \n")) << first;
	EXPECT_EQ(1u, count(first, "<warn> CHAIN 3 is present but powered off\n")) << first;
	const std::string off = "PG_STAT   : 0x8fbf | cpld_pg    \n<warn> CHAIN 1 is present but powered off\n";
	struct {
		unsigned reg;
		uint32_t value;
		std::string said;
	} steps[] = {
		{0x02, 0x8fff, kPgHealthy},
		{0x02, 0x8fbf, off},
		{0x02, 0x8fbf, ""},
		{0x02, 0x8fff, kPgHealthy},
		{0x02, 0x8fbf, off},
		// The sequencer goes down.
		{0x20, 0x0fff, ""},
		{0x02, 0x8fff, kPgHealthy},
		{0x02, 0x8fbf, "PG_STAT   : 0x8fbf | cpld_pg    \n"},
	};
	for (auto &s : steps) {
		hub().set("cpld", s.reg, s.value);
		EXPECT_EQ(s.said, cycle()) << std::hex << s.reg << " " << s.value;
	}
}

// What each verbosity, as the command line sets it, shows of the same
// events.
struct Verbosity {
	const char *arg, *name;
	std::string said;
};

void PrintTo(const Verbosity &v, std::ostream *os) { *os << v.name; }

const std::string kAlert = "ALERT     : 0x4000 | som temp \n"
			   "<err> som temperature alert confirmed, shutdown imminent\n";
const std::string kLost = "[VTRL] hotplug event notify CHAIN 6 lost\n";
const std::string kOff = "<warn> CHAIN 1 is present but powered off\n";
const std::string kPgOff = "PG_STAT   : 0x8fbf | cpld_pg    \n";

const Verbosity kVerbosities[] = {
	{"-q", "quiet", kAlert + kPgOff},
	{nullptr, "default", kAlert + kLost + kPgOff + kOff},
	{"-v1", "level1", "<warn> change(4000):" + kAlert + kLost + kOff},
	// Bare -v is the first level that shows every poll.
	{"-v", "bare",
	 "<dbg> cpld_stat = 0000_2000_0800_0000\n<warn> change(4000):" + kAlert + kLost +
		 "<warn> change(0040):" + kPgOff + kOff},
};

class WatchdogVerbosity : public WatchdogLoop, public testing::WithParamInterface<Verbosity> {};

TEST_P(WatchdogVerbosity, ShowsItsShareOfTheEvents)
{
	const Verbosity &v = GetParam();
	char prog[] = "cpldwatchd", arg[8] = "";
	char *argv[] = {prog, arg, nullptr};
	if (v.arg)
		snprintf(arg, sizeof(arg), "%s", v.arg);
	cpldwatchd_options o;
	int status;
	optind = 0;
	ASSERT_TRUE(cpldwatchd_parse(v.arg ? 2 : 1, argv, &o, &status));
	start();
	hub().set("cpld", 0x0a, 0x4000);
	hub().set("cpld", 0x03, 0x07ff);
	hub().set("top", 0xb0, 1u << 27);
	hub().set("cpld", 0x02, 0x8fbf);
	EXPECT_EQ(v.said, cycle());
}

INSTANTIATE_TEST_SUITE_P(Levels, WatchdogVerbosity, testing::ValuesIn(kVerbosities),
			 [](const testing::TestParamInfo<Verbosity> &i) { return std::string(i.param.name); });

// Without a bus, the loop pauses one period after each poll.
TEST_F(WatchdogLoop, PausesOnePeriodAfterEachPoll)
{
	start();
	cycle(3);
	EXPECT_EQ(std::vector<int>(4, 250), pauses_ms);
}

// A CPLD that stops answering: the first poll says so for every access,
// the old values stand and monitoring goes on; later polls only count, a
// summary a minute, and a line once it answers again.
TEST_F(WatchdogLoop, SilentCpldIsReportedOnceAndMonitoringGoesOn)
{
	start();
	ASSERT_EQ(0, hub().hubsim({"line", "cpld_noanswer", "1"}).status);
	hub().set("top", 0xb0, 1u << 27);
	std::string said = cycle();
	EXPECT_EQ(1u, count(said, "[VTRL] hotplug event notify CHAIN 6 detected\n")) << said;
	EXPECT_EQ(10u, count(said, " in main\n")) << said;
	EXPECT_EQ(0u, count(said, "PG_STAT")) << said;
	EXPECT_EQ(0u, count(said, "ALERT")) << said;
	// The acknowledge failed too: the event stays and is told again, the
	// failures are not.
	EXPECT_EQ("[VTRL] hotplug event notify CHAIN 6 detected\n", cycle());
	clock_s += 59;
	EXPECT_EQ(0u, count(cycle(4), " in main\n"));
	clock_s += 1;
	said = cycle(2);
	EXPECT_EQ(1u, count(said, "<warn> CPLD access failed again, repeated 51 times\n")) << said;
	EXPECT_EQ(0u, count(said, " in main\n"));

	ASSERT_EQ(0, hub().hubsim({"line", "cpld_noanswer", "0"}).status);
	hub().set("top", 0xb0, 0);
	said = cycle(2);
	EXPECT_EQ(1u, count(said, "[VTRL] CPLD access works again\n")) << said;
	// A new outage is told in full again.
	ASSERT_EQ(0, hub().hubsim({"line", "cpld_noanswer", "1"}).status);
	EXPECT_EQ(8u, count(cycle(), " in main\n"));
}

} // namespace
