// The LTC4260 and HDC1010 drivers and the power and environment reports,
// called in-process against one virtual hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "common/reg_access.h"
#include "hub_04/sensors/power_env.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::capture;
using hubtest::Captured;
using hubtest::red;

// Fixture for the sensor drivers against the virtual hub: the suite sets up register access once,
// and each test starts with both power-monitor tables reset, so cached readings and peak power
// from one test never reach the next.
class Chips : public inproc::HubTest {
protected:
	static void SetUpTestSuite()
	{
		shared();
		// Every test below goes through this access path, so a failure here stops the whole suite
		// rather than each test failing alone.
		ASSERT_EQ(0, reg_access_init());
	}
	void SetUp() override
	{
		// The base reset comes first; the table walk then stops at the entry with a null name,
		// which ends each table (power_dev_a[7] is checked to be that entry below).
		HubTest::SetUp();
		// The drivers' own state, as the program starts with it.
		for (ltc4260_dev *t : {power_dev_a, power_dev_b})
			for (ltc4260_dev *d = t; d->name; d++)
				*d = fresh(*d);
	}
	// Keeps bus, address, sense resistance and name from the table entry and zeroes the register
	// cache and every derived value, including peak power.
	static ltc4260_dev fresh(const ltc4260_dev &d)
	{
		return {d.bus, d.address, d.sense_resistance, {0}, 0, 0, 0, 0, 0, 0, d.name};
	}
};

std::string status_text(const ltc4260_dev &d)
{
	// Turns what ltc4260_fprint_status writes to a stream into a string, so whole status blocks
	// can be compared exactly.
	return hubtest::printed([&](FILE *f) { ltc4260_fprint_status(f, &d); });
}

// Worked numbers from the first case: 200 sense counts give 0.06 V (0.3 mV a count), over 2 mOhm
// that is 30 A; 30 source counts give 12 V (0.4 V a count); 12 V times 30 A is 360 W; one ADIN
// count is 0.01 V.
TEST_F(Chips, Ltc4260Measurements)
{
	struct {
		double rsense;
		int sense, source, adin;
		double sense_v, amps, volts, watts, adin_v;
	} cases[] = {
		// The main supply of a later board: 2 mOhm.
		{0.002, 200, 30, 0, 0.06, 30.0, 12.0, 360.0, 0.0},
		{0.009, 255, 255, 255, 0.0765, 8.5, 102.0, 867.0, 2.55},
		{0.008, 0, 120, 1, 0.0, 0.0, 48.0, 0.0, 0.01},
	};
	for (auto &c : cases) {
		hub().sim({"ltc4260", "1", "sense", std::to_string(c.sense), "source", std::to_string(c.source), "adin",
			   std::to_string(c.adin)});
		// Built by hand rather than from a table, so peak power starts at zero and after one
		// refresh must equal the power just measured.
		ltc4260_dev d = {1, 0x48, c.rsense, {0}, 0, 0, 0, 0, 0, 0, "MAIN   "};
		ASSERT_EQ(0, ltc4260_update_regs(&d));
		EXPECT_EQ(c.sense, d.registers[LTC4260_SENSE]);
		EXPECT_EQ(0x90, d.registers[LTC4260_STATUS]);
		EXPECT_EQ(0, d.registers[7]);
		EXPECT_NEAR(c.sense_v, d.sense_voltage, 1e-9);
		EXPECT_NEAR(c.amps, d.current, 1e-9);
		EXPECT_NEAR(c.volts, d.source_voltage, 1e-9);
		EXPECT_NEAR(c.watts, d.power, 1e-6);
		EXPECT_NEAR(c.adin_v, d.adin_voltage, 1e-9);
		EXPECT_NEAR(c.watts, d.peak_power, 1e-6);

		double v = -1;
		// The getters must agree with the fields that the refresh filled in.
		EXPECT_EQ(0, ltc4260_get_sense_voltage(&d, &v));
		EXPECT_NEAR(c.sense_v, v, 1e-9);
		EXPECT_EQ(0, ltc4260_get_source_voltage(&d, &v));
		EXPECT_NEAR(c.volts, v, 1e-9);
		EXPECT_EQ(0, ltc4260_get_adin_voltage(&d, &v));
		EXPECT_NEAR(c.adin_v, v, 1e-9);
		EXPECT_EQ(0, ltc4260_get_sense_current(&d, &v));
		EXPECT_NEAR(c.amps, v, 1e-9);
	}
}

// At 8 mOhm, 100 sense counts and 12 V give 3.75 A and 45 W; the second refresh, with 10 counts,
// gives 4.5 W, while the peak keeps 45 W.
TEST_F(Chips, Ltc4260PeakPowerAndFailedRefresh)
{
	ltc4260_dev d = {2, 0x4a, 0.008, {0}, 0, 0, 0, 0, 0, 0, "CHAIN 1"};
	hub().sim({"ltc4260", "2", "sense", "100", "source", "30"});
	ASSERT_EQ(0, ltc4260_update_regs(&d));
	hub().sim({"ltc4260", "2", "sense", "10", "status", "0x98", "fault", "0x08"});
	ASSERT_EQ(0, ltc4260_update_regs(&d));
	EXPECT_NEAR(45.0, d.peak_power, 1e-6);
	EXPECT_NEAR(4.5, d.power, 1e-6);

	// A silent chip leaves the last good refresh whole.
	ltc4260_dev before = d;
	hub().sim({"ltc4260", "2", "silent", "1", "sense", "200"});
	Captured c = capture([&] { EXPECT_EQ(-1, ltc4260_update_regs(&d)); });
	EXPECT_EQ(0, memcmp(before.registers, d.registers, sizeof(d.registers)));
	EXPECT_EQ(before.power, d.power);
	EXPECT_EQ(before.current, d.current);
	EXPECT_EQ(0u, c.err.find("\x1b[31m<err> dev/ltc4260+")) << c.err;
	EXPECT_NE(std::string::npos, c.err.find(" in ltc4260_update_regs\n")) << c.err;

	double v = 7;
	// With the chip silent the getter answers below zero and leaves the caller's variable
	// untouched; it does not fall back on the cached refresh.
	EXPECT_LT(ltc4260_get_source_voltage(&d, &v), 0);
	EXPECT_EQ(7, v);
}

// Status bits are named from bit 7 down to bit 0 in that order, as 0xff shows; the fault line
// names only bits 5 down to 0.
TEST_F(Chips, Ltc4260StatusLines)
{
	struct {
		uint8_t status, fault;
		const char *status_line, *fault_line;
	} cases[] = {
		{0x90, 0x10, "STATUS    : FET_ON BOARD_PRESENT \n", "FAULT     : BOARD_PRESENT\n"},
		{0x00, 0x00, "STATUS    : \n", "FAULT     : \n"},
		{0xff, 0xff,
		 "STATUS    : FET_ON GPIO_IN FET_SHORT BOARD_PRESENT POWER_BAD OVERCURRENT UNDERVOLTAGE "
		 "OVERVOLTAGE \n",
		 "FAULT     : FET_SHORT BOARD_PRESENTPOWER_BAD OVERCURRENT UNDERVOLTAGE OVERVOLTAGE \n"},
		{0x21, 0x24, "STATUS    : FET_SHORT OVERVOLTAGE \n", "FAULT     : FET_SHORT OVERCURRENT \n"},
	};
	for (auto &c : cases) {
		// Only cached registers (index 2 is status, index 3 is fault) and stored values go into
		// the report; the voltage, current and power lines print the fields given here, with no
		// bus access.
		ltc4260_dev d = {1, 0x48, 0.002,    {0, 0, c.status, c.fault, 0, 0, 0, 0}, 0.06, 12.0, 30.0, 360.0,
				 0, 0,	  "MAIN   "};
		EXPECT_EQ(std::string(c.status_line) + c.fault_line + "IN[V]     : 12.00\nIN[A]     : 30.00\n" +
				  "IN[W]     : 360.00\n",
			  status_text(d));
	}
}

TEST_F(Chips, Ltc4260FaultClearingAndFet)
{
	// Simulator chip 4 is entry 3 of table b, which the journal places on i2c-6 at 0x4a.
	ltc4260_dev d = power_dev_b[3];
	hub().sim({"ltc4260", "4", "fault", "0x2a", "control", "0x13"});
	hub().clear_journal();
	EXPECT_EQ(0, ltc4260_clear_faults(&d));
	EXPECT_EQ(0, ltc4260_fet_ctrl(&d, true));
	EXPECT_EQ(0, ltc4260_fet_ctrl(&d, false));
	// Only writes reach the journal: clear_faults writes zero to register 3, and fet_ctrl writes
	// CONTROL back, read as 0x13, with bit 3 set (0x1b) or cleared (0x13).
	EXPECT_EQ("i2c-6:0x4a W 0x3 0x0\ni2c-6:0x4a W 0x0 0x1b\ni2c-6:0x4a W 0x0 0x13\n", hub().journal());
	ASSERT_EQ(0, ltc4260_update_regs(&d));
	EXPECT_EQ(0, d.registers[LTC4260_FAULT]);

	// No CONTROL byte is made up for a chip that did not answer.
	hub().sim({"ltc4260", "4", "silent", "1"});
	hub().clear_journal();
	EXPECT_EQ(-1, ltc4260_clear_faults(&d));
	EXPECT_EQ(-1, ltc4260_fet_ctrl(&d, true));
	EXPECT_EQ("", hub().journal());
}

// Each budget is one read beyond the refused ones: 129 busy reads are followed by an answer on
// read 130, while 130 busy reads use the whole budget and fail. Counts 0x64d9 and 0x6666 scale to
// 25 C and 40 %.
TEST_F(Chips, Hdc1010ConversionCounts)
{
	hdc1010_dev env = env_dev[0];
	double v;
	// The chip refuses 'busy' reads after the start; the driver makes at
	// most 130 reads for a temperature and 127 for a humidity.
	struct {
		const char *busy;
		bool humidity;
		int rc;
		const char *reads;
	} cases[] = {
		{"129", false, 0, "130"}, {"130", false, -1, "130"}, {"100000", false, -1, "130"},
		{"126", true, 0, "127"},  {"127", true, -1, "127"},
	};
	for (auto &c : cases) {
		hub().sim({"hdc1010", "busy_reads", c.busy, "temp", "0x64d9", "humid", "0x6666"});
		Captured out = capture(
			[&] { EXPECT_EQ(c.rc, c.humidity ? get_humidity(&env, &v) : get_temp(&env, &v)) << c.busy; });
		// The simulator's own dump holds the number of reads it served, which is what the counts
		// are checked against.
		auto shown = hub().hubsim({"hdc1010"});
		EXPECT_NE(std::string::npos, shown.out.find(std::string("\nreads         ") + c.reads + "\n"))
			<< c.busy << shown.out;
		if (c.rc == 0) {
			EXPECT_EQ("", out.err);
			EXPECT_NEAR(c.humidity ? 40.0 : 25.0, v, 0.01);
		} else {
			EXPECT_EQ(0u, out.err.find("\x1b[31m<err> dev/hdc1010+")) << out.err;
			EXPECT_NE(std::string::npos,
				  out.err.find(" in hdc1010_conv_reg16 -- (6 No such device or address) failed i2c "
					       "transaction\n"))
				<< out.err;
		}
	}
}

TEST_F(Chips, Hdc1010ConversionTime)
{
	hdc1010_dev env = env_dev[0];
	double v;
	// The healthy chip converts in about 6.5 ms, well inside the budget.
	EXPECT_EQ(0, get_temp(&env, &v));
	EXPECT_EQ(0, get_humidity(&env, &v));
	auto shown = hub().hubsim({"hdc1010"}).out;
	// A single read would mean the answer came before the conversion time had passed.
	EXPECT_EQ(std::string::npos, shown.find("\nreads         1\n")) << "answered before converting";

	// A two-second conversion lies beyond the driver's polling budget, so the temperature read
	// fails.
	hub().sim({"hdc1010", "conv_temp_us", "2000000"});
	capture([&] { EXPECT_EQ(-1, get_temp(&env, &v)); });
	// Moving the pointer elsewhere does not end the conversion under way.
	uint16_t w = 0;
	EXPECT_LT(hdc1010_rd_reg16(1, 0x40, 0xfe, &w), 0);
	hub().sim({"hdc1010", "conv_temp_us", "0"});
	EXPECT_EQ(0, hdc1010_rd_reg16(1, 0x40, 0xfe, &w));
	EXPECT_EQ(0x5449, w);
}

// Counts the entries of /proc/self/fd; the directory's own descriptor and the dot entries are
// included, but the same offset appears in every count, so comparisons still hold.
size_t open_fds()
{
	size_t n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (d && readdir(d))
		n++;
	if (d)
		closedir(d);
	return n;
}

// Success, running out of busy reads and a silent chip must each give their descriptor back.
TEST_F(Chips, Hdc1010ClosesItsDescriptor)
{
	hdc1010_dev env = env_dev[0];
	double v;
	size_t before = open_fds();
	EXPECT_EQ(0, get_temp(&env, &v));
	hub().sim({"hdc1010", "busy_reads", "1000"});
	capture([&] { EXPECT_EQ(-1, get_humidity(&env, &v)); });
	hub().sim({"hdc1010", "silent", "1"});
	capture([&] { EXPECT_EQ(-1, get_temp(&env, &v)); });
	EXPECT_EQ(before, open_fds());

	// No bus at all: the descriptor cannot even be had.
	uint16_t w;
	// Bus 99 has no node, so the error names the function without an errno text.
	Captured c = capture([&] { EXPECT_EQ(-1, hdc1010_conv_reg16(99, 0x40, 0, &w, 13000)); });
	EXPECT_EQ(0u, c.err.find("\x1b[31m<err> dev/hdc1010+")) << c.err;
	EXPECT_NE(std::string::npos, c.err.find(" in hdc1010_conv_reg16\n")) << c.err;
}

// Both values scale a 16-bit count over 65536: temperature is count * 165 / 65536 - 40, so 0x8000
// gives 42.5 C; humidity is count * 100 / 65536, so 0x8000 gives 50 %.
TEST_F(Chips, Hdc1010Scaling)
{
	hdc1010_dev env = env_dev[0];
	struct {
		const char *count;
		double celsius, percent;
	} cases[] = {
		{"0", -40.0, 0.0},
		{"0xffff", 124.9975, 99.9985},
		{"0x8000", 42.5, 50.0},
	};
	for (auto &c : cases) {
		hub().sim({"hdc1010", "temp", c.count, "humid", c.count});
		double t = 0, h = 0;
		ASSERT_EQ(0, get_temp(&env, &t));
		ASSERT_EQ(0, get_humidity(&env, &h));
		EXPECT_NEAR(c.celsius, t, 1e-4);
		EXPECT_NEAR(c.percent, h, 1e-4);
	}
}

TEST_F(Chips, Hdc1010RegistersInChipOrder)
{
	uint16_t v = 0;
	EXPECT_EQ(0, hdc1010_rd_reg16(1, 0x40, 0xfe, &v));
	EXPECT_EQ(0x5449, v);
	hub().clear_journal();
	// A successful write returns 1, not 0, and the journal shows the whole 16-bit word as one
	// value.
	EXPECT_EQ(1, hdc1010_wr_reg16(1, 0x40, 0x02, 0x1400));
	EXPECT_EQ("i2c-1:0x40 W 0x2 0x1400\n", hub().journal());
	EXPECT_NE(std::string::npos, hub().hubsim({"hdc1010"}).out.find("config        0x1400\n"));

	hub().sim({"hdc1010", "silent", "1"});
	double t;
	hdc1010_dev env = env_dev[0];
	Captured c = capture([&] { EXPECT_EQ(-1, get_temp(&env, &t)); });
	EXPECT_NE(std::string::npos, c.err.find("(6 No such device or address) failed i2c transaction")) << c.err;
	EXPECT_LT(hdc1010_rd_reg16(1, 0x40, 0xfe, &v), 0);
}

// From these cases, table b is chosen when bit 12 or bit 13 of CPLD register 0x07 is set; higher
// bits, as in 0xcfff and 0xc000, play no part.
TEST_F(Chips, TableFollowsHardwareRevision)
{
	struct {
		uint32_t hw_stat;
		ltc4260_dev *table;
	} cases[] = {
		{0x0000, power_dev_a}, {0x1000, power_dev_b}, {0x2000, power_dev_b},
		{0x3000, power_dev_b}, {0xcfff, power_dev_a}, {0xf000, power_dev_b},
	};
	for (auto &c : cases) {
		hub().set("cpld", 0x07, c.hw_stat);
		set_power_dev();
		EXPECT_EQ(c.table, power_dev) << std::hex << c.hw_stat;
	}
	EXPECT_EQ(0.001, power_dev_a[0].sense_resistance);
	EXPECT_EQ(0.002, power_dev_b[0].sense_resistance);
	EXPECT_EQ(0.009, power_dev_a[6].sense_resistance);
	EXPECT_EQ(0.008, power_dev_b[6].sense_resistance);
	EXPECT_EQ(nullptr, power_dev_a[7].name);

	// Unreadable: the table chosen before stays.
	hub().sim({"line", "cpld_noanswer", "1"});
	for (ltc4260_dev *before : {power_dev_a, power_dev_b}) {
		// Each table is preset in turn so that keeping it cannot pass by chance.
		power_dev = before;
		Captured c = capture([] { set_power_dev(); });
		EXPECT_EQ(red("failed to read @07"), c.err);
		EXPECT_EQ(before, power_dev);
	}
}

// Table b's main supply at 2 mOhm: 4.95 A at 12 V makes 59.40 W.
const char kMainLines[] = "STATUS    : FET_ON BOARD_PRESENT \n"
			  "FAULT     : \n"
			  "IN[V]     : 12.00\n"
			  "IN[A]     : 4.95\n"
			  "IN[W]     : 59.40\n";
const char kMainHex[] = "00000000  1b 00 90 00 21 1e 78 00  00 00 00 00 00 00 00 00  |....!.x.........|\n";

// Verbosity 0 and up prints the header on stderr, 1 and up adds the hex dump of the cached
// registers, and -1 drops the header but keeps the dump.
TEST_F(Chips, PowerMonitorReportVerbosity)
{
	hub().set("cpld", 0x07, 0x1000);
	struct {
		int verbosity;
		bool header, hex;
	} cases[] = {{0, true, false}, {1, true, true}, {4, true, true}, {-1, false, true}};
	for (auto &c : cases) {
		Captured out = capture([&] { print_pwr_mon(1, c.verbosity); });
		EXPECT_EQ(c.header ? "[VTRL] MAIN    LTC4260 @48\n" : "", out.err) << c.verbosity;
		EXPECT_EQ(std::string(kMainLines) + (c.hex ? kMainHex : ""), out.out) << c.verbosity;
	}
}

TEST_F(Chips, PowerMonitorReportSelection)
{
	hub().set("cpld", 0x07, 0x0000);
	Captured all = capture([] { print_pwr_mon(-1, 0); });
	EXPECT_EQ("[VTRL] MAIN    LTC4260 @48\n[VTRL] CHAIN 1 LTC4260 @4a\n[VTRL] CHAIN 2 LTC4260 @4a\n"
		  "[VTRL] CHAIN 3 LTC4260 @4a\n[VTRL] CHAIN 4 LTC4260 @4a\n[VTRL] CHAIN 5 LTC4260 @4a\n"
		  "[VTRL] CHAIN 6 LTC4260 @4a\n",
		  all.err);
	// Table a: the main supply's 1 mOhm doubles the current.
	EXPECT_EQ(0u, all.out.find("STATUS    : FET_ON BOARD_PRESENT \nFAULT     : \nIN[V]     : 12.00\n"
				   "IN[A]     : 9.90\nIN[W]     : 118.80\n"))
		<< all.out;
	// Seven monitors with five lines each make 35 lines.
	EXPECT_EQ(35u, (size_t)std::count(all.out.begin(), all.out.end(), '\n'));

	hub().sim({"ltc4260", "7", "sense", "20", "status", "0x98", "fault", "0x08"});
	// Chip 7 is CHAIN 6, 9 mOhm in table a: 20 counts are 6 mV, so 0.67 A and 8.00 W at 12 V.
	Captured last = capture([] { print_pwr_mon(7, 0); });
	EXPECT_EQ("[VTRL] CHAIN 6 LTC4260 @4a\n", last.err);
	EXPECT_EQ("STATUS    : FET_ON BOARD_PRESENT POWER_BAD \nFAULT     : POWER_BAD \nIN[V]     : 12.00\n"
		  "IN[A]     : 0.67\nIN[W]     : 8.00\n",
		  last.out);

	// Only -1 or 1 to 7 select monitors; anything else prints nothing at all.
	for (int index : {0, 8, -2, 100}) {
		Captured none = capture([&] { print_pwr_mon(index, 1); });
		EXPECT_EQ("", none.out + none.err) << index;
	}
}

TEST_F(Chips, PowerMonitorReportAfterFailedRefresh)
{
	hub().set("cpld", 0x07, 0x1000);
	capture([] { print_pwr_mon(1, 0); });
	hub().sim({"ltc4260", "1", "silent", "1"});
	// The refresh fails and its error follows the header, yet the lines still show the last good
	// refresh.
	Captured c = capture([] { print_pwr_mon(1, 1); });
	EXPECT_EQ(std::string(kMainLines) + kMainHex, c.out);
	EXPECT_EQ(0u, c.err.find("[VTRL] MAIN    LTC4260 @48\n\x1b[31m<err> dev/ltc4260+")) << c.err;

	// Before any good refresh the lines show zeros.
	hub().sim({"ltc4260", "2", "silent", "1"});
	// Chip 2 was never read in this test, and SetUp zeroed its cache.
	Captured z = capture([] { print_pwr_mon(2, 0); });
	EXPECT_EQ("STATUS    : \nFAULT     : \nIN[V]     : 0.00\nIN[A]     : 0.00\nIN[W]     : 0.00\n", z.out);
}

TEST_F(Chips, ClearingFaultsOfEveryMonitor)
{
	hub().set("cpld", 0x07, 0x2000);
	for (const char *n : {"1", "4", "7"})
		hub().sim({"ltc4260", n, "fault", "0x3f"});
	hub().clear_journal();
	// With 0 each monitor is named on stderr before its fault register gets zero; all seven buses
	// are written, in table order.
	Captured c = capture([] { clear_pwr_mon_faults(0); });
	EXPECT_EQ("[VTRL] clear faults for MAIN    LTC4260 @48\n[VTRL] clear faults for CHAIN 1 LTC4260 @4a\n"
		  "[VTRL] clear faults for CHAIN 2 LTC4260 @4a\n[VTRL] clear faults for CHAIN 3 LTC4260 @4a\n"
		  "[VTRL] clear faults for CHAIN 4 LTC4260 @4a\n[VTRL] clear faults for CHAIN 5 LTC4260 @4a\n"
		  "[VTRL] clear faults for CHAIN 6 LTC4260 @4a\n",
		  c.err);
	EXPECT_EQ("", c.out);
	EXPECT_EQ("i2c-1:0x48 W 0x3 0x0\ni2c-2:0x4a W 0x3 0x0\ni2c-4:0x4a W 0x3 0x0\ni2c-6:0x4a W 0x3 0x0\n"
		  "i2c-8:0x4a W 0x3 0x0\ni2c-10:0x4a W 0x3 0x0\ni2c-12:0x4a W 0x3 0x0\n",
		  hub().journal());
	EXPECT_NE(std::string::npos, hub().hubsim({"ltc4260", "7"}).out.find("fault    0x00"));

	// Quiet, and a silent chip does not stop the others.
	hub().sim({"ltc4260", "3", "silent", "1"});
	hub().clear_journal();
	Captured q = capture([] { clear_pwr_mon_faults(-1); });
	EXPECT_EQ("", q.out + q.err);
	std::string journal = hub().journal();
	// The silent chip writes nothing, so only six lines appear, yet the loop carries on past it.
	EXPECT_EQ(6u, (size_t)std::count(journal.begin(), journal.end(), '\n'));
}

TEST_F(Chips, EnvironmentReport)
{
	// The one environment sensor is at 1:40; index -1 and index 1 both select it.
	Captured c = capture([] { print_env_info(-1, 0); });
	EXPECT_EQ("[VTRL] (NE) HDC1010 1:40\n", c.err);
	EXPECT_EQ("TEMP[*C]  : 25.00\nHUMID{%]  : 40.00\n", c.out);

	hub().sim({"hdc1010", "temp", "0xffff", "humid", "0xffff"});
	// Verbosity -1 drops the header but keeps the register lines; the readings print with two
	// decimals, so 124.9975 appears as 125.00.
	Captured v = capture([] { print_env_info(1, -1); });
	EXPECT_EQ("", v.err);
	// The register lines show the bytes as the bus delivers them.
	EXPECT_EQ("TEMP[*C]  : 125.00\nHUMID{%]  : 100.00\n02: 0010\nfb: 1702\nfc: 3c4a\nfd: 0080\nfe: 4954\n"
		  "ff: 0010\n",
		  v.out);

	for (int index : {0, 2, -2}) {
		Captured none = capture([&] { print_env_info(index, 1); });
		EXPECT_EQ("", none.out + none.err) << index;
	}
}

TEST_F(Chips, EnvironmentReportFailures)
{
	// Running out of busy reads fails both readings; the temperature error comes first and nothing
	// reaches stdout.
	hub().sim({"hdc1010", "busy_reads", "100000"});
	Captured c = capture([] { print_env_info(1, 0); });
	EXPECT_EQ("", c.out);
	size_t temp = c.err.find(red("failed to get temperature"));
	size_t hum = c.err.find(red("failed to get humidity"));
	EXPECT_NE(std::string::npos, temp) << c.err;
	EXPECT_NE(std::string::npos, hum) << c.err;
	EXPECT_LT(temp, hum);

	hub().sim({"hdc1010", "silent", "1"});
	// At verbosity 2 each of the six registers is tried, and each failure is reported on its own.
	Captured s = capture([] { print_env_info(1, 2); });
	EXPECT_EQ("", s.out);
	for (const char *reg : {"02", "fb", "fc", "fd", "fe", "ff"})
		EXPECT_NE(std::string::npos, s.err.find(red(std::string("failed to read @") + reg))) << reg;
}

} // namespace
