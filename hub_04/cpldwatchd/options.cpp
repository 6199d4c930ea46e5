#include <getopt.h>

#include "console.h"
#include "cpldwatchd.h"
#include "monitor.h"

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

int cpldwatchd_main(int argc, char **argv)
{
	static const struct option longopts[] = {
		{"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},
		{"version", no_argument, nullptr, 'V'},
		{"dbus", no_argument, nullptr, 'd'},
		{nullptr, 0, nullptr, 0},
	};
	bool dbus = false;
	int opt, level;

	con_set_verbosity(0);
	opterr = 0;
	while ((opt = getopt_long(argc, argv, "v::qVd", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'v':
			level = kBareVerboseLevel;
			if (optarg && con_parse_cpld_verbosity(optarg, &level) < 0)
				return -1;
			con_set_verbosity(level);
			break;
		case 'q':
			con_set_verbosity(-1);
			break;
		case 'V':
			con_version(argv[0]);
			return 0;
		case 'd':
			dbus = true;
			break;
		default:
			if (optopt)
				con_bad_option(argv[0], optopt);
			else
				con_err("%s: option `%s' is invalid", argv[0], argv[optind - 1]);
			usage(argv[0]);
			return 0;
		}
	}
	if (optind < argc) {
		con_err("%s: unexpected argument `%s'", argv[0], argv[optind]);
		usage(argv[0]);
		return -1;
	}
	return monitor_run(dbus);
}
