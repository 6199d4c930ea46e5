// cpldwatchd end to end: a virtual hub, a private system bus, and the
// program as it runs on the hub.
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/hub_04/cpldwatchd/watchd_client.h"
#include "tests/support/background.h"
#include "tests/support/hubtest.h"
#include "tests/support/system_bus.h"

namespace {

using hubtest::Background;
using hubtest::count;
using hubtest::Hub;
using hubtest::pause_s;
using watchd::Client;

// The shipped policy on a private system bus.
struct Bus : hubtest::SystemBus {
	// Hands SystemBus the shipped policy file and the service name, so each test runs against its
	// own bus under the same rules the hub applies to us.vtrl.cpldtool.
	Bus() : SystemBus(CPLD_POLICY_FILE, "us.vtrl.cpldtool") {}
};

// The full path matters: the program prints its own path in usage, error and version text, and the
// expected strings below are built from it.
const std::string kBin = hubtest::bin_dir() + "/cpldwatchd";
// An 80-character rule above and below the usage text.
const std::string kRule(80, '=');
const std::string kEnter = "[VTRL] Entering CPLD monitor loop, Ctrl+C to exit...\n";
const std::string kExit = "[VTRL] Exited CPLD monitor loop\n";
// The power-good line that the first poll of a fresh virtual hub prints; its trailing spaces are
// part of the match.
const std::string kPgHealthy = "PG_STAT   : 0x8fff | cpld_pg    \n";
const size_t npos = std::string::npos;

// The 32 fault channels in publishing order.
std::vector<std::string> channel_members()
{
	// Publishing order is two groups of twelve domains, then eight rails: 2 × 12 + 8 = 32 names,
	// from pwr_ctrl_main_1_fail_cnt to som_ctrl_1p8v_io_fail_cnt.
	std::vector<std::string> v;
	const char *domains[] = {"main_1", "main_2", "host", "sfp_ch1_3", "sfp_ch4_6", "sfp_host",
				 "ch_1",   "ch_2",   "ch_3", "ch_4",	  "ch_5",      "ch_6"};
	const char *rails[] = {"12p0_main", "12p0_atx", "3p3_main",  "3p3_atx",
			       "pll_lpd",   "pl_fpd",	"xcvrs_ddr", "1p8v_io"};
	// The group is the outer loop, so all twelve pwr_ctrl names come before the first seq_ctrl
	// name.
	for (const char *g : {"pwr_ctrl", "seq_ctrl"})
		for (const char *d : domains)
			v.push_back(std::string(g) + "_" + d + "_fail_cnt");
	for (const char *r : rails)
		v.push_back(std::string("som_ctrl_") + r + "_fail_cnt");
	return v;
}

std::map<std::string, std::string> env_of(const Hub &hub, const Bus *bus = nullptr)
{
	// ZERIN_SIM points the program at the virtual hub's directory instead of real hardware.
	std::map<std::string, std::string> env = {{"ZERIN_SIM", hub.dir()}};
	// Without a bus, no address variable is put in the child's environment.
	if (bus)
		env["DBUS_SYSTEM_BUS_ADDRESS"] = bus->address();
	return env;
}

// The loop's start and end around the first poll's report of what the
// hub holds, and only 'warnings' to warn about.
void expect_transcript(const std::string &err, const std::vector<std::string> &warnings = {})
{
	// The first poll's report must come right after the loop-entry line, at offset 0.
	EXPECT_EQ(0u, err.find(kEnter + kPgHealthy)) << err;
	// rfind lands at size minus the exit line's length only if that line is the very last text. A
	// missing line gives npos, which fails the check.
	EXPECT_EQ(err.size() - kExit.size(), err.rfind(kExit)) << err;
	EXPECT_EQ(0u, count(err, "<err>")) << err;
	// Warnings must match in count as well as text, so an extra warning fails even when every
	// expected one is present.
	EXPECT_EQ(warnings.size(), count(err, "<warn>")) << err;
	for (auto &w : warnings)
		EXPECT_EQ(1u, count(err, "<warn> " + w + "\n")) << err;
}

std::string usage_text()
{
	return kRule + "\nusage: " + kBin + " [options]\n  options:\n" +
	       "    -h, --help            : show this help dialog\n"
	       "    -v, --verbose         : enables debug prints\n"
	       "    -q, --quiet           : prints only on failure\n"
	       "        --version         : show version info\n"
	       "    -o, --only            : don't do anything which isn't requested\n" +
	       kRule + "\n";
}

// -h and --help are rejected like any unknown option, yet the status is 0. With "-d -h" the
// complaint names -h, which shows that -d is accepted.
TEST(CpldwatchdCli, InvalidOptionsShowUsageAndExitZero)
{
	struct {
		std::vector<std::string> args;
		std::string shown;
	} cases[] = {
		{{"-h"}, "-h"}, {{"-o"}, "-o"}, {{"-x"}, "-x"}, {{"-d", "-h"}, "-h"}, {{"--help"}, "--help"},
	};
	for (auto &c : cases) {
		// argv[0] is the binary itself, so the program's messages carry kBin.
		c.args.insert(c.args.begin(), kBin);
		auto r = hubtest::run(c.args);
		EXPECT_EQ(0, r.status) << c.shown;
		// The raw stderr is compared, ANSI red colour codes included.
		EXPECT_EQ("\x1b[31m<err> " + kBin + ": option `" + c.shown + "' is invalid\n\x1b[0m", r.err);
		EXPECT_EQ(usage_text(), r.out);
	}
}

// The verbosity must be a whole number from 0 to 4 attached to the option. For example, "-v2x" is
// refused as a whole, and "-v 3" leaves 3 as a stray argument.
TEST(CpldwatchdCli, BadVerbosityAndStrayArgumentsFail)
{
	struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"-v9"}, "<err> unknown verbosity level requeted(9), [0-4]\n"},
		{{"-v-1"}, "<err> unknown verbosity level requeted(-1), [0-4]\n"},
		{{"--verbose=x"}, "<err> unknown verbosity level requeted(x), [0-4]\n"},
		{{"-v2x"}, "<err> unknown verbosity level requeted(2x), [0-4]\n"},
		{{"-v", "3"}, "<err> " + kBin + ": unexpected argument `3'\n"},
	};
	for (auto &c : cases) {
		c.args.insert(c.args.begin(), kBin);
		auto r = hubtest::run(c.args);
		EXPECT_EQ(255, r.status) << c.err;
		// The message is matched at the start of stderr after the colour codes are removed;
		// anything after it is ignored.
		EXPECT_EQ(0u, hubtest::strip_colour(r.err).find(c.err)) << r.err;
	}
}

TEST(CpldwatchdCli, VersionLinesWithoutBanner)
{
	// Version text goes to stderr, after an empty banner line, with three revision lines.
	for (const char *opt : {"-V", "--version"}) {
		auto r = hubtest::run({kBin, opt});
		EXPECT_EQ(0, r.status);
		EXPECT_EQ(0u, r.err.find("[VTRL] \n" + kBin + " r300\n[VTRL] Working Copy Rev: ")) << r.err;
		EXPECT_NE(npos, r.err.find("\n[VTRL] Last Changed Rev: "));
		EXPECT_NE(npos, r.err.find("\n[VTRL] Last Changed    : "));
	}
	// -q silences even the version text.
	EXPECT_EQ("", hubtest::run({kBin, "-q", "-V"}).err);
}

TEST(Cpldwatchd, MissingTopWindowExitsOneSilently)
{
	Hub hub;
	// Without the uio0 name file, the program exits with status 1 and prints nothing.
	ASSERT_EQ(0, unlink((hub.dir() + "/root/sys/class/uio/uio0/name").c_str()));
	auto r = hub.run({kBin, "-d"}, {}, 10);
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("", r.err);
	EXPECT_EQ("", r.out);
}

TEST(Cpldwatchd, RegisterLibraryFailureEndsWithItsStatus)
{
	Hub hub;
	// Without the virtual SPI device, the register library's -1 is reported and the program ends
	// with status 255.
	ASSERT_EQ(0, unlink((hub.dir() + "/cpld").c_str()));
	auto r = hub.run({kBin}, {}, 10);
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("<err> failed to open spi device (-1)!\n", hubtest::strip_colour(r.err));
}

TEST(Cpldwatchd, StartupSignalsSeenByDbusMonitor)
{
	Hub hub;
	Bus bus;
	Background mon({"/usr/bin/dbus-monitor", "--system", "type='signal',interface='us.vtrl.cpldtool_if'"},
		       bus.env());
	// The monitor is ready once it has been told it is one.
	ASSERT_NE(npos, mon.wait_out("member=NameLost")) << mon.out() << mon.err();

	// The daemon starts only after the monitor is ready, so none of the start-up signals can be
	// missed.
	Background d({kBin, "-d"}, env_of(hub, &bus));
	// The last channel's value closes the start; what came is compared below.
	mon.wait_out("member=som_ctrl_1p8v_io_fail_cnt\n   uint32 0\n");
	std::vector<std::string> members, values;
	std::istringstream in(mon.out());
	// Each header line adds a member name, and the three-space-indented line after it is that
	// signal's argument. Capping values at the member count keeps one value per signal.
	for (std::string line; std::getline(in, line);) {
		const std::string key = "interface=us.vtrl.cpldtool_if; member=";
		size_t m = line.find(key);
		if (m != npos)
			members.push_back(line.substr(m + key.size()));
		else if (!members.empty() && line.find("   ") == 0 && values.size() < members.size())
			values.push_back(line.substr(3));
	}
	EXPECT_EQ(channel_members(), members);
	// A fresh hub has no faults, so all 32 counts are published as zero.
	EXPECT_EQ(std::vector<std::string>(32, "uint32 0"), values);
	EXPECT_NE(npos, mon.out().find("path=/us/vtrl/cpldtool; interface=us.vtrl.cpldtool_if"));
	// The counts are broadcast, with no destination.
	EXPECT_NE(npos, mon.out().find("destination=(null destination)"));
	// Waiting for loop entry before SIGINT makes the transcript complete from start to exit.
	ASSERT_NE(npos, d.wait_err(kEnter));
	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
	expect_transcript(d.err());
}

std::string introspection_text()
{
	// One string per line as the program sends it, including "</signal>  </interface>" sharing a
	// line. The 35 lines make 35 newlines.
	const char *lines[] = {
		"<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"",
		"\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">",
		"<node>",
		"  <interface name='org.freedesktop.DBus.Introspectable'>",
		"    <method name='Introspect'>",
		"      <arg name='data' type='s' direction='out' />",
		"    </method>",
		"  </interface>",
		"  <interface name='org.freedesktop.DBus.Properties'>",
		"    <method name='Get'>",
		"      <arg name='interface' type='s' direction='in' />",
		"      <arg name='property'  type='s' direction='in' />",
		"      <arg name='value'     type='s' direction='out' />",
		"    </method>",
		"    <method name='GetAll'>",
		"      <arg name='interface'  type='s'     direction='in'/>",
		"      <arg name='properties' type='a{sv}' direction='out'/>",
		"    </method>",
		"  </interface>",
		"  <interface name='us.vtrl.cpldtool_if'>",
		"    <property name='Version' type='s' access='read' />",
		"    <method name='Ping' >",
		"      <arg type='s' direction='out' />",
		"    </method>",
		"    <method name='Echo'>",
		"      <arg name='string' direction='in' type='s'/>",
		"      <arg type='s' direction='out' />",
		"    </method>",
		"    <method name='EmitSignal'>",
		"    </method>",
		"    <method name='Quit'>",
		"    </method>",
		"    <signal name='OnEmitSignal'>",
		"    </signal>  </interface>",
		"</node>",
	};
	std::string s;
	for (const char *l : lines)
		s += std::string(l) + "\n";
	return s;
}

TEST(Cpldwatchd, MethodsAndProperty)
{
	Hub hub;
	Bus bus;
	Client c(bus);
	// -v1 turns on the debug line that logs each request, which is checked near the end.
	Background d({kBin, "-d", "-v1"}, env_of(hub, &bus));
	// Calls made before the name has an owner would have no one to reach.
	ASSERT_TRUE(watchd::wait_owner(c)) << d.err();
	const char *ours = "us.vtrl.cpldtool_if", *props = "org.freedesktop.DBus.Properties";
	std::string error;

	DBusMessage *r = c.call("org.freedesktop.DBus.Introspectable", "Introspect", &error, DBUS_TYPE_INVALID);
	ASSERT_TRUE(r) << error;
	EXPECT_EQ("s", watchd::signature(r));
	EXPECT_EQ(introspection_text(), watchd::reply_string(r));
	EXPECT_EQ(35u, count(watchd::reply_string(r), "\n"));
	dbus_message_unref(r);

	// Get answers a plain string for any name that starts with Version.
	for (const char *name : {"Version", "VersionOfSomething"}) {
		// The interface argument is not checked: a foreign one still gets the value.
		const char *iface = "org.example.Elsewhere";
		r = c.call(props, "Get", &error, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
		ASSERT_TRUE(r) << error;
		EXPECT_EQ("s", watchd::signature(r));
		EXPECT_EQ("0.1", watchd::reply_string(r));
		dbus_message_unref(r);
	}
	// Each row sends its ints if it has any, otherwise its strings. "Vers" shows that a mere
	// prefix of Version is refused. Missing or int arguments are InvalidArgs.
	struct {
		const char *iface, *member;
		std::vector<int> ints; // int32 arguments instead of strings
		std::vector<const char *> strings;
		std::string error;
	} refused[] = {
		{props, "Get", {}, {ours, "Vers"}, "org.freedesktop.DBus.Error.UnknownMethod"},
		{props, "Get", {}, {ours, "Speed"}, "org.freedesktop.DBus.Error.UnknownMethod"},
		{props, "Get", {}, {ours}, "org.freedesktop.DBus.Error.InvalidArgs"},
		{props, "Get", {1, 2}, {}, "org.freedesktop.DBus.Error.InvalidArgs"},
		{ours, "Echo", {5}, {}, "org.freedesktop.DBus.Error.InvalidArgs"},
		{ours, "Echo", {}, {}, "org.freedesktop.DBus.Error.InvalidArgs"},
		// The bus itself refuses what the policy does not list.
		{ours, "Frobnicate", {}, {}, "org.freedesktop.DBus.Error.AccessDenied"},
	};
	for (auto &f : refused) {
		error.clear();
		const char *s0 = f.strings.size() > 0 ? f.strings[0] : nullptr;
		const char *s1 = f.strings.size() > 1 ? f.strings[1] : nullptr;
		int i0 = f.ints.size() > 0 ? f.ints[0] : 0, i1 = f.ints.size() > 1 ? f.ints[1] : 0;
		// Chooses the call shape that matches the row, because the varargs list must be written
		// out at compile time.
		if (!f.ints.empty())
			r = f.ints.size() == 1
				    ? c.call(f.iface, f.member, &error, DBUS_TYPE_INT32, &i0, DBUS_TYPE_INVALID)
				    : c.call(f.iface, f.member, &error, DBUS_TYPE_INT32, &i0, DBUS_TYPE_INT32, &i1,
					     DBUS_TYPE_INVALID);
		else if (s1)
			r = c.call(f.iface, f.member, &error, DBUS_TYPE_STRING, &s0, DBUS_TYPE_STRING, &s1,
				   DBUS_TYPE_INVALID);
		else if (s0)
			r = c.call(f.iface, f.member, &error, DBUS_TYPE_STRING, &s0, DBUS_TYPE_INVALID);
		else
			r = c.call(f.iface, f.member, &error, DBUS_TYPE_INVALID);
		EXPECT_EQ(nullptr, r) << f.member;
		// call formats failures as "NAME: text", so the error name must open the string.
		EXPECT_EQ(0u, error.find(f.error + ": ")) << f.member << " " << error;
		if (r)
			dbus_message_unref(r);
	}

	const char *any = "no.such.Interface";
	// Any interface name, even one that does not exist, gets the same one-entry dictionary.
	r = c.call(props, "GetAll", &error, DBUS_TYPE_STRING, &any, DBUS_TYPE_INVALID);
	ASSERT_TRUE(r) << error;
	EXPECT_EQ("a{sv}", watchd::signature(r));
	DBusMessageIter it, dict, entry, var;
	ASSERT_TRUE(dbus_message_iter_init(r, &it));
	// The reply is walked from array to dict entry to key, then to the variant holding a string.
	dbus_message_iter_recurse(&it, &dict);
	ASSERT_EQ(DBUS_TYPE_DICT_ENTRY, dbus_message_iter_get_arg_type(&dict));
	dbus_message_iter_recurse(&dict, &entry);
	const char *key = nullptr, *value = nullptr;
	dbus_message_iter_get_basic(&entry, &key);
	ASSERT_TRUE(dbus_message_iter_next(&entry));
	dbus_message_iter_recurse(&entry, &var);
	ASSERT_EQ(DBUS_TYPE_STRING, dbus_message_iter_get_arg_type(&var));
	dbus_message_iter_get_basic(&var, &value);
	EXPECT_STREQ("Version", key);
	EXPECT_STREQ("0.1", value);
	// No second entry: Version is the only property.
	EXPECT_FALSE(dbus_message_iter_next(&dict));
	dbus_message_unref(r);

	r = c.call(ours, "Ping", &error, DBUS_TYPE_INVALID);
	EXPECT_EQ("Pong", watchd::reply_string(r));
	dbus_message_unref(r);
	// An empty string, plain ASCII and multi-byte UTF-8 must each come back byte for byte.
	for (const char *text : {"", "hello, hub", "\xc3\xa9t\xc3\xa9"}) {
		r = c.call(ours, "Echo", &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
		ASSERT_TRUE(r) << error;
		EXPECT_EQ("s", watchd::signature(r));
		EXPECT_EQ(text, watchd::reply_string(r));
		dbus_message_unref(r);
	}

	// The signal goes out before the reply: it is already here when the
	// call returns.
	size_t before = c.signals(32).size();
	r = c.call(ours, "EmitSignal", &error, DBUS_TYPE_INVALID);
	ASSERT_TRUE(r) << error;
	EXPECT_EQ("", watchd::signature(r));
	dbus_message_unref(r);
	// signals(0) only drains what is already queued, without waiting.
	ASSERT_EQ(before + 1, c.signals(0).size());
	EXPECT_EQ("OnEmitSignal", c.signals(0).back().member);
	EXPECT_EQ(0, c.signals(0).back().args);
	// Half a second more brings nothing: one call emits exactly one signal.
	EXPECT_EQ(before + 1, c.signals(before + 2, 0.5).size());

	EXPECT_NE(npos, d.err().find("<dbg> Got D-Bus request: us.vtrl.cpldtool_if.Ping on /us/vtrl/cpldtool (0x"));
	EXPECT_TRUE(d.running());

	r = c.call(ours, "Quit", &error, DBUS_TYPE_INVALID);
	// The time is taken once the reply is in hand. An exit within half a second shows that Quit
	// ends the program promptly.
	double replied = hubtest::now();
	ASSERT_TRUE(r) << error;
	EXPECT_EQ("", watchd::signature(r));
	dbus_message_unref(r);
	EXPECT_EQ(0, d.wait_exit(2));
	EXPECT_LT(hubtest::now() - replied, 0.5);
	std::string err = d.err(), tail = "[VTRL] Server exiting...\n" + kExit;
	// The server's farewell and the loop's exit line close the transcript.
	EXPECT_EQ(err.size() - tail.size(), err.find(tail)) << err;
	EXPECT_FALSE(c.has_owner("us.vtrl.cpldtool"));
}

// The program as shipped, on the wall clock: a fault seen, confirmed more
// than four seconds later, cleared and published. The boundary and the
// order of clears are the in-process tests' to pin.
TEST(Cpldwatchd, FaultConfirmedClearedAndPublished)
{
	Hub hub;
	Bus bus;
	Client c(bus);
	// Start-up sees the fault at once; only its confirmation waits.
	hub.set("cpld", 0x27, 0x0040); // CHAIN 1
	// The timing window is measured from just before launch.
	double start = hubtest::now();
	Background d({kBin, "-d"}, env_of(hub, &bus));
	// 33 signals are the 32 start-up zeros plus the one count for the confirmed fault.
	auto &sigs = c.signals(33, 9);
	ASSERT_EQ(33u, sigs.size()) << d.err();
	EXPECT_EQ("pwr_ctrl_ch_1_fail_cnt", sigs[32].member);
	EXPECT_EQ(1u, sigs[32].value);
	EXPECT_EQ(1, sigs[32].args);
	// More than four seconds after launch, yet under seven, allows for start-up and poll spacing.
	EXPECT_GT(sigs[32].at - start, 4.0);
	EXPECT_LT(sigs[32].at - start, 7.0);

	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
	// The only write to the cpld is the fault bit written back to 0x27. The register reads zero
	// afterwards.
	EXPECT_EQ(std::vector<std::string>{"cpld W 0x27 0x40"}, hub.journal_lines("cpld W"));
	EXPECT_EQ(0u, hub.get("cpld", 0x27));
	expect_transcript(d.err(), {"clearing pwr_ctrl(CHAIN 1) error (1)"});
}

TEST(Cpldwatchd, NoBusAtAllMonitoringGoesOn)
{
	Hub hub;
	hubtest::TempDir nowhere;
	// The address names a socket that does not exist in an empty directory, so connecting fails.
	Background d({kBin, "-d"},
		     {{"ZERIN_SIM", hub.dir()}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.path + "/none"}});
	ASSERT_NE(npos, d.wait_err(kEnter)) << d.err();
	hub.set("cpld", 0x0a, 0x1000);
	// Fault monitoring still works without any bus.
	ASSERT_NE(npos, d.wait_err("<err> PLL loss of lock confirmed\n")) << d.err();
	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
	std::string err = d.err();
	EXPECT_EQ(0u, err.find("<err> Failed to get a system DBus connection: ")) << err;
	const std::string crippled = "\n<warn> failed to init dbus_srv_dbus, web services crippled\n";
	size_t warn = err.find(crippled);
	ASSERT_NE(npos, warn);
	size_t from = warn + crippled.size();
	// Takes the text between the "crippled" warning and loop entry. It must be exactly 32 lines,
	// each a failed send of one channel.
	std::string sends = err.substr(from, err.find(kEnter) - from);
	EXPECT_EQ(32u, count(sends, "<err> hub_04/srv_dbus+"));
	EXPECT_EQ(32u, count(sends, " in srv_dbus_send_sig\n"));
	EXPECT_EQ(32u, count(sends, "\n"));
}

TEST(Cpldwatchd, LostBusMonitoringGoesOn)
{
	Hub hub;
	// The bus sits in a unique_ptr so that it can be torn down while the daemon is still running.
	auto bus = std::make_unique<Bus>();
	Client *c = new Client(*bus);
	Background d({kBin, "-d", "-v2"}, env_of(hub, bus.get()));
	ASSERT_TRUE(watchd::wait_owner(*c)) << d.err();
	// The client's connection is closed before the bus goes away.
	delete c;
	bus.reset();
	size_t at = d.wait_err("<warn> lost the D-Bus connection, web services crippled\n");
	ASSERT_NE(npos, at) << d.err();
	// Polling goes on at its pace, not in a spin.
	pause_s(1.0);
	// -v2 logs one "cpld_stat" line per poll. Three to six in one second rules out a tight loop
	// after the loss.
	size_t polls = count(d.err().substr(at), "<dbg> cpld_stat = ");
	EXPECT_GE(polls, 3u);
	EXPECT_LE(polls, 6u);
	hub.set("cpld", 0x0a, 0x1000);
	// The search starts after the loss warning, so only a confirmation made after the loss counts.
	ASSERT_NE(npos, d.wait_err("<err> PLL loss of lock confirmed\n", 5, at)) << d.err();
	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
}

// A restarted bus: the watchdog takes its name again, publishes every
// count, and a fault after that is signalled.
TEST(Cpldwatchd, ComesBackWhenTheBusDoes)
{
	Hub hub;
	Bus bus;
	Background d({kBin, "-d"}, env_of(hub, &bus));
	{
		// The client lives in this block so that its connection is gone before the restart.
		Client c(bus);
		ASSERT_TRUE(watchd::wait_owner(c)) << d.err();
	}
	bus.restart();
	ASSERT_NE(npos, d.wait_err("<warn> lost the D-Bus connection, web services crippled\n")) << d.err();
	Background mon({"/usr/bin/dbus-monitor", "--system", "type='signal',interface='us.vtrl.cpldtool_if'"},
		       bus.env());
	// The monitor joins the new bus before the daemon returns, so the republished counts are
	// heard.
	ASSERT_NE(npos, mon.wait_out("member=NameAcquired")) << mon.err();
	ASSERT_NE(npos, d.wait_err("[VTRL] connected to the D-Bus system bus again\n", 5)) << d.err();
	ASSERT_NE(npos, mon.wait_out("member=som_ctrl_1p8v_io_fail_cnt")) << mon.out();
	// Every one of the 32 counts is published again, once.
	EXPECT_EQ(32u, count(mon.out(), "_fail_cnt\n")) << mon.out();

	hub.set("cpld", 0x27, 0x40);
	// The search starts after the last republished zero, so only the fault's count of 1 can match.
	EXPECT_NE(npos, mon.wait_out("uint32 1", 8, mon.out().find("member=som_ctrl_1p8v_io_fail_cnt"))) << d.err();
	EXPECT_NE(npos, mon.out().find("member=pwr_ctrl_ch_1_fail_cnt")) << mon.out();
	d.signal(SIGINT);
	EXPECT_EQ(0, d.wait_exit());
}

// The shipped bus policy, loaded by the bus: anyone may look and listen,
// only root may own the name, stop the watchdog or make it emit.
TEST(Cpldwatchd, PolicyLetsOnlyRootControlIt)
{
	// Switching to uid 65534 needs root. Without it the test is skipped, not failed.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to act as root and as nobody";
	Hub hub;
	Bus bus;
	// setpriv runs the command as uid and gid 65534, with supplementary groups cleared.
	auto as_nobody = [&](std::vector<std::string> args) {
		std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
						 "--clear-groups"};
		argv.insert(argv.end(), args.begin(), args.end());
		return hubtest::run(argv, bus.env(), 10);
	};
	// The monitor also runs as nobody, which shows that listening is allowed.
	Background mon({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/dbus-monitor",
			"--system", "type='signal',interface='us.vtrl.cpldtool_if'"},
		       bus.env());
	ASSERT_NE(npos, mon.wait_out("member=NameAcquired")) << mon.err();

	Client c(bus);
	Background d({kBin, "-d"}, env_of(hub, &bus));
	ASSERT_TRUE(watchd::wait_owner(c)) << d.err();

	const std::string send = "/usr/bin/dbus-send";
	auto call = [&](const std::string &method, std::vector<std::string> args = {}) {
		std::vector<std::string> argv = {
			send, "--system", "--print-reply", "--dest=us.vtrl.cpldtool", "/us/vtrl/cpldtool", method};
		argv.insert(argv.end(), args.begin(), args.end());
		return as_nobody(argv);
	};
	// Both are denied to nobody by the bus, with a non-zero exit from dbus-send.
	for (const char *m : {"us.vtrl.cpldtool_if.Quit", "us.vtrl.cpldtool_if.EmitSignal"}) {
		auto r = call(m);
		EXPECT_NE(0, r.status) << m;
		EXPECT_NE(npos, r.err.find("org.freedesktop.DBus.Error.AccessDenied")) << m << r.err;
	}
	// nobody may not take the service name either.
	auto own = as_nobody({send, "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
			      "org.freedesktop.DBus.RequestName", "string:us.vtrl.cpldtool", "uint32:2"});
	EXPECT_NE(npos, own.err.find("org.freedesktop.DBus.Error.AccessDenied")) << own.out << own.err;

	struct {
		std::string method;
		std::vector<std::string> args;
		std::string reply;
	} allowed[] = {
		{"us.vtrl.cpldtool_if.Ping", {}, "string \"Pong\""},
		{"us.vtrl.cpldtool_if.Echo", {"string:from nobody"}, "string \"from nobody\""},
		{"org.freedesktop.DBus.Properties.Get",
		 {"string:us.vtrl.cpldtool_if", "string:Version"},
		 "string \"0.1\""},
		{"org.freedesktop.DBus.Properties.GetAll",
		 {"string:us.vtrl.cpldtool_if"},
		 "variant             string \"0.1\""},
		{"org.freedesktop.DBus.Introspectable.Introspect", {}, "<method name='Quit'>"},
	};
	for (auto &a : allowed) {
		auto r = call(a.method, a.args);
		EXPECT_EQ(0, r.status) << a.method << r.err;
		EXPECT_NE(npos, r.out.find(a.reply)) << a.method << r.out;
	}
	// nobody's refused attempts leave the daemon running.
	EXPECT_TRUE(d.running());

	// Nobody else may emit on the watchdog's interface: a forged count
	// reaches no listener (the monitor hears the next real signals, not it).
	auto forged = as_nobody({send, "--system", "--type=signal", "/us/vtrl/cpldtool",
				 "us.vtrl.cpldtool_if.pwr_ctrl_ch_1_fail_cnt", "uint32:99"});
	(void)forged;

	// Root may; nobody hears the signal.
	std::string error;
	DBusMessage *r = c.call("us.vtrl.cpldtool_if", "EmitSignal", &error, DBUS_TYPE_INVALID);
	ASSERT_TRUE(r) << error;
	dbus_message_unref(r);
	mon.wait_out("member=OnEmitSignal");
	// The monitor predates the daemon, so it heard all 32 start-up zeros and nothing else with
	// that value.
	EXPECT_EQ(32u, count(mon.out(), "uint32 0\n")) << mon.out();
	EXPECT_EQ(1u, count(mon.out(), "member=OnEmitSignal")) << mon.out();
	EXPECT_EQ(0u, count(mon.out(), "uint32 99")) << mon.out();
	r = c.call("us.vtrl.cpldtool_if", "Quit", &error, DBUS_TYPE_INVALID);
	ASSERT_TRUE(r) << error;
	dbus_message_unref(r);
	EXPECT_EQ(0, d.wait_exit(2));
}

} // namespace
