#include "hub_04/sensors/board_sensors.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/hal.h"
#include "hub_04/sensors/of_lookup.h"

static const char kIioDevice[] = "/sys/bus/iio/devices/iio:device0/";
static const char kHwmonClass[] = "/sys/class/hwmon";

// One decimal number from a sysfs attribute; false when the file cannot be
// opened or holds no number.
static bool read_number(const std::string &platform_path, double *out)
{
	std::ifstream f(hal_path(platform_path.c_str()));
	if (!f.is_open())
		return false;
	f >> *out;
	return !f.fail();
}

double readSensor(const char *channel)
{
	std::string base = std::string(kIioDevice) + channel;
	double raw, offset = 0, scale;
	// Not every channel has an offset; one that exists must read.
	std::ifstream off(hal_path((base + "_offset").c_str()));
	if (off.is_open() && !(off >> offset))
		throw std::runtime_error("Failed to read ");
	if (!read_number(base + "_raw", &raw) || !read_number(base + "_scale", &scale))
		throw std::runtime_error("Failed to read ");
	// The IIO convention gives millidegrees.
	double value = (raw + offset) * scale / 1000.0;
	if (value < 0)
		throw std::runtime_error("Failed to read ");
	return value;
}

const char *zerinhub04_lookup_hwmon_from_rail_name(const char *rail)
{
	static thread_local char path[4096];
	std::string entry = of_find_device(kHwmonClass, "hwmon", "ti,rail-name", rail);
	if (entry.empty())
		return nullptr;
	snprintf(path, sizeof(path), "%s/%s", kHwmonClass, entry.c_str());
	return path;
}
