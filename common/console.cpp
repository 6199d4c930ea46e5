/*
 * Implements the shared console. emit formats each message into a fixed buffer and hands it to the
 * current sink, by default stderr_sink, which adds colour, a class prefix and a newline. The first
 * message probes stderr once, taking colour from NO_COLOR and checking whether stderr is the
 * systemd journal. In the journal every line carries a syslog priority, and an open partial line
 * is broken before the next message. Verbosity and the debug threshold are file-wide state that
 * the CON_CLASS filters read. con_repeat throttles recurring failures, and the usage and version
 * helpers print fixed-format text.
 */
#include "common/console.h"

#include "common/parse.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// -1 silences info and plain lines; debug lines need at least debug_threshold.
static int verbosity = 0;
static int debug_threshold = 1;

void con_set_verbosity(int level) { verbosity = level; }
int con_verbosity() { return verbosity; }
void con_set_debug_threshold(int level) { debug_threshold = level; }
bool con_debug_on() { return verbosity >= debug_threshold; }

// In the order of con_class.
static const struct {
	// decor and priority are indexed by con_class, so a change to the enum's order must be matched
	// in both tables.
	const char *colour, *prefix;
} decor[] = {
	{CON_RED, "<err> "},  {CON_YELLOW, "<warn> "}, {CON_GREEN, "[VTRL] "}, {CON_CYAN, "<dbg> "},
	{nullptr, "[VTRL] "}, {CON_YELLOW, "<warn> "}, {CON_GREEN, "[VTRL] "},
};

// Syslog priority of each class, in the order of con_class.
static const char *const priority[] = {"<3>", "<4>", "<6>", "<7>", "<6>", "<4>", "<6>"};

static struct {
	bool probed, colour, journal;
} out_mode;
// A *_PART message started a line that nothing has ended yet.
static bool line_open;

// systemd passes the journal stream's "DEVICE:INODE"; stderr is the journal
// only when it is still that very socket, not a redirection a child got.
static bool stderr_is_journal()
{
	// A value like "8:1234" is split at its first colon; both halves must parse as decimal, or
	// stderr is not taken to be the journal.
	const char *js = getenv("JOURNAL_STREAM");
	const char *colon = js ? strchr(js, ':') : nullptr;
	if (!colon)
		return false;
	unsigned long long dev, ino;
	std::string dev_text(js, colon);
	if (parse_uint(dev_text.c_str(), 10, ~0ULL, &dev) || parse_uint(colon + 1, 10, ~0ULL, &ino))
		return false;
	struct stat st;
	return fstat(STDERR_FILENO, &st) == 0 && (unsigned long long)st.st_dev == dev &&
	       (unsigned long long)st.st_ino == ino;
}

void con_probe_stderr()
{
	const char *no_colour = getenv("NO_COLOR");
	out_mode.journal = stderr_is_journal();
	// Colour codes are noise in the journal whatever the unit says.
	out_mode.colour = !(no_colour && *no_colour) && !out_mode.journal;
	out_mode.probed = true;
	line_open = false;
}

// 'body' with the journal's priority at the start of each of its lines.
static std::string with_priority(con_class cls, const char *body)
{
	std::string text;
	// A priority follows each newline that has more text after it: "a\nb\n" becomes "a\n<4>b\n"
	// for a warning. The first line's priority comes from lead in stderr_sink.
	for (const char *p = body;;) {
		const char *nl = strchr(p, '\n');
		if (!nl) {
			text.append(p);
			break;
		}
		text.append(p, nl + 1);
		p = nl + 1;
		if (*p)
			text += priority[cls];
	}
	return text;
}

static void stderr_sink(con_class cls, const char *body)
{
	if (!out_mode.probed)
		con_probe_stderr();
	bool part = cls == CON_WARN_PART || cls == CON_INFO_PART;
	// The colour is used only when enabled and the class has one, and the reset code follows only
	// a colour.
	const char *colour = out_mode.colour && decor[cls].colour ? decor[cls].colour : "";
	const char *reset = *colour ? CON_RESET : "";
	std::string lead, text = body;
	if (out_mode.journal) {
		// Each message on a line of its own, so that it keeps its
		// priority; on a terminal the open line is continued as always.
		if (line_open)
			lead = "\n";
		lead += priority[cls];
		text = with_priority(cls, body);
	}
	// Records whether this message leaves its line unfinished, for the next journal message.
	line_open = part;
	// One buffered write per message so that lines of several processes
	// sharing a terminal do not interleave mid-line.
	fprintf(stderr, "%s%s%s%s%s%s", lead.c_str(), colour, decor[cls].prefix, text.c_str(), part ? "" : "\n", reset);
	fflush(stderr);
}

void con_end_line()
{
	line_open = false;
	// Writes straight to stderr, bypassing the sink.
	fputc('\n', stderr);
}

static con_sink sink = stderr_sink;

con_sink con_set_sink(con_sink s)
{
	con_sink old = sink;
	// Passing null puts stderr_sink back, so sink is never null.
	sink = s ? s : stderr_sink;
	return old;
}

static void emit(con_class cls, const char *fmt, va_list ap)
{
	// Text longer than 4095 characters is cut by vsnprintf.
	char body[4096];
	vsnprintf(body, sizeof(body), fmt, ap);
	sink(cls, body);
}

void con_print(con_class cls, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	emit(cls, fmt, ap);
	va_end(ap);
}

void con_plain_at(int level, const char *fmt, ...)
{
	if (verbosity < level)
		return;
	va_list ap;
	va_start(ap, fmt);
	emit(CON_PLAIN, fmt, ap);
	va_end(ap);
}

#define CON_CLASS(name, cond, cls)      \
	void name(const char *fmt, ...) \
	{                               \
		if (!(cond))            \
			return;         \
		va_list ap;             \
		va_start(ap, fmt);      \
		emit(cls, fmt, ap);     \
		va_end(ap);             \
	}

// Errors, warnings and inline warnings print at every verbosity, quiet included.
CON_CLASS(con_err, true, CON_ERR)
CON_CLASS(con_warn, true, CON_WARN)
CON_CLASS(con_info, verbosity >= 0, CON_INFO)
CON_CLASS(con_dbg, verbosity >= debug_threshold, CON_DBG)
CON_CLASS(con_plain, verbosity >= 0, CON_PLAIN)
CON_CLASS(con_warn_inline, true, CON_WARN_PART)

bool con_repeat::first(int key, time_t now)
{
	// The summary clock starts at the first failure after a fresh or cleared set.
	if (seen_.empty())
		last_summary_ = now;
	// insert(...).second is true only for a key not seen before, which prints as usual.
	if (seen_.insert(key).second)
		return true;
	repeats_++;
	// After a first failure at t=0 and repeats at t=30 and t=65, the call at t=65 prints "repeated
	// 2 times" and restarts the count.
	if (now - last_summary_ >= 60) {
		con_warn("%s failed again, repeated %u times", what_, repeats_);
		repeats_ = 0;
		last_summary_ = now;
	}
	return false;
}

void con_repeat::ok()
{
	// Prints only after at least one failure was recorded.
	if (seen_.empty())
		return;
	con_info("%s works again", what_);
	seen_.clear();
	repeats_ = 0;
}

void con_fail(const char *src, int line, const char *func) { con_err("%s+%d in %s", src, line, func); }

// con_print skips the verbosity check, so quiet runs also show the banner.
void con_banner(const char *argv0) { con_print(CON_PLAIN, "%s r%s", argv0, HUB_REVISION); }

void con_version(const char *argv0, const char *tag)
{
	con_plain_at(0, "\n%s r%s", argv0, HUB_REVISION);
	con_plain_at(0, "%sWorking Copy Rev: %s ", tag, hub_wc_rev);
	con_plain_at(0, "%sLast Changed Rev: %s ", tag, hub_last_rev);
	con_plain_at(0, "%sLast Changed    : %s ", tag, hub_last_date);
}

static const char rule[] = "================================================================================";

void con_usage_begin(FILE *out, const char *argv0)
{
	fprintf(out, "%s\nusage: %s [options]\n  options:\n", rule, argv0);
}

void con_usage_opt(FILE *out, const char *left, const char *text) { fprintf(out, "    %-22s: %s\n", left, text); }

void con_usage_end(FILE *out) { fprintf(out, "%s\n", rule); }

void con_usage_generic(FILE *out, bool cpld_tool)
{
	con_usage_opt(out, "-h, --help", "show this help dialog");
	con_usage_opt(out, "-v, --verbose", "enables debug prints");
	con_usage_opt(out, "-q, --quiet", "prints only on failure");
	con_usage_opt(out, "    --version", "show version info");
	if (cpld_tool)
		con_usage_opt(out, "-o, --only", "don't do anything which isn't requested");
}

void con_bad_option(const char *argv0, int opt) { con_err("%s: option `-%c' is invalid", argv0, opt); }

void con_bad_option(const char *argv0, int opt, const char *word)
{
	// getopt leaves opt 0 for an unknown long option, so the raw word is reported instead.
	if (opt)
		con_bad_option(argv0, opt);
	else
		con_err("%s: option `%s' is invalid", argv0, word);
}

int con_parse_cpld_verbosity(const char *arg, int *level, const char *word)
{
	// Accepts only decimal 0..4 and reports any other value; null arg is printed as empty.
	if (parse_int(arg, 10, 0, 4, level)) {
		con_err("unknown verbosity level %s(%s), [0-4]", word, arg ? arg : "");
		return -1;
	}
	return 0;
}
