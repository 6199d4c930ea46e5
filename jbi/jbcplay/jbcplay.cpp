/*
 * Runs a STAPL byte-code file from the command line in one of three modes: run an action with
 * NAME=VALUE initial values, print file information, or print the USERCODE note. jbcplay_parse
 * fills the options. jbcplay_run copies the output flags into the player's globals and then picks
 * the mode. Information mode loads the whole file and queries it in order: CRC, format, notes and,
 * for format 2 only, the actions with their procedures. It keeps the first failing status as its
 * result.
 */
#include "jbi/jbcplay/jbcplay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "common/console.h"
#include "jbi/stapl/jbi_stapl.h"

static void usage(const char *argv0)
{
	con_usage_begin(stdout, argv0);
	con_usage_opt(stdout, "-h, --help", "show this help dialog");
	con_usage_opt(stdout, "--version", "show version info");
	con_usage_opt(stdout, "-i, --info", "show the CRC check, format, notes, actions");
	con_usage_opt(stdout, "-u, --usercode", "print the USERCODE note as 0x%08x");
	con_usage_opt(stdout, "-e, --exports", "print the values the file exports");
	con_usage_opt(stdout, "--print-cmp", "print the operands of compares (stderr)");
	con_usage_opt(stdout, "--compare-data", "print the bits of array compares");
	con_usage_end(stdout);
	printf("  %s FILE ACTION [NAME=VALUE ...]   run an action against the hub\n", argv0);
	printf("  %s --info FILE | --usercode FILE\n", argv0);
}

bool jbcplay_parse(int argc, char **argv, jbcplay_options *o, int *status)
{
	// Long-only options take codes from 256 up, so they can never clash with a short option
	// character.
	enum { OPT_VERSION = 256, OPT_PRINT_CMP, OPT_COMPARE_DATA };
	static const struct option longopts[] = {
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, OPT_VERSION},
		{"info", no_argument, nullptr, 'i'},
		{"usercode", no_argument, nullptr, 'u'},
		{"exports", no_argument, nullptr, 'e'},
		{"print-cmp", no_argument, nullptr, OPT_PRINT_CMP},
		{"compare-data", no_argument, nullptr, OPT_COMPARE_DATA},
		{nullptr, 0, nullptr, 0},
	};
	int opt;
	// Silences getopt's own messages; unknown options reach the default case and con_bad_option.
	opterr = 0;
	// '+': the init list after FILE ACTION is never taken for options.
	while ((opt = getopt_long(argc, argv, "+hiue", longopts, nullptr)) != -1) {
		switch (opt) {
		case 'h':
			usage(argv[0]);
			*status = 0;
			return false;
		case OPT_VERSION:
			con_version(argv[0]);
			*status = 0;
			return false;
		case 'i':
			o->mode = jbcplay_options::INFO;
			break;
		case 'u':
			o->mode = jbcplay_options::USERCODE;
			break;
		case 'e':
			o->exports = true;
			break;
		case OPT_PRINT_CMP:
			o->print_cmp = true;
			break;
		case OPT_COMPARE_DATA:
			o->compare_data = true;
			break;
		default:
			con_bad_option(argv[0], optopt, argv[optind - 1]);
			usage(argv[0]);
			*status = -1;
			return false;
		}
	}
	int rest = argc - optind;
	// RUN needs FILE and may take ACTION and values, so it needs one or more operands; INFO and
	// USERCODE take FILE alone. For example, "-i a.jbc x" gives rest 2 and fails with "too many
	// arguments".
	bool ok = o->mode == jbcplay_options::RUN ? rest >= 1 : rest == 1;
	if (!ok) {
		con_err("%s: %s", argv[0], rest ? "too many arguments" : "no file given");
		usage(argv[0]);
		*status = -1;
		return false;
	}
	o->file = argv[optind];
	if (o->mode == jbcplay_options::RUN) {
		// Without a second operand the action stays the empty string it defaults to.
		if (rest >= 2)
			o->action = argv[optind + 1];
		for (int i = optind + 2; i < argc; i++) {
			// Any argument holding an '=' anywhere is accepted; the name and value are not checked
			// here.
			if (!strchr(argv[i], '=')) {
				con_err("%s: `%s' is not NAME=VALUE", argv[0], argv[i]);
				*status = -1;
				return false;
			}
			o->init_list.push_back(argv[i]);
		}
	}
	// The null entry ends the list for the player; it is added in every mode, so the list is never
	// empty.
	o->init_list.push_back(nullptr);
	return true;
}

// Appends the whole file to 'data' in 64 KiB chunks. Returns false, with a console message, when
// the file cannot be opened or a read fails.
static bool load(const char *path, std::string *data)
{
	FILE *fp = fopen(path, "rb");
	if (!fp) {
		con_err("Failed to open file %s for reading: %s", path, strerror(errno));
		return false;
	}
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
		data->append(buf, n);
	// fread returns 0 both at end of file and on error; ferror tells the two apart.
	bool failed = ferror(fp);
	fclose(fp);
	if (failed)
		con_err("Error reading file \"%s\"", path);
	return !failed;
}

// Only the two low attribute bits pick the text: for example, 5 & 3 = 1 gives " (optional)", and
// higher bits are ignored.
static const char *attribute_text(unsigned a)
{
	static const char *const t[] = {"", " (optional)", " (recommended)", " (optional, recommended)"};
	return t[a & 3];
}

// The file's CRC check, format, notes and (format 2) actions.
static int show_info(const char *path)
{
	std::string data;
	if (!load(path, &data))
		return -1;
	const unsigned char *p = (const unsigned char *)data.data();
	long size = (long)data.size();
	// 'first' keeps the earliest nonzero status; later failures are only printed.
	int first = 0;
	auto note_failure = [&](int rc) {
		if (rc && !first)
			first = rc;
	};

	unsigned short expected = 0, actual = 0;
	int rc = jbi_check_crc(p, size, &expected, &actual);
	note_failure(rc);
	// An I/O error from the CRC check means the data is not byte code, so nothing more is tried. A
	// plain CRC mismatch is printed, and the walk goes on.
	if (rc == JBIC_IO_ERROR) {
		printf("CRC: not a byte-code file (%s)\n", jbi_status_text(rc));
		return rc;
	}
	printf("CRC: stored 0x%04x, computed 0x%04x: %s\n", expected, actual, rc ? jbi_status_text(rc) : "ok");

	int version = 0, actions = 0, procedures = 0;
	rc = jbi_get_file_info(p, size, &version, &actions, &procedures);
	note_failure(rc);
	// Without a readable format the action and procedure counts mean nothing, so the walk stops
	// here.
	if (rc) {
		printf("format: %s\n", jbi_status_text(rc));
		return first;
	}
	printf("format: %d\n", version);

	char key[256], value[4096];
	long index = 0;
	// Each call advances 'index'. The walk ends on JBIC_UNEXPECTED_END, which is the normal end of
	// the notes and is not counted as a failure.
	while ((rc = jbi_get_note(p, size, &index, key, value, (int)sizeof(value))) == JBIC_SUCCESS)
		printf("note: %s = \"%s\"\n", key, value);
	if (rc != JBIC_UNEXPECTED_END) {
		note_failure(rc);
		printf("notes: %s\n", jbi_status_text(rc));
	}
	// Only format 2 files carry an action table.
	if (version != 2)
		return first;

	printf("actions: %d, procedures: %d\n", actions, procedures);
	for (int i = 0; i < actions; i++) {
		char *name = nullptr, *description = nullptr;
		JBI_PROCINFO *list = nullptr;
		rc = jbi_get_action_info(p, size, i, &name, &description, &list);
		if (rc) {
			note_failure(rc);
			printf("action %d: %s\n", i, jbi_status_text(rc));
			// The table is broken: the rest would fail alike.
			break;
		}
		printf("action: %s%s%s%s\n", name, description ? " \"" : "", description ? description : "",
		       description ? "\"" : "");
		for (JBI_PROCINFO *n = list; n; n = n->next)
			printf("    procedure: %s%s\n", n->name, attribute_text(n->attributes));
		// Each action's procedure list is freed right after it is printed.
		jbi_free_procinfo(list);
	}
	return first;
}

int jbcplay_run(const jbcplay_options &o)
{
	// The three flags are the player's globals and are set before any mode runs.
	verbose = o.exports;
	print_cmp = o.print_cmp;
	print_compare_data = o.compare_data;
	switch (o.mode) {
	case jbcplay_options::INFO:
		return show_info(o.file);
	case jbcplay_options::USERCODE:
		// USERCODE mode always returns 0 and prints whatever get_usercode returns.
		printf("0x%08x\n", get_usercode(o.file));
		return 0;
	case jbcplay_options::RUN:
		break;
	}
	// do_action takes char **, and the vector already ends in a null entry.
	return do_action(o.file, o.action, const_cast<char **>(o.init_list.data()));
}
