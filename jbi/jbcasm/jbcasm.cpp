/*
 * Assembles a byte-code listing into a byte-code file. jbcasm_parse takes exactly two operands,
 * the listing path and the output path. jbcasm_run reads the whole listing as text, hands it to
 * stapl_assemble and writes the resulting bytes in binary mode. Failures are reported on the
 * console: parse ends with -1, and run returns 1.
 */
#include "jbi/jbcasm/jbcasm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "jbi/stapl/stapl_asm.h"

static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_opt(stdout, "-h, --help", "show this help dialog");
	con_usage_end(stdout);
	printf("  %s LISTING OUTPUT   assemble a byte-code listing (docs/stapl.md)\n", argv0);
}

bool jbcasm_parse(int argc, char **argv, jbcasm_options *o, int *status)
{
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	int opt;
	// getopt's own messages are off, so an unknown option is reported once, by con_bad_option.
	opterr = 0;
	while ((opt = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
		if (opt == 'h') {
			usage(argv[0]);
			*status = 0;
			return false;
		}
		con_bad_option(argv[0], optopt, argv[optind - 1]);
		usage(argv[0]);
		*status = -1;
		return false;
	}
	// Exactly two operands must follow the options; "jbcasm a" or "jbcasm a b c" gives 1 or 3 and
	// ends with -1.
	if (argc - optind != 2) {
		con_err("%s: expected LISTING OUTPUT", argv[0]);
		usage(argv[0]);
		*status = -1;
		return false;
	}
	o->listing = argv[optind];
	o->output = argv[optind + 1];
	return true;
}

int jbcasm_run(const jbcasm_options &o)
{
	std::ifstream in(o.listing, std::ios::binary);
	if (!in) {
		con_err("%s: cannot read: %s", o.listing, strerror(errno));
		return 1;
	}
	std::stringstream text;
	text << in.rdbuf();
	std::vector<uint8_t> file;
	stapl_asm_error err;
	if (!stapl_assemble(text.str(), &file, &err)) {
		// A line of 0 or less means the error belongs to no line, so only the file is named.
		if (err.line > 0)
			con_err("%s, line %d: %s", o.listing, err.line, err.message.c_str());
		else
			con_err("%s: %s", o.listing, err.message.c_str());
		return 1;
	}
	FILE *fp = fopen(o.output, "wb");
	// The short-circuit order means fclose runs only after a full write; its result is checked
	// because buffered bytes may only reach the file there.
	if (!fp || fwrite(file.data(), 1, file.size(), fp) != file.size() || fclose(fp) != 0) {
		con_err("%s: cannot write: %s", o.output, strerror(errno));
		return 1;
	}
	return 0;
}
