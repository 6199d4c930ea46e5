/*
 * Parses hubmetrics' command line with getopt_long. Help, version, verbosity and quiet act at
 * once, as they are read, while --textfile and --once only fill the options. Any failure prints an
 * error and the usage on stderr and ends the program with status -1.
 */
#include <getopt.h>

#include "common/console.h"
#include "hub_04/hubmetrics/hubmetrics.h"

static void usage(FILE *out, const char *argv0)
{
	con_usage_begin(out, argv0);
	con_usage_generic(out, false);
	con_usage_opt(out, "    --textfile DIR", "rewrite DIR/" HUBMETRICS_FILE " every second");
	con_usage_opt(out, "    --once", "write it once and exit");
	con_usage_end(out);
}

bool hubmetrics_parse(int argc, char **argv, hubmetrics_options *o, int *status)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},
		{"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},
		{"version", no_argument, nullptr, 'V'},
		{"textfile", required_argument, nullptr, 't'},
		{"once", no_argument, nullptr, '1'},
		{nullptr, 0, nullptr, 0},
	};
	int opt;

	// Each option takes effect as it is read: "-q --version" is silent.
	con_set_verbosity(0);
	// Errors are reported here, not by getopt: an unknown option and a --textfile without its
	// argument both come back as '?' with optopt set.
	opterr = 0;
	while ((opt = getopt_long(argc, argv, "hv::qV", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'h':
			usage(stdout, argv[0]);
			*status = 0;
			return false;
		case 'v':
			// A bare -v means level 1; an attached level replaces it, and a level that does not
			// parse ends the program with -1.
			o->verbosity = 1;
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
		case 't':
			if (!*optarg) {
				con_err("%s: --textfile needs a directory", argv[0]);
				*status = -1;
				return false;
			}
			o->textfile = optarg;
			break;
		case '1':
			o->once = true;
			break;
		default:
			// A --textfile given with no argument lands here, because getopt returns '?' with
			// optopt set to 't'.
			if (optopt == 't')
				con_err("%s: --textfile needs a directory", argv[0]);
			else
				con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(stderr, argv[0]);
			*status = -1;
			return false;
		}
	}
	// Positional arguments are refused, since the tool takes none.
	if (optind < argc) {
		con_err("%s: unexpected argument `%s'", argv[0], argv[optind]);
		usage(stderr, argv[0]);
		*status = -1;
		return false;
	}
	return true;
}
