/*
 * Reads cycletest's command line with getopt_long, in order. The first test option ends the
 * reading and fixes the test and its value. -h, --version and any option error end the program
 * with a status. -v sets the console verbosity and the register library's debug level.
 */
#include <getopt.h>

#include "common/console.h"
#include "common/parse.h"
#include "common/reg_access.h"
#include "hub_04/cycletest/cycletest.h"

static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_opt(stdout, "-h, --help", "show this help dialog");
	con_usage_opt(stdout, "-p, --power <time>", "power cycle with timeout [ms]");
	con_usage_opt(stdout, "-s, --som   <time>", "power cycle som with timeout [ms]");
	con_usage_opt(stdout, "    --version", "show version info");
	con_usage_end(stdout);
}

bool cycletest_parse(int argc, char **argv, cycletest_options *o, int *status)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},	      {"power", required_argument, nullptr, 'p'},
		{"som", required_argument, nullptr, 's'},     {"version", no_argument, nullptr, 'V'},
		{"verbose", required_argument, nullptr, 'v'}, {nullptr, 0, nullptr, 0},
	};
	int opt;

	// Verbosity and the getopt state are reset, so each call starts fresh. opterr=0 silences
	// getopt's own messages, because errors are reported below.
	con_set_verbosity(0);
	con_banner(argv[0]);
	opterr = 0;
	optind = 1;
	// In command-line order; the first test ends the reading.
	// The leading colon tells a missing value from an unknown option.
	while ((opt = getopt_long(argc, argv, ":hp:S:s:Vv:", longopts, nullptr)) != -1) {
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
			// Accepts -1 to 1000000; values above 4 are kept with only a warning.
			if (parse_int(optarg, 10, -1, 1000000, &o->verbosity)) {
				con_err("%s: -v needs a verbosity level, [0-4]", argv[0]);
				*status = -1;
				return false;
			}
			// Kept as given: this tool only warns.
			if (o->verbosity > 4)
				con_warn("unknown verbosity level requeted(%s), [0-4]", optarg);
			con_set_verbosity(o->verbosity);
			// The register library's debug level is one below: -v 2 gives 1, and -v 0 gives -1.
			reg_access_debug(o->verbosity - 1);
			break;
		case 'p':
		case 's':
		case 'S':
			// A count or wait of 0 would have no bound of its own.
			if (parse_int(optarg, 10, 1, 1000000000, &o->value)) {
				con_err("%s: -%c needs a %s of at least 1, not `%s'", argv[0], opt,
					opt == 'p' ? "poll count" : "wait in ms", optarg);
				*status = -1;
				return false;
			}
			// -S, which the usage text does not list, selects the SOM loop that stops at its first
			// failed cycle.
			o->test = opt == 'p'   ? cycletest_options::POWER
				  : opt == 's' ? cycletest_options::SOM
					       : cycletest_options::SOM_STOP;
			// Returns at once, so options after the first test are never read.
			return true;
		case ':':
			con_err("%s: option `-%c' needs its value", argv[0], optopt);
			*status = -1;
			return false;
		// An unknown option exits with 1; the other errors use -1.
		default:
			con_bad_option(argv[0], optopt, argv[optind - 1]);
			*status = 1;
			return false;
		}
	}
	return true;
}
