// Board sensors read through sysfs: the SoC's die temperatures over IIO and
// the hwmon devices of the supply rails.
#pragma once

// One IIO channel of iio:device0 ("in_temp0_ps_temp"), in units (degrees
// Celsius for the temperature channels). Throws std::runtime_error
// "Failed to read " when the value cannot be read or comes out negative.
double readSensor(const char *channel);

// The hwmon directory ("/sys/class/hwmon/hwmon2") whose device-tree rail
// name is exactly 'rail', or null. Points into a per-thread buffer valid
// until the next call on the same thread.
const char *zerinhub04_lookup_hwmon_from_rail_name(const char *rail);
