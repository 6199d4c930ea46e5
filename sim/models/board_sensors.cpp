// The SoC's analog monitor (IIO iio:device0: die temperatures as raw,
// offset and scale) and the hwmon devices of the seven supply rails, each
// named by its device-tree "ti,rail-name".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

// The trailing '/' lets channel names be appended directly.
const char kIio[] = "/sys/bus/iio/devices/iio:device0/";
constexpr int kHwmonMax = 16;

// Scale and offset of the Zynq UltraScale+ monitor; about 40 degrees.
const struct {
	const char *channel, *raw;
} die_temps[] = {{"in_temp0_ps_temp", "41230"}, {"in_temp2_pl_temp", "41400"}};
// With the IIO rule (raw + offset) * scale in millidegrees, (41230 - 36058) * 7.771514892 is about
// 40195, i.e. 40.2 degrees.
const char kOffset[] = "-36058", kScale[] = "7.771514892";

// Rails and the hwmon number each gets: probe order, not rail order.
const struct {
	// Readings are in mV, mA and uW, so mV times mA gives uW: 1800 * 950 = 1710000. Numbers 1..7
	// are used because hwmon0 is the monitor's own device.
	const char *rail;
	int hwmon;
	const char *mv, *ma, *uw;
} rails[] = {
	{"SOM_1P8", 3, "1800", "950", "1710000"},     {"SOM_3P3", 1, "3300", "420", "1386000"},
	{"SOM_12P0", 5, "12000", "1650", "19800000"}, {"STBY_12P0", 2, "12000", "180", "2160000"},
	{"SFP1_3P3", 7, "3300", "640", "2112000"},    {"SFP2_3P3", 4, "3300", "600", "1980000"},
	{"SFP3_3P3", 6, "3300", "310", "1023000"},
};

int put(sim::Board &b, const std::string &path, const std::string &text)
{
	// path is platform-relative; write_root_file maps it under the board's root and creates
	// missing directories.
	return sim::write_root_file(b, path, text.data(), text.size());
}

std::string hwmon_dir(int n) { return "/sys/class/hwmon/hwmon" + std::to_string(n); }

// Any failed write returns its negative errno, which stops create_board.
int create(sim::Board &b)
{
	int rc = 0;
	for (auto &t : die_temps) {
		std::string base = std::string(kIio) + t.channel;
		if ((rc = put(b, base + "_raw", std::string(t.raw) + "\n")) < 0 ||
		    (rc = put(b, base + "_offset", std::string(kOffset) + "\n")) < 0 ||
		    (rc = put(b, base + "_scale", std::string(kScale) + "\n")) < 0)
			return rc;
	}
	// The monitor's own hwmon device has no rail name.
	if ((rc = put(b, hwmon_dir(0) + "/name", "ams\n")) < 0)
		return rc;
	for (auto &r : rails) {
		std::string d = hwmon_dir(r.hwmon);
		// The property carries its terminating NUL.
		if ((rc = put(b, d + "/of_node/ti,rail-name", std::string(r.rail, strlen(r.rail) + 1))) < 0 ||
		    (rc = put(b, d + "/name", "ina226\n")) < 0 ||
		    (rc = put(b, d + "/in1_input", std::string(r.mv) + "\n")) < 0 ||
		    (rc = put(b, d + "/curr1_input", std::string(r.ma) + "\n")) < 0 ||
		    (rc = put(b, d + "/power1_input", std::string(r.uw) + "\n")) < 0)
			return rc;
	}
	return 0;
}

// A file's text, without its newline; "-" when it does not exist.
std::string text_of(const std::string &path)
{
	std::string text;
	if (access(path.c_str(), F_OK) < 0)
		return "-";
	sim::read_line(path, &text);
	return text;
}

// Sets or ("-") removes an attribute file.
int set_attr(sim::Board &b, const std::string &path, const char *value)
{
	if (!strcmp(value, "-")) {
		if (unlink(b.root_path(path).c_str()) < 0 && errno != ENOENT) {
			fprintf(stderr, "hubsim: %s: %s\n", path.c_str(), strerror(errno));
			return 1;
		}
		return 0;
	}
	if (put(b, path, std::string(value) + "\n") < 0) {
		fprintf(stderr, "hubsim: cannot write %s\n", path.c_str());
		return 1;
	}
	return 0;
}

// Refuses an empty name, '/' and newline, so a channel cannot name a path outside the iio:device0
// directory.
bool plain_name(const char *s)
{
	if (!*s)
		return false;
	for (; *s; s++)
		if (*s == '/' || *s == '\n')
			return false;
	return true;
}

// argv[1] is the channel and key/value pairs follow, so argc must be even: "iio CH" has 2 and "iio
// CH raw 5" has 4. Pairs apply in order, and the first bad key stops the loop with earlier pairs
// already written.
int cmd_iio(sim::Board &b, int argc, char **argv)
{
	if (argc < 2 || argc % 2 || !plain_name(argv[1])) {
		fprintf(stderr, "usage: hubsim iio DIR CHANNEL [raw|offset|scale VALUE]...\n");
		return 2;
	}
	std::string base = std::string(kIio) + argv[1];
	if (argc == 2) {
		for (const char *k : {"raw", "offset", "scale"})
			printf("%-7s %s\n", k, text_of(b.root_path(base + "_" + k)).c_str());
		return 0;
	}
	for (int i = 2; i < argc; i += 2) {
		std::string key = argv[i];
		if (key != "raw" && key != "offset" && key != "scale") {
			fprintf(stderr, "hubsim: no IIO attribute '%s' (raw offset scale)\n", argv[i]);
			return 1;
		}
		if (int rc = set_attr(b, base + "_" + key, argv[i + 1]))
			return rc;
	}
	return 0;
}

// The hwmon device whose rail name is 'rail', or -1.
int hwmon_of(sim::Board &b, const char *rail)
{
	// The first of hwmon0..hwmon15 whose whole rail-name file, NUL included, equals the rail wins;
	// at most 256 bytes of it are read.
	for (int n = 0; n < kHwmonMax; n++) {
		FILE *f = fopen(b.root_path(hwmon_dir(n) + "/of_node/ti,rail-name").c_str(), "r");
		if (!f)
			continue;
		char buf[256];
		size_t len = fread(buf, 1, sizeof(buf), f);
		fclose(f);
		if (len == strlen(rail) + 1 && !memcmp(buf, rail, len))
			return n;
	}
	return -1;
}

int cmd_hwmon(sim::Board &b, int argc, char **argv)
{
	if (argc < 2 || argc % 2) {
		fprintf(stderr, "usage: hubsim hwmon DIR RAIL [in1|curr1|power1|name VALUE]...\n");
		return 2;
	}
	int n = hwmon_of(b, argv[1]);
	if (n < 0) {
		fprintf(stderr, "hubsim: no hwmon device for rail '%s'\n", argv[1]);
		return 1;
	}
	std::string d = hwmon_dir(n);
	if (argc == 2) {
		printf("%s\n", d.c_str());
		for (const char *k : {"in1", "curr1", "power1"})
			printf("%-7s %s\n", k, text_of(b.root_path(d + "/" + k + "_input")).c_str());
		return 0;
	}
	for (int i = 2; i < argc; i += 2) {
		std::string key = argv[i];
		// The new name is written with its NUL, as create writes it; later pairs in the same
		// command still go to the same device d.
		if (key == "name") {
			std::string rail(argv[i + 1], strlen(argv[i + 1]) + 1);
			if (put(b, d + "/of_node/ti,rail-name", rail) < 0) {
				fprintf(stderr, "hubsim: cannot rename rail '%s'\n", argv[1]);
				return 1;
			}
		} else if (key == "in1" || key == "curr1" || key == "power1") {
			if (int rc = set_attr(b, d + "/" + key + "_input", argv[i + 1]))
				return rc;
		} else {
			fprintf(stderr, "hubsim: no hwmon attribute '%s' (in1 curr1 power1 name)\n", argv[i]);
			return 1;
		}
	}
	return 0;
}

// Runs at static initialisation: adds the create hook and two commands, whose usage text main
// prints after its own.
sim::Register reg([] {
	sim::add_create_hook(create);
	sim::add_command({"iio",
			  "  hubsim iio DIR CHANNEL [KEY VALUE]... show or set an IIO channel of iio:device0\n"
			  "                                        (in_temp0_ps_temp, in_temp2_pl_temp); KEY: raw\n"
			  "                                        offset scale; VALUE '-' removes the file\n",
			  cmd_iio});
	sim::add_command({"hwmon",
			  "  hubsim hwmon DIR RAIL [KEY VALUE]...  show or set a supply rail's hwmon device; KEY:\n"
			  "                                        in1 (mV) curr1 (mA) power1 (uW), VALUE '-'\n"
			  "                                        removes the file; name renames the rail\n",
			  cmd_hwmon});
});

} // namespace
