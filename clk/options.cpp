/*
 * Turns the command line into clkbufcfg_options for clkbufcfg_run. clkbufcfg_parse walks
 * getopt_long, checks numeric arguments with parse_int and parse_uint, and reports whether the
 * program continues or ends at once with *status. set_level applies verbosity as options are met,
 * setting the console's level and the buffer driver's together, so a later -v or -q replaces an
 * earlier one. usage and the version lines print directly, and print_settings lists the resulting
 * options as debug lines when verbosity is above zero.
 */
#include <getopt.h>
#include <string.h>

#include "clk/clkbufcfg.h"
#include "common/console.h"
#include "common/parse.h"

static const char kSrc[] = "clk/clkbufcfg";

// The tool's fixed version stamps.
static const char kWcRev[] = "0-53c84bf";
static const char kLastRev[] = "0-772abb7";
static const char kLastDate[] = "Sat Oct 31 21:49:14 2020 -0500";

static void usage(const char *argv0)
{
	FILE *out = stdout;
	con_usage_begin(out, argv0);
	con_usage_generic(out, false);
	con_usage_end(out);
	// The aux line ends in an indent, not a newline: the next line follows it.
	fputs("    -a, --aux  master     : set the hub up for synchronous clocking \n            ", out);
	fprintf(out, "    -d, --dev  DEVPATH    : use this dev rather than default %s\n", SI534X_DEFAULT_BUS);
	con_usage_opt(out, "-f, --file FILE", "load clk config register values from file");
	con_usage_opt(out, "-n, --nvm MAGIC", "flash clk buffer NVM with current settings");
	fputs("                            WARNING: NVM only has two write cycles EVER\n", out);
	fputs("                            WARNING: Make sure you mean it\n", out);
	con_usage_end(out);
	con_usage_opt(out, "-D, --regdump FILE", "dump clock buffer register settings to FILE (BIN)");
	con_usage_opt(out, "-w, --write ADDR DATA", "write hex data to clk config register");
	con_usage_opt(out, "-r, --read  ADDR", "read value of clk config register");
	con_usage_end(out);
	con_usage_opt(out, "-I, --input <clk>", "select a clock input (0-3 or 4=auto)");
	con_usage_opt(out, "-O, --output <mask>", "write a mask which enables/disables clock outputs");
	con_usage_opt(out, "-s, --start", "<dfl> start clock buffer. returns 0");
	con_usage_opt(out, "-S, --stop", "hold clock buffer in hardware reset");
	con_usage_opt(out, "-R, --restart,", "issue soft restart command and wait for lock");
	con_usage_opt(out, "-T, --clkstatus", "polls for lock signal");
	con_usage_opt(out, "-t, --status", "prints current oof, lol, and lock signal status");
	con_usage_opt(out, "-i, --info", "print information about settings and quit");
	con_usage_end(out);
}

// Quiet silences the tool and the buffer driver; level n shows the tool's
// level n and the driver's n - 1.
static void set_level(clkbufcfg_options *o, int level)
{
	o->level = level;
	// Level 3 gives the driver level 2; levels 0 and -1 pass to the driver unchanged.
	o->drv_level = level <= 0 ? level : level - 1;
	con_set_verbosity(o->level);
	si534x_dbg = o->drv_level;
}

static bool set_verbosity(clkbufcfg_options *o, const char *arg)
{
	int level;
	// Only decimal 0..4 is accepted, so "-v 5" fails the parse.
	if (parse_int(arg, 10, 0, 4, &level)) {
		con_err("unknown verbosity level requested(%s), [0-4]", arg);
		return false;
	}
	set_level(o, level);
	return true;
}

static bool hex_arg(int opt, const char *arg, unsigned long long max, uint32_t *out)
{
	// A return of 0 from parse_uint means the text parsed within max. For example, a -w address
	// above 0xffff is rejected with the bound in the message.
	if (parse_uint(arg, 16, max, out) == 0)
		return true;
	con_err("invalid value '%s' for option -%c (hexadecimal up to 0x%llx expected)", arg, opt, max);
	return false;
}

static void print_settings(const clkbufcfg_options &o)
{
	// Rows print in this order, flags as 0 or 1; an unset -I (-1) shows as 0xffffffff.
	const struct {
		const char *name;
		uint32_t value;
	} rows[] = {
		{"FlashNVM", o.nvm ? o.magic : 0},
		{"StartClkBuff", o.start},
		{"ServiceStart", o.monitor},
		{"StopClkBuff", o.stop},
		{"WriteFile", o.file != nullptr},
		{"WriteData", o.write},
		{"ReadData", o.read},
		{"WriteHelpText", 0},
		{"ReturnStatus", o.status},
		{"Restart", o.restart},
		{"InputSel", (uint32_t)o.input},
		{"OutputSel", o.output},
		{"ClockLockStatus", o.clkstatus},
		{"PrintRegDump", o.regdump != nullptr},
		{"PrintInfo", o.info},
		{"vtrl_dbg", (uint32_t)o.level},
		{"si534x_dbg", (uint32_t)o.drv_level},
		{"addr", o.addr},
		{"data", o.data},
		{"osc_access", o.osc},
	};
	for (const auto &r : rows)
		con_dbg("%-15s = 0x%08x", r.name, r.value);
	// target_file shows the plan file if one was given, else the dump file, else an empty field.
	const char *file = o.file ? o.file : o.regdump;
	con_dbg("%-15s = %-10s", "target_dev", o.dev);
	con_dbg("%-15s = %-10s", "target_file", file ? file : "");
}

bool clkbufcfg_parse(int argc, char **argv, clkbufcfg_options *o, int *status)
{
	static const struct option longopts[] = {
		{"aux", required_argument, nullptr, 'a'},     {"dev", required_argument, nullptr, 'd'},
		{"regdump", required_argument, nullptr, 'D'}, {"file", required_argument, nullptr, 'f'},
		{"help", no_argument, nullptr, 'h'},	      {"info", no_argument, nullptr, 'i'},
		{"input", required_argument, nullptr, 'I'},   {"output", required_argument, nullptr, 'O'},
		{"nvm", required_argument, nullptr, 'n'},     {"start", no_argument, nullptr, 's'},
		{"restart", no_argument, nullptr, 'x'},	      {"status", no_argument, nullptr, 't'},
		{"clkstatus", no_argument, nullptr, 'T'},     {"stop", no_argument, nullptr, 'S'},
		{"monitor", no_argument, nullptr, 'm'},	      {"write", required_argument, nullptr, 'w'},
		{"read", required_argument, nullptr, 'r'},    {"osc", no_argument, nullptr, 'o'},
		{"verbose", optional_argument, nullptr, 'v'}, {"quiet", optional_argument, nullptr, 'q'},
		{"version", no_argument, nullptr, 'V'},	      {nullptr, 0, nullptr, 0},
	};
	int opt;

	// Level 0 is in force before any option, so errors during parsing use the default verbosity.
	set_level(o, 0);
	// The banner is skipped only when the first word is exactly "--quiet"; "-q" still gets it.
	if (argc > 1 && strcmp(argv[1], "--quiet") != 0)
		con_banner(argv[0]);

	*status = -1;
	// With opterr 0 and a leading ':' in the option string, getopt prints nothing itself and
	// returns ':' for a missing argument.
	opterr = 0;
	while ((opt = getopt_long(argc, argv, ":a:d:D:f:hiI:O:n:sxtTSmw:r:v:oq:", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'a': {
			// ORing 0x20 lowers an ASCII letter, so "Master" gives 'm' and "SLAVE" gives 's'. Only
			// the first character is looked at.
			char c = (char)(optarg[0] | 0x20);
			if (c != 'm' && c != 's' && c != 'n') {
				con_fail(kSrc, __LINE__, "main");
				return false;
			}
			o->aux = c;
			break;
		}
		case 'd':
			o->dev = optarg;
			break;
		case 'D':
			o->regdump = optarg;
			break;
		case 'f':
			o->file = optarg;
			break;
		case 'h':
			usage(argv[0]);
			*status = 0;
			return false;
		case 'i':
			o->info = true;
			break;
		case 'I':
			// Any non-negative decimal is accepted; input() treats values above 3 as automatic.
			if (parse_int(optarg, 10, 0, 0x7fffffff, &o->input)) {
				con_err("invalid clock input '%s' (0-3, or 4 and above for automatic)", optarg);
				return false;
			}
			break;
		case 'O':
			if (!hex_arg(opt, optarg, 0xffffffff, &o->output))
				return false;
			break;
		case 'n':
			if (!hex_arg(opt, optarg, 0xffffffff, &o->magic))
				return false;
			o->nvm = true;
			break;
		case 's':
			o->start = true;
			break;
		case 'x':
			o->restart = true;
			break;
		case 't':
			o->status = true;
			break;
		case 'T':
			o->clkstatus = true;
			break;
		case 'S':
			o->stop = true;
			break;
		case 'm':
			o->monitor = true;
			break;
		case 'w':
			if (!hex_arg(opt, optarg, 0xffff, &o->addr))
				return false;
			// The data word is the next argument, not an option's value.
			if (optind >= argc) {
				con_err("option -w is missing its DATA argument: -w ADDR DATA");
				usage(argv[0]);
				return false;
			}
			// Taking argv[optind] and advancing optind hides DATA from getopt. "-w 0b24 c0" gives
			// addr 0xb24 and data 0xc0.
			if (!hex_arg(opt, argv[optind++], 0xffff, &o->data))
				return false;
			o->write = true;
			break;
		case 'r':
			if (!hex_arg(opt, optarg, 0xffff, &o->addr))
				return false;
			o->read = true;
			break;
		case 'o':
			o->osc = true;
			break;
		case 'v':
			// "--verbose" without a value gives level 1; the short "-v" requires a value and
			// reaches level 1 through the ':' case.
			if (!optarg)
				set_level(o, 1);
			else if (!set_verbosity(o, optarg))
				return false;
			break;
		case 'q':
			set_level(o, -1);
			break;
		case 'V':
			con_plain_at(0, "VeskServices Working Copy Rev: %s ", kWcRev);
			con_plain_at(0, "VeskServices Last Changed Rev: %s ", kLastRev);
			con_plain_at(0, "VeskServices Last Changed    : %s ", kLastDate);
			*status = 0;
			return false;
		case ':':
			// A bare "-v" comes back as a missing argument and is taken as level 1.
			if (optopt == 'v') {
				set_level(o, 1);
				break;
			}
			con_err("option -%c is missing a required arg", optopt);
			usage(argv[0]);
			return false;
		default:
			// argv[optind - 1] is the word getopt refused. For an unknown long option optopt is 0,
			// so the word is printed.
			con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(argv[0]);
			*status = 0;
			return false;
		}
	}
	// Any word left after the options ends the parse with status -1.
	if (optind < argc) {
		con_err("%s: unexpected argument `%s'", argv[0], argv[optind]);
		usage(argv[0]);
		return false;
	}
	// print_settings writes debug lines, which show only from debug verbosity.
	if (o->level > 0)
		print_settings(*o);
	return true;
}
