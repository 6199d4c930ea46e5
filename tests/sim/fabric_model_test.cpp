// The top window as the monitoring path reads it: counters that hold what
// is put until given a rate, then count on at it and wrap; registers
// without behaviour that hold what is put.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/hal.h"
#include "common/uio.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

constexpr uint32_t kTopLen = 0x400;

class Fabric : public inproc::HubTest {
public:
	// A read as the programs make it, with the monotonic times around it.
	struct Timed {
		double before, after;
		uint32_t value;
	};

protected:
	static void SetUpTestSuite()
	{
		shared();
		top_ = uio_map("uio_zerinhub04_top", kTopLen);
		ASSERT_NE(nullptr, top_);
	}
	static void TearDownTestSuite() { uio_unmap(top_, kTopLen); }

	static Timed read(uint32_t off)
	{
		Timed t;
		t.before = hubtest::now();
		t.value = hal_rd32(top_, off);
		t.after = hubtest::now();
		return t;
	}
	static uint32_t rd(uint32_t off) { return hal_rd32(top_, off); }
	static std::vector<uint32_t> whole_window()
	{
		std::vector<uint32_t> v;
		for (uint32_t off = 0; off < kTopLen; off += 4)
			v.push_back(off == 0x14 ? 0 : rd(off)); // 0x14: the JTAG master
		return v;
	}
	static void rate(const std::string &counter, uint32_t hz) { hub().sim({"rate", counter, std::to_string(hz)}); }

	static void *top_;
};
void *Fabric::top_ = nullptr;

// Counts from 'from' to 'to', modulo 2^32, lie within what 'hz' gives over
// the shortest and the longest interval the two reads allow (one count of
// rounding either way).
void expect_counted(uint32_t hz, const Fabric::Timed &from, const Fabric::Timed &to, const char *what)
{
	uint32_t counted = to.value - from.value;
	double least = hz * (to.before - from.after), most = hz * (to.after - from.before);
	EXPECT_GE(counted + 1.0, least) << what;
	EXPECT_LE(counted, most + 1.0) << what;
}

TEST_F(Fabric, CountersHoldWhatIsPutUntilGivenARate)
{
	const uint32_t offs[] = {0x1c, 0x40, 0x50, 0x7c, 0x100, 0x124, 0x16c, 0x1c8, 0x1e4, 0x254, 0x28c};
	for (uint32_t off : offs)
		hub().set("top", off, 0x1000 + off);
	std::vector<uint32_t> first = whole_window();
	hubtest::pause_s(0.05);
	EXPECT_EQ(first, whole_window());
	for (uint32_t off : offs) {
		EXPECT_EQ(0x1000 + off, rd(off)) << std::hex << off;
		EXPECT_EQ(0x1000 + off, hub().get("top", off)) << std::hex << off;
	}
	// Reads are not journalled; injections and rates neither.
	rate("sys_clock", 1000);
	rd(0x1c);
	EXPECT_EQ("", hub().journal());
}

// Each name counts at its own register and nowhere else.
TEST_F(Fabric, NamedCountersSitAtTheirRegisters)
{
	const struct {
		const char *name;
		uint32_t off;
	} cases[] = {
		{"sys_clock", 0x1c},
		{"ch0_clock", 0x28},
		{"ch6_clock", 0x40},
		{"xg_ref_clock", 0x48},
		{"ch_ref_clock", 0x4c},
		{"clay_ref_clock", 0x50},
		{"xg3_clock", 0x7c},
		{"fec_no_data_errors", 0xdc},
		{"xg0_tx_packets", 0x100},
		{"xg1_rx_packets", 0x10c},
		{"xg3_tx_packets", 0x118},
		{"ch0_rx_packets", 0x124},
		{"ch6_tx_packets", 0x150},
		{"ch6_rx_packets", 0x154},
		{"adder0_in_packets", 0x158},
		{"adder5_in_packets", 0x16c},
		{"ch6_link_events", 0x1a8},
		{"fec_tx_packets", 0x1b0},
		{"fec_rx_packets", 0x1b4},
		{"fec_throttle_count", 0x1b8},
		{"dec_tx_packets", 0x1c0},
		{"dec_rx_packets", 0x1c4},
		{"dec_adder_packets", 0x1c8},
		{"cpu_tx_packets", 0x1e0},
		{"cpu_rx_packets", 0x1e4},
		{"adder5_unready_count", 0x214},
		{"adder5_throttle_count", 0x234},
		{"adder5_discard_count", 0x254},
		{"fec_mm2s_axis_count", 0x260},
		{"dec_s2mm_sts_count", 0x28c},
	};
	for (auto &c : cases) {
		rate(c.name, 10000000);
		std::vector<uint32_t> before = whole_window();
		hubtest::pause_s(0.01);
		std::vector<uint32_t> after = whole_window();
		rate(c.name, 0);
		for (uint32_t off = 0; off < kTopLen; off += 4)
			EXPECT_EQ(off == c.off, before[off / 4] != after[off / 4])
				<< c.name << " at 0x" << std::hex << off;
	}
}

TEST_F(Fabric, CountersCountAtTheRateSet)
{
	const struct {
		std::vector<std::string> set; // hubsim rate ARGS
		uint32_t off, hz;
	} cases[] = {
		{{"sys_clock", "250000000"}, 0x1c, 250000000},
		{{"top", "0x104", "1000"}, 0x104, 1000},
		{{"0x120", "4294967295"}, 0x120, 4294967295u},
		{{"ch*_rx_packets", "12345"}, 0x13c, 12345},
	};
	for (auto &c : cases) {
		std::vector<std::string> args = {"rate"};
		args.insert(args.end(), c.set.begin(), c.set.end());
		hub().sim(args);
		Timed a = read(c.off);
		hubtest::pause_s(0.1);
		Timed b = read(c.off);
		expect_counted(c.hz, a, b, c.set[0].c_str());
		EXPECT_NE(a.value, b.value) << c.set[0];
	}
	// A pattern reaches every counter it names, and no other.
	uint32_t ch0 = rd(0x124), ch6 = rd(0x154), tx = rd(0x150);
	hubtest::pause_s(0.01);
	EXPECT_NE(ch0, rd(0x124));
	EXPECT_NE(ch6, rd(0x154));
	EXPECT_EQ(tx, rd(0x150));
}

TEST_F(Fabric, SetRebasesARunningCounter)
{
	rate("ch0_tx_packets", 1000000);
	hubtest::pause_s(0.05);
	Timed put{hubtest::now(), 0, 5000};
	hub().set("top", 0x120, 5000);
	put.after = hubtest::now();
	Timed a = read(0x120);
	expect_counted(1000000, put, a, "read after set");
	hubtest::pause_s(0.05);
	Timed b = read(0x120);
	expect_counted(1000000, a, b, "counting on");
	// hubsim sees the counter move as the programs do.
	uint32_t seen = hub().get("top", 0x120);
	EXPECT_GT(seen, b.value);
}

TEST_F(Fabric, ACounterWrapsBetweenReads)
{
	const uint32_t hz = 100000, start = 0xffffffff - 20000; // 0.2 s before the wrap
	rate("xg0_rx_packets", hz);
	Timed put{hubtest::now(), 0, start};
	hub().set("top", 0x104, start);
	put.after = hubtest::now();
	Timed a = read(0x104);
	hubtest::pause_s(0.3);
	Timed b = read(0x104);
	EXPECT_LT(b.value, start);
	expect_counted(hz, put, b, "since set");
	expect_counted(hz, a, b, "between reads");
	// The difference a monitor takes, in unsigned 32-bit arithmetic.
	EXPECT_LT(b.value - a.value, 0x80000000u);
}

TEST_F(Fabric, ZeroRateStopsACounterWhereItStands)
{
	rate("cpu_rx_packets", 1000000);
	hubtest::pause_s(0.02);
	rate("cpu_rx_packets", 0);
	uint32_t held = rd(0x1e4);
	EXPECT_NE(0u, held);
	hubtest::pause_s(0.05);
	EXPECT_EQ(held, rd(0x1e4));
	EXPECT_EQ(held, hub().get("top", 0x1e4));
	// Started again, it goes on from there.
	Timed from{hubtest::now(), 0, held};
	rate("cpu_rx_packets", 1000);
	from.after = hubtest::now();
	hubtest::pause_s(0.05);
	expect_counted(1000, from, read(0x1e4), "restarted");
}

TEST_F(Fabric, ClocksRunAtTheirNominalRates)
{
	hub().sim({"rate", "clocks"});
	const struct {
		uint32_t off, hz;
	} cases[] = {
		{0x1c, 250000000}, {0x28, 125000000}, {0x40, 125000000}, {0x48, 156250000},
		{0x4c, 125000000}, {0x50, 100000000}, {0x70, 156250000}, {0x7c, 156250000},
	};
	std::vector<Timed> first;
	for (auto &c : cases)
		first.push_back(read(c.off));
	hubtest::pause_s(0.05);
	for (size_t i = 0; i < first.size(); i++)
		expect_counted(cases[i].hz, first[i], read(cases[i].off), "clock");
	// Packet counters are left alone.
	EXPECT_EQ(0u, rd(0x100));
	// The list shows NAME OFFSET HZ VALUE.
	std::istringstream list(hub().hubsim({"rate"}).out);
	std::string name, off;
	uint32_t hz = 0;
	list >> name >> off >> hz;
	EXPECT_EQ("sys_clock", name);
	EXPECT_EQ("0x01c", off);
	EXPECT_EQ(250000000u, hz);
}

TEST_F(Fabric, RefusedRatesChangeNothing)
{
	const std::vector<std::vector<std::string>> cases = {
		{"rate", "top", "0x8c", "5"}, // link bits
		{"rate", "0x102", "5"},
		{"rate", "0x290", "5"},
		{"rate", "xg4_clock", "5"},
		{"rate", "sys_clock", "-1"},
		{"rate", "sys_clock", "0x100000000"},
		{"rate", "sys_clock", "fast"},
		{"rate", "sys_clock"},
		{"rate", "sys_clock", "1", "no_such_*", "1"},
		{"rate", "clocks", "1"},
	};
	for (auto &args : cases) {
		auto r = hub().hubsim(args);
		EXPECT_NE(0, r.status) << args[1];
		EXPECT_NE("", r.err) << args[1];
	}
	EXPECT_EQ(rd(0x1c), rd(0x1c));
	EXPECT_EQ(0u, rd(0x1c));
	auto help = hubtest::run({"hubsim", "--help"});
	EXPECT_NE(std::string::npos, help.out.find("hubsim rate DIR [top] COUNTER HZ..."));
}

// Link, lane, lock and deadlock bits, the error and FEC/decoder counters:
// what `hubsim set` puts is what the programs read, clocks running or not.
TEST_F(Fabric, RegistersWithoutBehaviourHoldWhatIsPut)
{
	hub().sim({"rate", "clocks"});
	const uint32_t offs[] = {0x5c, 0x60,  0x6c,  0x8c,  0x90,  0x98,  0xa0,	 0xa4,	0xd0,  0xd4,  0xd8,  0xf8,
				 0xfc, 0x170, 0x188, 0x1d0, 0x1d4, 0x1d8, 0x200, 0x220, 0x240, 0x214, 0x234, 0x254};
	for (uint32_t off : offs)
		hub().set("top", off, 0xa5000000 | off);
	hubtest::pause_s(0.02);
	for (uint32_t off : offs)
		EXPECT_EQ(0xa5000000 | off, rd(off)) << std::hex << off;
}

TEST_F(Fabric, CreatedWithFourPortsAndSixChains)
{
	EXPECT_EQ(0x0604u, rd(0x0c));
	EXPECT_EQ(0x0604u, hub().get("top", 0x0c));
}

TEST_F(Fabric, LinkBitsAndEventsSetAtOnce)
{
	hub().set("top", 0x5c, 0x12ff3400);
	hub().set("top", 0x8c, 0x0f00); // four modules
	hub().sim({"xglink", "XG2", "up"});
	hub().sim({"xglink", "XG2", "flap"});
	hub().sim({"xglink", "XG1", "flap"});
	EXPECT_EQ(0x0f04u, rd(0x8c));
	// A byte wraps without touching its neighbours.
	EXPECT_EQ(0x12003500u, rd(0x5c));
	hub().sim({"xglink", "XG2", "down"});
	EXPECT_EQ(0x0f00u, rd(0x8c));
	EXPECT_EQ(0u, hub().journal().size());
}

TEST_F(Fabric, LinkChangesLandWhenTheirTimeComes)
{
	hub().sim({"xglink", "XG0", "up", "1.5"});
	hub().sim({"xglink", "XG0", "down", "0.3"});
	hub().sim({"xglink", "XG3", "flap", "0.3"});
	std::string list = hub().hubsim({"xglink"}).out;
	EXPECT_EQ(3u, hubtest::count(list, " s: XG")) << list;
	hub().sim({"xglink", "XG0", "up"});
	EXPECT_EQ(1u, rd(0x8c));
	hubtest::pause_s(0.5);
	EXPECT_EQ(0u, rd(0x8c));
	EXPECT_EQ(0x01000000u, rd(0x5c));
	hubtest::pause_s(1.2);
	EXPECT_EQ(1u, rd(0x8c));
	EXPECT_EQ(0u, hubtest::count(hub().hubsim({"xglink"}).out, " s: XG"));
}

TEST_F(Fabric, RefusedLinkChangesChangeNothing)
{
	for (auto args : std::vector<std::vector<std::string>>{{"XG4", "up"},
							       {"XG", "up"},
							       {"XG0", "sideways"},
							       {"XG0", "up", "-1"},
							       {"XG0", "up", "soon"},
							       {"XG0"},
							       {"XG0", "up", "1", "2"}}) {
		args.insert(args.begin(), "xglink");
		auto r = hub().hubsim(args);
		EXPECT_EQ(2, r.status) << args[1];
		EXPECT_FALSE(r.err.empty()) << args[1];
	}
	hubtest::pause_s(0.05);
	EXPECT_EQ(0u, rd(0x8c));
	EXPECT_EQ(0u, rd(0x5c));
	EXPECT_EQ(0u, hubtest::count(hub().hubsim({"xglink"}).out, " s: XG"));
}

} // namespace
