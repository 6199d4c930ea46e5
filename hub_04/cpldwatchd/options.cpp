#include <getopt.h>

#include "common/console.h"
#include "hub_04/cpldwatchd/cpldwatchd.h"
#include "hub_04/cpldwatchd/monitor.h"

// -v without a level: the first level that shows debug lines and still
// shows every report of the default level (level 1 hides power-good and
// hardware changes).
constexpr int kBareVerboseLevel = 2;

static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_generic(stdout, true);
	con_usage_end(stdout);
}

bool cpldwatchd_parse(int argc, char **argv, cpldwatchd_options *o, int *status)
{
	static const struct option longopts[] = {
		{"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},
		{"version", no_argument, nullptr, 'V'},
		{"dbus", no_argument, nullptr, 'd'},
		{nullptr, 0, nullptr, 0},
	};
	int opt;

	// Each option takes effect as it is read: "-q --version" is silent.
	con_set_verbosity(0);
	opterr = 0;
	while ((opt = getopt_long(argc, argv, "v::qVd", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'v':
			o->verbosity = kBareVerboseLevel;
			if (optarg && con_parse_cpld_verbosity(optarg, &o->verbosity) < 0) {
				*status = -1;
				return false;
			}
			con_set_verbosity(o->verbosity);
			break;
		case 'q':
			o->verbosity = -1;
			con_set_verbosity(o->verbosity);
			break;
		case 'V':
			con_version(argv[0]);
			*status = 0;
			return false;
		case 'd':
			o->dbus = true;
			break;
		default:
			con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(argv[0]);
			*status = 0;
			return false;
		}
	}
	if (optind < argc) {
		con_err("%s: unexpected argument `%s'", argv[0], argv[optind]);
		usage(argv[0]);
		*status = -1;
		return false;
	}
	return true;
}
