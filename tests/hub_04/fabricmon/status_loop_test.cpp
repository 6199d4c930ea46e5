// fabricmon -i and -l end to end: a virtual hub, a private system bus, the
// watchdog beside the loop, and readers of the documents.
#include <csignal>
#include <cstdio>
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/background.h"
#include "tests/support/hubtest.h"
#include "tests/support/system_bus.h"

namespace {

using hubtest::Background;
using hubtest::Hub;
using nlohmann::json;

const std::string kBin = hubtest::bin_dir() + "/fabricmon";
const std::string kEnter = "[VTRL] Entering the link monitor loop, Ctrl+C to exit...\n";
const size_t npos = std::string::npos;

struct Bus : hubtest::SystemBus {
	Bus() : SystemBus(CPLD_POLICY_FILE, "us.vtrl.cpldtool") {}
};

std::map<std::string, std::string> env_of(const Hub &hub, const Bus *bus)
{
	std::map<std::string, std::string> env = {{"ZERIN_SIM", hub.dir()}};
	// No bus: an address nothing listens on.
	env["DBUS_SYSTEM_BUS_ADDRESS"] = bus ? bus->address() : "unix:path=" + hub.dir() + "/no-bus";
	return env;
}

std::string doc_path(const Hub &hub, const char *name) { return hub.dir() + "/root/var/www/zerin/" + name; }

// The document as it stands, or null when it is not there (yet).
json read_doc(const Hub &hub, const char *name)
{
	FILE *f = fopen(doc_path(hub, name).c_str(), "r");
	if (!f)
		return nullptr;
	fclose(f);
	return json::parse(hubtest::read_file(doc_path(hub, name)));
}

std::string cell(const json &web, const std::string &key)
{
	return web.contains(key) ? web[key]["text"].get<std::string>() : "<missing>";
}

// Waits for web_status.json to satisfy 'ok'.
bool wait_doc(const Hub &hub, const std::function<bool(const json &)> &ok, double timeout_s)
{
	for (double end = hubtest::now() + timeout_s; hubtest::now() < end; hubtest::pause_s(0.1)) {
		json w = read_doc(hub, "web_status.json");
		if (!w.is_null() && ok(w))
			return true;
	}
	return false;
}

// A stand-in for the watchdog on the bus: owns its name and emits what a
// test asks for.
class FakeWatchdog {
public:
	explicit FakeWatchdog(const Bus &bus, bool own = true)
	{
		DBusError err;
		dbus_error_init(&err);
		conn_ = dbus_connection_open_private(bus.address().c_str(), &err);
		if (!conn_ || !dbus_bus_register(conn_, &err))
			throw std::runtime_error("cannot connect to the test bus");
		if (own && dbus_bus_request_name(conn_, "us.vtrl.cpldtool", DBUS_NAME_FLAG_REPLACE_EXISTING, &err) !=
				   DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
			throw std::runtime_error("cannot own the watchdog's name");
		dbus_error_free(&err);
	}
	~FakeWatchdog()
	{
		dbus_connection_close(conn_);
		dbus_connection_unref(conn_);
	}
	template <typename T> void emit(const char *member, int type, T value)
	{
		DBusMessage *m = dbus_message_new_signal("/us/vtrl/cpldtool", "us.vtrl.cpldtool_if", member);
		dbus_message_append_args(m, type, &value, DBUS_TYPE_INVALID);
		dbus_connection_send(conn_, m, nullptr);
		dbus_connection_flush(conn_);
		dbus_message_unref(m);
	}

private:
	DBusConnection *conn_ = nullptr;
};

TEST(FabricmonInfo, ReportWithRealRates)
{
	Hub hub;
	hub.sim({"rate", "clocks"});
	hub.set("top", 0x00, 0x80000012);
	hub.set("top", 0x8c, 0x0302); // XG1 up, SFPs in XG0 and XG1
	hub.set("top", 0x90, 0x0100); // chain 0, slot 0
	hub.set("top", 0x98, 0x00010101);
	auto r = hub.run({kBin, "-i"});
	ASSERT_EQ(0, r.status) << r.err;
	const std::string &e = r.err;
	EXPECT_NE(npos, e.find("[VTRL] | FPGA version         = 0x00000012-dirty\n")) << e;
	EXPECT_NE(npos, e.find("[VTRL] | 10 Gig status[1]     present=YES, clk=")) << e;
	EXPECT_NE(npos, e.find("link=UP, rx_errors=0, evt_cnt=0")) << e;
	EXPECT_NE(npos, e.find("[VTRL] | Aurora status[0]     present=SFP0, lanes=1, clk=")) << e;
	EXPECT_NE(npos, e.find("gt=LOCK, link=UP")) << e;
	EXPECT_NE(npos, e.find("[VTRL] | Aurora pkts[5]       rx=         0    tx=         0\n")) << e;
	EXPECT_EQ(4u, hubtest::count(e, "10 Gig status["));
	EXPECT_EQ(6u, hubtest::count(e, "Aurora status["));
	// The second refresh, a short while after the first, measures the
	// system clock the hub runs at 250 MHz.
	double mhz = 0;
	size_t at = e.find("SYS clock rate       = ");
	ASSERT_NE(npos, at);
	sscanf(e.c_str() + at, "SYS clock rate       = %lf", &mhz);
	EXPECT_NEAR(250.0, mhz, 5.0);
}

TEST(FabricmonInfo, NoTopWindowFailsClearly)
{
	Hub hub;
	remove((hub.dir() + "/root/sys/class/uio/uio0/name").c_str());
	for (const char *opt : {"-i", "-l"}) {
		auto r = hub.run({kBin, opt}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}}, 10);
		EXPECT_EQ(1, r.status) << opt;
		EXPECT_NE(npos, r.err.find("cannot map the top register window")) << r.err;
	}
}

// The hub's main job: a power-control fault confirmed by the watchdog is
// counted on the page, while readers never see a broken document.
TEST(FabricmonLoop, WatchdogFaultCountReachesThePage)
{
	Hub hub;
	Bus bus;
	Background watchdog({hubtest::bin_dir() + "/cpldwatchd", "-d"}, env_of(hub, &bus));
	ASSERT_NE(npos, watchdog.wait_err("Entering CPLD monitor loop")) << watchdog.err();
	Background loop({kBin, "-l"}, env_of(hub, &bus));
	ASSERT_NE(npos, loop.wait_err(kEnter)) << loop.err();
	ASSERT_TRUE(wait_doc(
		hub, [](const json &) { return true; }, 5))
		<< loop.err();

	hub.set("cpld", 0x27, 0x40); // CHAIN 1
	int reads = 0;
	bool seen = false;
	for (double end = hubtest::now() + 12; hubtest::now() < end && !seen; hubtest::pause_s(0.02)) {
		// Every read of either document parses, however often it is
		// rewritten.
		json w = read_doc(hub, "web_status.json");
		json s = read_doc(hub, "status.json");
		ASSERT_FALSE(w.is_null());
		ASSERT_FALSE(s.is_null());
		reads++;
		seen = cell(w, "pwr_ctrl_ch_1_fail_cnt") == "1";
	}
	EXPECT_TRUE(seen) << loop.err() << watchdog.err();
	EXPECT_GT(reads, 50);
	loop.signal(SIGINT);
	EXPECT_EQ(0, loop.wait_exit());
	// Nothing but the two documents is left in the directory.
	auto ls = hubtest::run({"/bin/ls", "-A", hub.dir() + "/root/var/www/zerin"});
	EXPECT_EQ("status.json\nweb_status.json\n", ls.out);
}

TEST(FabricmonLoop, SignalCellsKeepTheLastValueFromTheWatchdogOnly)
{
	Hub hub;
	Bus bus;
	Background loop({kBin, "-l"}, env_of(hub, &bus));
	ASSERT_NE(npos, loop.wait_err(kEnter)) << loop.err();
	FakeWatchdog owner(bus);
	owner.emit("member_x", DBUS_TYPE_UINT32, (dbus_uint32_t)5);
	ASSERT_TRUE(wait_doc(
		hub, [](const json &w) { return cell(w, "member_x") == "5"; }, 5))
		<< loop.err();
	owner.emit("member_x", DBUS_TYPE_UINT64, (dbus_uint64_t)7);
	ASSERT_TRUE(wait_doc(
		hub, [](const json &w) { return cell(w, "member_x") == "7"; }, 5))
		<< loop.err();

	// Anyone else on the bus may emit on the interface: not published.
	FakeWatchdog forger(bus, false);
	forger.emit("member_x", DBUS_TYPE_UINT32, (dbus_uint32_t)99);
	forger.emit("forged_cnt", DBUS_TYPE_UINT32, (dbus_uint32_t)1);
	owner.emit("member_y", DBUS_TYPE_UINT32, (dbus_uint32_t)1);
	ASSERT_TRUE(wait_doc(
		hub, [](const json &w) { return cell(w, "member_y") == "1"; }, 5));
	json w = read_doc(hub, "web_status.json");
	EXPECT_EQ("7", cell(w, "member_x"));
	EXPECT_FALSE(w.contains("forged_cnt"));

	// A value of another type is said and not stored.
	owner.emit("member_s", DBUS_TYPE_STRING, "text");
	EXPECT_NE(npos, loop.wait_err("[VTRL] data type sent over dbus that is not supported. member_s\n"));
	loop.signal(SIGINT);
	EXPECT_EQ(0, loop.wait_exit());
}

TEST(FabricmonLoop, NoBusStillWritesBothDocuments)
{
	Hub hub;
	Background loop({kBin, "-l"}, env_of(hub, nullptr));
	ASSERT_NE(npos, loop.wait_err(kEnter)) << loop.err();
	EXPECT_NE(npos, loop.raw_err().find("\x1b[32m[VTRL] Unable to initialize dbus:\x1b[0m"));
	ASSERT_TRUE(wait_doc(
		hub, [](const json &w) { return w.contains("fpga_version"); }, 5));
	loop.signal(SIGINT);
	EXPECT_EQ(0, loop.wait_exit());
	json s = read_doc(hub, "status.json");
	EXPECT_EQ(8u, s.size());
	EXPECT_TRUE(s["config"].is_null());
}

TEST(FabricmonLoop, CtrlCInTheFirstSleepStillWritesOnePass)
{
	Hub hub;
	Background loop({kBin, "-l"}, env_of(hub, nullptr));
	ASSERT_NE(npos, loop.wait_err(kEnter)) << loop.err();
	loop.signal(SIGINT);
	EXPECT_EQ(0, loop.wait_exit(3));
	EXPECT_FALSE(read_doc(hub, "web_status.json").is_null());
	EXPECT_FALSE(read_doc(hub, "status.json").is_null());
}

TEST(FabricmonLoop, UnwritableDirectoryIsSaidOnceAndRecovered)
{
	Hub hub;
	std::string dir = hub.dir() + "/root/var/www/zerin";
	ASSERT_EQ(0, rmdir(dir.c_str()));
	Background loop({kBin, "-l"}, env_of(hub, nullptr));
	ASSERT_NE(npos, loop.wait_err("<warn> cannot write /var/www/zerin/status.json: No such file or directory\n", 5))
		<< loop.err();
	hubtest::pause_s(2.2);
	EXPECT_EQ(1u, hubtest::count(loop.err(), "cannot write /var/www/zerin/web_status.json"));
	ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
	EXPECT_NE(npos, loop.wait_err("[VTRL] writing /var/www/zerin/web_status.json again\n", 5)) << loop.err();
	loop.signal(SIGINT);
	EXPECT_EQ(0, loop.wait_exit());
	EXPECT_FALSE(read_doc(hub, "status.json").is_null());
}

} // namespace
