/*
 * Turns the command line into a fabricmon_options and runs the one action it names.
 * fabricmon_parse sets up the console, reads options with getopt_long until the first action
 * option, and checks each numeric argument against its range. fabricmon_run applies the verbosity
 * again and hands the action to the register, information, status-loop, SFP-dump, reset or
 * link-monitor code, returning that code's status as the exit status.
 */
#include <climits>
#include <getopt.h>
#include <unistd.h>

#include "common/console.h"
#include "common/parse.h"
#include "common/reg_access.h"
#include "common/regs/windows.h"
#include "hub_04/fabricmon/dev_info.h"
#include "hub_04/fabricmon/fabricmon.h"
#include "hub_04/fabricmon/link_monitor.h"
#include "hub_04/fabricmon/status_loop.h"
#include "hub_04/sfp/sfp.h"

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

// Hexadecimal with or without "0x".
static bool parse_hex(const char *s, uint64_t *out) { return parse_uint(s, 16, UINT64_MAX, out) == 0; }

// Two refreshes a little apart, so that the rates are real.
static int info_report()
{
	// Ends with 1 when the top window cannot be mapped; otherwise the exit status is what
	// print_dev_info returns.
	zerin_hub04_dev_info info;
	if (!info.ok()) {
		con_err("cannot map the top register window %s", UIO_TOP_NAME);
		return 1;
	}
	info.update();
	usleep(129055);
	info.update();
	return info.print_dev_info();
}

bool fabricmon_parse(int argc, char **argv, fabricmon_options *o, int *status)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},	    {"info", no_argument, nullptr, 'i'},
		{"loop", no_argument, nullptr, 'l'},	    {"dump", required_argument, nullptr, 'd'},
		{"reset", required_argument, nullptr, 'R'}, {"read", required_argument, nullptr, 'r'},
		{"write", required_argument, nullptr, 'w'}, {"monitor", no_argument, nullptr, 'm'},
		{"version", no_argument, nullptr, 'V'},	    {"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},	    {nullptr, 0, nullptr, 0},
	};

	// The banner comes before parsing, so even -q and a bad option show it.
	con_banner(argv[0]);
	con_set_verbosity(0);
	con_set_debug_threshold(kFabricmonDebugLevel);
	*status = 1;
	// *status stays 1 for every false return except -h and -V.
	int opt;
	// Stops at the first action, so in "-i -m" only -i counts and -m is never read.
	while (o->action == FM_NONE && (opt = getopt_long(argc, argv, "hild:R:r:w:mVv::q", longopts, nullptr)) != -1) {
		uint64_t addr, data;
		switch (opt) {
		case 'h':
			usage(argv[0]);
			*status = 0;
			return false;
		case 'V':
			con_version(argv[0]);
			*status = 0;
			return false;
		case 'v':
			o->verbosity = 1;
			o->verbosity_given = true;
			// -v alone means 1; an attached value sets any int, negative included, e.g. -v3 or
			// --verbose=3 gives 3, while in "-v 3" getopt does not take the 3 as the value.
			if (optarg && parse_int(optarg, 10, INT_MIN, INT_MAX, &o->verbosity)) {
				con_err("invalid verbosity level '%s'", optarg);
				return false;
			}
			con_set_verbosity(o->verbosity);
			break;
		case 'r':
		case 'w':
			if (!parse_hex(optarg, &addr)) {
				con_err("invalid register address '%s' (hexadecimal expected)", optarg);
				return false;
			}
			// Cut to 32 bits, a typo would land on another register.
			if (addr > UINT32_MAX) {
				con_err("invalid register address '%s' (32-bit hexadecimal expected)", optarg);
				return false;
			}
			o->addr = (uint32_t)addr;
			o->action = opt == 'r' ? FM_READ : FM_WRITE;
			if (opt == 'r')
				break;
			// DATA is the next word, read straight from argv without advancing optind; parsing
			// stops after it anyway. Example: -w 1c ff gives addr 0x1c and data 0xff.
			if (optind >= argc) {
				con_err("-w needs a DATA word after ADDR");
				return false;
			}
			if (!parse_hex(argv[optind], &data) || data > UINT32_MAX) {
				con_err("invalid register value '%s' (32-bit hexadecimal expected)", argv[optind]);
				return false;
			}
			o->data = (uint32_t)data;
			break;
		case 'q':
			// -q is the quiet device-information report.
			o->verbosity = -1;
			o->action = FM_INFO;
			break;
		case 'i':
			o->action = FM_INFO;
			break;
		case 'l':
			o->action = FM_LOOP;
			break;
		case 'd':
			o->action = FM_DUMP;
			o->device = optarg;
			break;
		case 'R':
			// Only 0 to INT_MAX is accepted.
			if (parse_int(optarg, 10, 0, INT_MAX, &o->ethno)) {
				con_err("invalid transceiver number '%s' (0 or more expected)", optarg);
				return false;
			}
			o->action = FM_RESET;
			break;
		case 'm':
			o->action = FM_MONITOR;
			break;
		default:
			// getopt has said what was wrong.
			return false;
		}
	}
	// True also with no action at all, which fabricmon_run answers with 0.
	return true;
}

int fabricmon_run(const fabricmon_options &o)
{
	// -q only stores -1 in the options; this call is what makes it take effect.
	con_set_verbosity(o.verbosity);
	con_set_debug_threshold(kFabricmonDebugLevel);
	// The register-access library's debug level follows -v only; -q leaves it alone.
	if (o.verbosity_given)
		reg_access_debug(o.verbosity);

	switch (o.action) {
	case FM_NONE:
		return 0;
	case FM_READ:
		return read_top_register((int)o.addr);
	case FM_WRITE:
		return write_top_register((int)o.addr, o.data);
	case FM_INFO:
		return info_report();
	case FM_LOOP:
		return dev_info_loop();
	case FM_DUMP:
		return print_eth_info(o.device);
	case FM_RESET:
		return reset_eth_xcvr(o.ethno);
	case FM_MONITOR:
		return monitor_link_state(o.verbosity);
	}
	// Reached only for a value outside the enum's cases.
	return 1;
}
