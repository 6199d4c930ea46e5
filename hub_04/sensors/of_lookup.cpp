#include "hub_04/sensors/of_lookup.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/fd.h"
#include "common/hal.h"

// Device-tree properties read at most this far.
static constexpr size_t kPropMax = 1024;

static bool property_is(const std::string &path, const char *want)
{
	unique_fd fd(hal_open(path.c_str(), O_RDONLY));
	if (!fd)
		return false;
	char buf[kPropMax];
	ssize_t n = read(fd.get(), buf, sizeof(buf));
	// The property carries its NUL, so equal lengths make the match exact:
	// SOM_3P3 never matches a device named SOM_3P3X.
	size_t len = strlen(want) + 1;
	return n > 0 && (size_t)n == len && memcmp(buf, want, len) == 0;
}

std::string of_find_device(const char *class_dir, const char *prefix, const char *property, const char *want)
{
	DIR *d = opendir(hal_path(class_dir).c_str());
	if (!d)
		return "";
	std::string found;
	size_t plen = strlen(prefix);
	while (struct dirent *e = readdir(d)) {
		if (strncmp(e->d_name, prefix, plen) != 0)
			continue;
		std::string prop = std::string(class_dir) + "/" + e->d_name + "/of_node/" + property;
		if (property_is(prop, want)) {
			found = e->d_name;
			break;
		}
	}
	closedir(d);
	return found;
}
