/*
 * Turns cpldtool's command line into a cpldtool_options record. cpldtool_parse walks getopt_long
 * over a short-option string and a long-option table, setting one flag or value per option.
 * Numeric values go through optional_int and hex_addr, which print their own message and return
 * false, so the loop stops with status -1. Help, version and unknown options print their text and
 * stop with status 0. When all options are read, the settings are echoed at debug level if
 * verbosity is above zero.
 */
#include <cstring>
#include <getopt.h>

#include "common/console.h"
#include "common/parse.h"
#include "hub_04/cpldtool/cpldtool.h"

// The help text for -h and for an unknown option, printed on standard output.
static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_generic(stdout, true);
	con_usage_end(stdout);
	con_usage_opt(stdout, "-c, --cycle", "issue power cycle command");
	con_usage_opt(stdout, "-s, --shed", "issue power shed command");
	con_usage_opt(stdout, "-S, --som", "dump SOM information");
	con_usage_opt(stdout, "-D, --dump", "dump known registers registers");
	con_usage_opt(stdout, "-d, --regdump [FILE]", "dump registers settings to FILE (binary)");
	con_usage_opt(stdout, "-e, --environ [idx]", "dump environmentals");
	con_usage_opt(stdout, "-l, --hvmon   [idx]", "dump power monitors");
	con_usage_opt(stdout, "-p, --ping", "ping i2c bus");
	con_usage_opt(stdout, "-P, --power", "dump out power status");
	con_usage_opt(stdout, "-w, --write ADDR DATA", "write hex data to clk config register");
	con_usage_opt(stdout, "-r, --read  ADDR", "read value of clk config register");
	con_usage_opt(stdout, "-R, --reset", "reset CPLD firmware");
	con_usage_end(stdout);
}

// An attached optional value ("-e1", "--hv_mon=3"), or 'bare' without one.
static bool optional_int(const char *argv0, char opt, int bare, int *out)
{
	// For an optional argument getopt sets optarg only when the value is attached, so a following
	// separate word is never taken as the value here.
	if (!optarg) {
		*out = bare;
		return true;
	}
	// A nonzero return from parse_int is taken as failure. The value must be decimal and lie
	// within plus or minus one million, so "-e5x" or "-e2000000" stops the parse.
	if (parse_int(optarg, 10, -1000000, 1000000, out)) {
		con_err("%s: bad value `%s' for -%c, a decimal number", argv0, optarg, opt);
		return false;
	}
	return true;
}

// A register address: hexadecimal, one of the CPLD's 256. A wider one
// would be cut and reach another register.
static bool hex_addr(const char *argv0, const char *text, uint8_t *out)
{
	// Example: "-r 1ff" is refused because 0x1ff is above 0xff. A null text is reported as an
	// empty address.
	if (!text || parse_uint(text, 16, 0xff, out)) {
		con_err("%s: bad register address `%s', [0-ff] hexadecimal", argv0, text ? text : "");
		return false;
	}
	return true;
}

// Debug echo of every parsed field; the caller shows it only above verbosity 0.
static void print_settings(const cpldtool_options &o)
{
	con_dbg("reg_wr      = %d", o.reg_wr);
	con_dbg("reg_rd      = %d", o.reg_rd);
	con_dbg("only        = %d", o.only);
	con_dbg("reg_dump    = %d", o.reg_dump);
	con_dbg("bypass_atx  = %d", o.bypass_atx);
	con_dbg("sw_cyc      = %d", o.cycle);
	con_dbg("shed        = %d", o.shed);
	con_dbg("fw_rst      = %d", o.reset);
	con_dbg("ping_i2c    = %d", o.ping_i2c);
	con_dbg("hv_mon      = %d", o.hv_mon);
	con_dbg("environ     = %d", o.environ);
	con_dbg("trace       = %d", o.trace);
	con_dbg("test        = %d", o.test);
	con_dbg("power       = %d", o.power);
	con_dbg("dump_known  = %d", o.dump_known);
	con_dbg("dump_som    = %d", o.dump_som);
	con_dbg("addr        = 0x%08x", o.addr);
	con_dbg("data        = 0x%02x", o.data);
	con_dbg("target_file = %-10s", o.path ? o.path : "(null)");
}

// '*status' is written only when false is returned. It is 0 for help, version and unknown options,
// and -1 for a missing or bad value.
bool cpldtool_parse(int argc, char **argv, cpldtool_options *o, int *status)
{
	// The short names of --fans, --trace, --test and --dump are reached as
	// abbreviations of these padded ones.
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},	      {"verbose", optional_argument, nullptr, 'v'},
		{"quiet", no_argument, nullptr, 'q'},	      {"only", no_argument, nullptr, 'o'},
		{"version", no_argument, nullptr, 'V'},	      {"cycle", no_argument, nullptr, 'c'},
		{"shed", no_argument, nullptr, 's'},	      {"som", no_argument, nullptr, 'S'},
		{"dump   ", no_argument, nullptr, 'D'},	      {"regdump", optional_argument, nullptr, 'd'},
		{"environ", optional_argument, nullptr, 'e'}, {"hv_mon", optional_argument, nullptr, 'l'},
		{"ping", no_argument, nullptr, 'p'},	      {"power", no_argument, nullptr, 'P'},
		{"write", required_argument, nullptr, 'w'},   {"read", required_argument, nullptr, 'r'},
		{"reset", no_argument, nullptr, 'R'},	      {"trace  ", optional_argument, nullptr, 't'},
		{"test   ", no_argument, nullptr, 'T'},	      {"byp_atx", no_argument, nullptr, 'b'},
		{"fans   ", optional_argument, nullptr, 'f'}, {nullptr, 0, nullptr, 0},
	};
	int opt;

	// Before the options, so -q does not hide it.
	con_set_verbosity(0);
	con_banner(argv[0]);
	// With getopt's own messages off, unknown options come back as '?' with optopt set and are
	// reported below.
	opterr = 0;
	// Starts the scan at argv[1].
	optind = 1;
	// Letters followed by "::" take only an attached value. Letters followed by ":" take the next
	// word when nothing is attached.
	while ((opt = getopt_long(argc, argv, "De::l::of::hPRr:d:w:v::qVt::TbcsS", longopts, nullptr)) != -1) {
		bool ok = true;
		switch (opt) {
		case 'h':
			usage(argv[0]);
			*status = 0;
			return false;
		case 'v':
			// "-v 2" would leave the level behind as a stray word.
			if (!optarg) {
				con_err("%s: -v needs its level attached (-v2, --verbose=2), [0-4]", argv[0]);
				ok = false;
			} else if (con_parse_cpld_verbosity(optarg, &o->verbosity) < 0) {
				ok = false;
			}
			// The console level follows the new setting at once, so later messages in the parse
			// obey it.
			con_set_verbosity(o->verbosity);
			break;
		case 'q':
			o->verbosity = -1;
			con_set_verbosity(o->verbosity);
			break;
		case 'o':
			o->only = true;
			break;
		case 'V':
			con_version(argv[0]);
			*status = 0;
			return false;
		case 'c':
			o->cycle = true;
			break;
		case 's':
			o->shed = true;
			break;
		case 'S':
			o->dump_som = true;
			break;
		case 'D':
			o->dump_known = true;
			break;
		// The short form always takes the next word as FILE. The long form takes one only when it
		// is attached (--regdump=FILE); otherwise path stays null and the dump goes to the screen.
		case 'd':
			o->reg_dump = true;
			o->path = optarg;
			break;
		case 'e':
			// A bare -e or -l gives -1; "-e2" gives 2.
			ok = optional_int(argv[0], 'e', -1, &o->environ);
			break;
		case 'l':
			ok = optional_int(argv[0], 'l', -1, &o->hv_mon);
			break;
		case 'p':
			o->ping_i2c = true;
			break;
		case 'P':
			o->power = true;
			break;
		case 'w':
			// DATA is the word after ADDR; getopt leaves it as an operand.
			o->reg_wr = true;
			ok = hex_addr(argv[0], optarg, &o->addr);
			// Example: "-w 1a 00ff" gives addr 0x1a from optarg "1a" and data 0x00ff from
			// argv[optind]. A word above ffff, or no word at all, stops the parse.
			if (ok && (optind >= argc || parse_uint(argv[optind], 16, 0xffff, &o->data))) {
				if (optind >= argc)
					con_err("%s: -w %s needs its DATA word, [0-ffff] hexadecimal", argv[0], optarg);
				else
					con_err("%s: bad data word `%s', [0-ffff] hexadecimal", argv[0], argv[optind]);
				ok = false;
			}
			break;
		case 'r':
			o->reg_rd = true;
			ok = hex_addr(argv[0], optarg, &o->addr);
			break;
		case 'R':
			o->reset = true;
			break;
		case 't':
			// A bare -t gives trace 1; "-t0" gives 0.
			ok = optional_int(argv[0], 't', 1, &o->trace);
			break;
		case 'T':
			o->test = true;
			break;
		case 'b':
			o->bypass_atx = true;
			break;
		default:
			// -f stands in the option string but is no option.
			if (opt == '?' && optopt && strchr("drw", optopt)) {
				// With opterr off and no leading ':' in the option string, getopt reports a
				// missing required value as '?' with optopt set to the letter. So -d, -r or -w as
				// the last word lands here.
				con_err("%s: option `-%c' needs its value", argv[0], optopt);
				*status = -1;
				return false;
			}
			// A letter from the option string that has no case is named by itself. A true '?' is
			// named by optopt and by the word that held it.
			if (opt != '?')
				con_bad_option(argv[0], opt);
			else
				con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(argv[0]);
			*status = 0;
			return false;
		}
		// The failing case has already printed its message.
		if (!ok) {
			*status = -1;
			return false;
		}
	}
	if (o->verbosity > 0)
		print_settings(*o);
	return true;
}
