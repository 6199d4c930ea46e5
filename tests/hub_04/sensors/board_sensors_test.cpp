// IIO die temperatures and the hwmon rail lookup against a virtual hub.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "hub_04/sensors/board_sensors.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

class BoardSensors : public inproc::HubTest {};

// Each entry is 10 bytes, enough for the longest name, STBY_12P0, with its NUL.
const char kRails[7][10] = {"SOM_1P8", "SOM_3P3", "SOM_12P0", "STBY_12P0", "SFP1_3P3", "SFP2_3P3", "SFP3_3P3"};

TEST_F(BoardSensors, DieTemperatures)
{
	// The healthy hub's values, through the monitor's own scale and offset.
	EXPECT_NEAR(40.19, readSensor("in_temp0_ps_temp"), 0.01);
	EXPECT_NEAR(41.52, readSensor("in_temp2_pl_temp"), 0.01);

	// The expected values fit (raw + offset) × scale / 1000, with a missing offset counted as 0.
	// For example, (41230 − 36058) × 7.771514892 / 1000 = 40.1943. Any value below zero marks a
	// read that must fail, and 1000 with offset −5000 is one such case.
	struct {
		const char *raw, *offset, *scale; // "-": no such file
		double value;			  // < 0: the read fails
	} cases[] = {
		{"40000", "-", "1.0", 40.0},
		{"36000", "-5000", "1.0", 31.0},
		{"41230", "-36058", "7.771514892", 40.1943},
		{"5000", "-5000", "1.0", 0.0},
		{"1000", "-5000", "1.0", -1},
		{"-", "0", "1.0", -1},
		{"40000", "0", "-", -1},
		{"-", "-", "-", -1},
		{"junk", "0", "1.0", -1},
		{"40000", "0", "", -1},
		{"40000", "junk", "1.0", -1},
	};
	for (auto &c : cases) {
		hub().sim({"iio", "in_temp2_pl_temp", "raw", c.raw, "offset", c.offset, "scale", c.scale});
		std::string label = std::string(c.raw) + " " + c.offset + " " + c.scale;
		// A result of exactly 0.0 still counts as a successful read, since the check is >= 0.
		if (c.value >= 0) {
			EXPECT_NEAR(c.value, readSensor("in_temp2_pl_temp"), 1e-4) << label;
			continue;
		}
		try {
			readSensor("in_temp2_pl_temp");
			ADD_FAILURE() << label << " read";
		} catch (const std::runtime_error &e) {
			// The message is exactly "Failed to read ", with no sensor name after it.
			EXPECT_STREQ("Failed to read ", e.what()) << label;
		}
	}
	EXPECT_THROW(readSensor("in_temp9_none"), std::runtime_error);
}

TEST_F(BoardSensors, EveryRailHasItsOwnDevice)
{
	std::set<std::string> seen;
	for (const char *rail : kRails) {
		const char *path = zerinhub04_lookup_hwmon_from_rail_name(rail);
		ASSERT_NE(nullptr, path) << rail;
		EXPECT_EQ(0, strncmp(path, "/sys/class/hwmon/hwmon", 22)) << path;
		// Each rail gives a path under /sys/class/hwmon that the simulator confirms as that rail's
		// own device.
		seen.insert(path);
		// The device found is the one the board gives the rail.
		EXPECT_EQ(std::string(path) + "\n", hub().hubsim({"hwmon", rail}).out.substr(0, strlen(path) + 1));
	}
	// Seven distinct paths mean that no two rails share a device.
	EXPECT_EQ(7u, seen.size());
	EXPECT_STREQ("/sys/class/hwmon/hwmon1", zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));
	// Only the exact name matches: the empty name, prefixes, lower case, a trailing space and an
	// unknown rail all give null.
	for (const char *other : {"", "SOM", "SOM_3P", "som_3p3", "SOM_3P3 ", "VCCINT"})
		EXPECT_EQ(nullptr, zerinhub04_lookup_hwmon_from_rail_name(other)) << other;
}

TEST_F(BoardSensors, RailNameMatchesWhole)
{
	// Only a longer name on the board: SOM_3P3 must not take it.
	hub().sim({"hwmon", "SOM_3P3", "name", "SOM_3P3X"});
	EXPECT_EQ(nullptr, zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));
	EXPECT_STREQ("/sys/class/hwmon/hwmon1", zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3X"));
	hub().sim({"hwmon", "SOM_3P3X", "name", "SOM_3"});
	EXPECT_EQ(nullptr, zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));
	hub().sim({"hwmon", "SOM_3", "name", "SOM_3P3"});
	EXPECT_STREQ("/sys/class/hwmon/hwmon1", zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));

	// A property without its NUL is no device-tree string.
	hubtest::write_file(hub().dir() + "/root/sys/class/hwmon/hwmon1/of_node/ti,rail-name", "SOM_3P3");
	// Once hwmon1's property lacks its NUL, it matches nothing, yet another device given that
	// name, hwmon3, is found.
	EXPECT_EQ(nullptr, zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));
	hub().sim({"hwmon", "SOM_1P8", "name", "SOM_3P3"});
	EXPECT_STREQ("/sys/class/hwmon/hwmon3", zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));

	hub().sim({"hwmon", "SOM_3P3", "name", "SOM_1P8"});
	// Seven characters plus the terminating NUL, the form of the property that the lookup accepts.
	hubtest::write_file(hub().dir() + "/root/sys/class/hwmon/hwmon1/of_node/ti,rail-name",
			    std::string("SOM_3P3", 8));
	EXPECT_STREQ("/sys/class/hwmon/hwmon1", zerinhub04_lookup_hwmon_from_rail_name("SOM_3P3"));
}

TEST_F(BoardSensors, ResultBufferIsPerThread)
{
	const char *mine = zerinhub04_lookup_hwmon_from_rail_name("SOM_12P0");
	std::string other;
	std::thread t([&] { other = zerinhub04_lookup_hwmon_from_rail_name("SFP1_3P3"); });
	t.join();
	// mine still names hwmon5 after the other thread's lookup, so a call on one thread leaves
	// another thread's returned text unchanged.
	EXPECT_STREQ("/sys/class/hwmon/hwmon5", mine);
	EXPECT_EQ("/sys/class/hwmon/hwmon7", other);
}

TEST_F(BoardSensors, NoHwmonClass)
{
	std::string cls = hub().dir() + "/root/sys/class/hwmon";
	// With the hwmon class directory moved away, the lookup returns null. The directory is
	// restored afterwards.
	ASSERT_EQ(0, rename(cls.c_str(), (cls + ".gone").c_str()));
	EXPECT_EQ(nullptr, zerinhub04_lookup_hwmon_from_rail_name("SOM_1P8"));
	ASSERT_EQ(0, rename((cls + ".gone").c_str(), cls.c_str()));
}

} // namespace
