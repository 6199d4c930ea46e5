// Finds a class device by a device-tree string property, as the board's
// device tree names its I2C buses and supply rails.
#pragma once

#include <string>

// The first entry of class_dir (a platform path such as
// "/sys/class/hwmon", listed in directory order) whose name begins with
// 'prefix' and whose of_node/'property' holds exactly 'want' and its
// terminating NUL. The entry's name, or "" when none matches.
std::string of_find_device(const char *class_dir, const char *prefix, const char *property, const char *want);
