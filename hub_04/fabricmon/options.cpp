#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "console.h"
#include "fabricmon.h"
#include "reg_access.h"
#include "sfp.h"

static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_opt(stdout, "-h, --help", "show this help dialog");
	con_usage_opt(stdout, "-i, --info", "print basic device information");
	con_usage_opt(stdout, "-l, --loop", "run status loop to dump json");
	con_usage_opt(stdout, "-d, --dump=DEVICE", "dump SFP interface given /dev/i2c-x or port#");
	con_usage_opt(stdout, "-R, --reset=ETHNO", "reset the ethernet xcvr in the PL");
	con_usage_opt(stdout, "-r, --read ADDR", "read the top level FPGA register");
	con_usage_opt(stdout, "-w, --write ADDR DATA", "write the top level FPGA register");
	con_usage_opt(stdout, "-m, --monitor", "monitor link status, manage resets");
	con_usage_opt(stdout, "-v, --verbose", "be verbose!");
	con_usage_opt(stdout, "-V, --version", "show version info");
	con_usage_end(stdout);
}

// Hexadecimal with or without "0x", nothing else.
static bool parse_hex(const char *s, uint64_t *out)
{
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	if (!isxdigit((unsigned char)*s))
		return false;
	char *end;
	errno = 0;
	unsigned long long v = strtoull(s, &end, 16);
	if (errno || *end)
		return false;
	*out = v;
	return true;
}

static bool parse_level(const char *s, int *out)
{
	char *end;
	errno = 0;
	long v = strtol(s, &end, 10);
	if (errno || end == s || *end || v < INT_MIN || v > INT_MAX)
		return false;
	*out = (int)v;
	return true;
}

static int unavailable(const char *what)
{
	con_err("%s is not available in this build", what);
	return 1;
}

int fabricmon_main(int argc, char **argv)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},
		{"info", no_argument, nullptr, 'i'},
		{"loop", no_argument, nullptr, 'l'},
		{"dump", required_argument, nullptr, 'd'},
		{"reset", required_argument, nullptr, 'R'},
		{"read", required_argument, nullptr, 'r'},
		{"write", required_argument, nullptr, 'w'},
		{"monitor", no_argument, nullptr, 'm'},
		{"version", no_argument, nullptr, 'V'},
		{"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},
		{nullptr, 0, nullptr, 0},
	};

	// The banner comes before parsing, so even -q shows it.
	con_banner(argv[0]);
	con_set_verbosity(0);
	con_set_debug_threshold(kFabricmonDebugLevel);

	int opt;
	while ((opt = getopt_long(argc, argv, "hild:R:r:w:mVv::q", longopts, nullptr)) != -1) {
		uint64_t addr, data;
		int level;
		switch (opt) {
		case 'h':
			usage(argv[0]);
			return 0;
		case 'V':
			con_version(argv[0]);
			return 0;
		case 'v':
			level = 1;
			if (optarg && !parse_level(optarg, &level)) {
				con_err("invalid verbosity level '%s'", optarg);
				return 1;
			}
			con_set_verbosity(level);
			reg_access_debug(level);
			break;
		case 'r':
			if (!parse_hex(optarg, &addr)) {
				con_err("invalid register address '%s' (hexadecimal expected)", optarg);
				return 1;
			}
			return read_top_register((int)(uint32_t)addr);
		case 'w':
			if (!parse_hex(optarg, &addr)) {
				con_err("invalid register address '%s' (hexadecimal expected)", optarg);
				return 1;
			}
			if (optind >= argc) {
				con_err("-w needs a DATA word after ADDR");
				return 1;
			}
			if (!parse_hex(argv[optind], &data) || data > UINT32_MAX) {
				con_err("invalid register value '%s' (32-bit hexadecimal expected)",
					argv[optind]);
				return 1;
			}
			return write_top_register((int)(uint32_t)addr, (uint32_t)data);
		case 'q':
			con_set_verbosity(-1);
			return unavailable("the device-information report");
		case 'i':
			return unavailable("the device-information report");
		case 'l':
			return unavailable("the status loop");
		case 'd':
			return print_eth_info(optarg);
		case 'R':
			return unavailable("the transceiver reset");
		case 'm':
			return unavailable("the link monitor");
		default:
			// getopt has said what was wrong.
			return 1;
		}
	}
	return 0;
}
