/*
 * Parses presencectl's command line. The revision banner always prints first. No arguments at all
 * means show PRES. Otherwise it reads -m, -r and the verbosity options and takes on or off from
 * the last argument. Help and version end the program at once, and a bad option ends it with
 * status 0 after the usage.
 */
#include <cstring>
#include <getopt.h>

#include "common/console.h"
#include "common/parse.h"
#include "hub_04/presencectl/presencectl.h"

// This tool reports itself with its own revision word.
static const char kRevision[] = "UNKNOWN";

static void usage(const char *argv0)
{
	con_usage_end(stdout); // the opening rule
	printf("usage: %s [options] [on/off]\n  options:\n", argv0);
	con_usage_generic(stdout, false);
	con_usage_end(stdout);
	con_usage_opt(stdout, "-m, --mask", "which device(s) to hotplug");
	con_usage_opt(stdout, "-r, --reset", "reset device(s) overrides");
	con_usage_end(stdout);
}

static void version(const char *argv0)
{
	con_plain_at(0, "\n%s r%s", argv0, kRevision);
	con_plain_at(0, "Working Copy Rev: not generated ");
	con_plain_at(0, "Last Changed Rev: not generated ");
	con_plain_at(0, "Last Changed    : not generated ");
}

bool presencectl_parse(int argc, char **argv, presencectl_options *o, int *status)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},
		{"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},
		{"version", no_argument, nullptr, 'V'},
		{"mask", required_argument, nullptr, 'm'},
		{"reset", no_argument, nullptr, 'r'},
		{nullptr, 0, nullptr, 0},
	};
	int opt;

	con_set_verbosity(0);
	con_print(CON_PLAIN, "%s r%s", argv[0], kRevision);
	// With argc 1 no option loop runs, and the show flag alone decides what the run does.
	if (argc <= 1) {
		o->show = true;
		return true;
	}
	opterr = 0;
	// optind is reset so the scan starts at argv[1] whatever getopt state an earlier scan left.
	optind = 1;
	while ((opt = getopt_long(argc, argv, "hv::qVm:r", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'h':
			usage(argv[0]);
			*status = 0;
			return false;
		case 'v':
			// A level given apart ("-v 2") would be taken for the
			// direction: the level must come attached.
			if (!optarg) {
				con_err("%s: -v needs its level attached (-v2, --verbose=2), [0-4]", argv[0]);
				*status = -1;
				return false;
			}
			if (con_parse_cpld_verbosity(optarg, &o->verbosity) < 0) {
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
			version(argv[0]);
			*status = 0;
			return false;
		case 'm':
			// Bits above 15 would land on no domain: refused, not cut.
			if (parse_uint(optarg, 16, 0xffff, &o->mask)) {
				con_err("%s: bad mask `%s', [0-ffff] hexadecimal", argv[0], optarg);
				*status = -1;
				return false;
			}
			break;
		case 'r':
			o->reset = true;
			break;
		default:
			// Unknown options and a -m without its value come here; the usage follows and the
			// status is 0.
			con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(argv[0]);
			*status = 0;
			return false;
		}
	}
	// Only two characters are compared: "online" is on.
	o->on = strncmp(argv[argc - 1], "on", 2) == 0;
	// The direction is read even when no on or off was given, and the last argument is then an
	// option or a value, so on is false: -m 3 alone sets the override off.
	return true;
}
