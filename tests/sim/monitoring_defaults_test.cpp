// What a fresh virtual hub shows the monitoring path, read the way the
// programs read it: a 48 V board of revision B whose rails, die
// temperatures, hot-swap controllers and environment sensor all answer
// with values a healthy hub could have.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "common/hal.h"
#include "common/reg_access.h"
#include "hub_04/sensors/board_sensors.h"
#include "hub_04/sensors/power_env.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

class HubDefaults : public inproc::HubTest {
protected:
	static void SetUpTestSuite()
	{
		shared();
		ASSERT_EQ(0, reg_access_init());
	}
	static double number(const std::string &platform_path)
	{
		return std::stod(hubtest::read_file(hal_path(platform_path.c_str())));
	}
};

TEST_F(HubDefaults, HwStatIsZeroAndSettable)
{
	uint16_t v = 0xffff;
	ASSERT_EQ(0, reg_access_rd16(0x07, &v));
	EXPECT_EQ(0, v);
	set_power_dev();
	EXPECT_EQ(power_dev_a, power_dev);
	// ATX mode and every revision are put in place as they are.
	for (uint16_t put : {0x8000, 0xc000, 0x5000, 0x3000, 0xb000}) {
		hub().set("cpld", 0x07, put);
		ASSERT_EQ(0, reg_access_rd16(0x07, &v));
		EXPECT_EQ(put, v);
	}
}

TEST_F(HubDefaults, RailsAnswerAtTheirVoltages)
{
	const struct {
		const char *rail;
		double volts;
	} rails[] = {
		{"SOM_1P8", 1.8},  {"SOM_3P3", 3.3},  {"SOM_12P0", 12.0}, {"STBY_12P0", 12.0},
		{"SFP1_3P3", 3.3}, {"SFP2_3P3", 3.3}, {"SFP3_3P3", 3.3},
	};
	double hub_48v = 0;
	for (size_t r = 0; r < sizeof(rails) / sizeof(rails[0]); r++) {
		const char *dir = zerinhub04_lookup_hwmon_from_rail_name(rails[r].rail);
		ASSERT_NE(nullptr, dir) << rails[r].rail;
		std::string d = dir;
		double volts = number(d + "/in1_input") / 1000, ma = number(d + "/curr1_input"),
		       watts = number(d + "/power1_input") / 1000000;
		EXPECT_NEAR(rails[r].volts, volts, rails[r].volts * 0.05) << rails[r].rail;
		EXPECT_GT(ma, 0) << rails[r].rail;
		EXPECT_NEAR(volts * ma / 1000, watts, watts * 0.05) << rails[r].rail;
		if (r >= 2)
			hub_48v += watts;
	}
	// What a 48 V hub sums as its own power.
	EXPECT_GT(hub_48v, 5.0);
	EXPECT_LT(hub_48v, 100.0);
}

TEST_F(HubDefaults, DieTemperaturesAndEnvironmentAreRoomLike)
{
	for (const char *ch : {"in_temp0_ps_temp", "in_temp2_pl_temp"}) {
		double t = readSensor(ch);
		EXPECT_GT(t, 25.0) << ch;
		EXPECT_LT(t, 70.0) << ch;
	}
	double t = 0, rh = 0;
	ASSERT_EQ(0, get_temp(&env_dev[0], &t));
	ASSERT_EQ(0, get_humidity(&env_dev[0], &rh));
	EXPECT_GT(t, 15.0);
	EXPECT_LT(t, 35.0);
	EXPECT_GT(rh, 20.0);
	EXPECT_LT(rh, 60.0);
}

// Every controller answers with its FET on and no fault (the "OK" state),
// and the main supply carries at least what the chains draw.
TEST_F(HubDefaults, HotSwapControllersAreHealthy)
{
	double chains = 0, main = 0;
	for (ltc4260_dev *d = power_dev_b; d->name; d++) {
		ltc4260_dev dev = *d;
		ASSERT_EQ(0, ltc4260_update_regs(&dev)) << d->name;
		EXPECT_EQ(0x80, dev.registers[2] & ~0x50) << d->name;
		EXPECT_EQ(0, dev.registers[3]) << d->name;
		EXPECT_GT(dev.source_voltage, 0.0) << d->name;
		EXPECT_GT(dev.power, 0.0) << d->name;
		EXPECT_LT(dev.power, 240.0) << d->name;
		(d == power_dev_b ? main : chains) += dev.power;
	}
	EXPECT_GE(main, chains);
}

TEST_F(HubDefaults, StatusDocumentsHaveTheirDirectory)
{
	struct stat st;
	ASSERT_EQ(0, stat(hal_path("/var/www/zerin").c_str(), &st));
	EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
