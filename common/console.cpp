#include "common/console.h"

#include "common/parse.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>

static int verbosity = 0;
static int debug_threshold = 1;

void con_set_verbosity(int level) { verbosity = level; }
int con_verbosity() { return verbosity; }
void con_set_debug_threshold(int level) { debug_threshold = level; }
bool con_debug_on() { return verbosity >= debug_threshold; }

static void emit(const char *colour, const char *prefix, const char *fmt, va_list ap)
{
	// One buffered write per message so that lines of several processes
	// sharing a terminal do not interleave mid-line.
	char body[4096];
	vsnprintf(body, sizeof(body), fmt, ap);
	if (colour)
		fprintf(stderr, "%s%s%s\n" CON_RESET, colour, prefix, body);
	else
		fprintf(stderr, "%s%s\n", prefix, body);
	fflush(stderr);
}

#define CON_CLASS(name, cond, colour, prefix)      \
	void name(const char *fmt, ...)            \
	{                                          \
		if (!(cond))                       \
			return;                    \
		va_list ap;                        \
		va_start(ap, fmt);                 \
		emit(colour, prefix, fmt, ap);     \
		va_end(ap);                        \
	}

CON_CLASS(con_err, true, CON_RED, "<err> ")
CON_CLASS(con_warn, true, CON_YELLOW, "<warn> ")
CON_CLASS(con_info, verbosity >= 0, CON_GREEN, "[VTRL] ")
CON_CLASS(con_dbg, verbosity >= debug_threshold, CON_CYAN, "<dbg> ")
CON_CLASS(con_plain, verbosity >= 0, nullptr, "[VTRL] ")

void con_warn_inline(const char *fmt, ...)
{
	char body[4096];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(body, sizeof(body), fmt, ap);
	va_end(ap);
	fprintf(stderr, CON_YELLOW "<warn> %s" CON_RESET, body);
}

void con_fail(const char *src, int line, const char *func)
{
	con_err("%s+%d in %s", src, line, func);
}

void con_banner(const char *argv0)
{
	fprintf(stderr, "[VTRL] %s r%s\n", argv0, HUB_REVISION);
	fflush(stderr);
}

void con_version(const char *argv0, const char *tag)
{
	if (verbosity < 0)
		return;
	fprintf(stderr, "[VTRL] \n%s r%s\n", argv0, HUB_REVISION);
	fprintf(stderr, "[VTRL] %sWorking Copy Rev: %s \n", tag, hub_wc_rev);
	fprintf(stderr, "[VTRL] %sLast Changed Rev: %s \n", tag, hub_last_rev);
	fprintf(stderr, "[VTRL] %sLast Changed    : %s \n", tag, hub_last_date);
	fflush(stderr);
}

static const char rule[] =
	"================================================================================";

void con_usage_begin(FILE *out, const char *argv0)
{
	fprintf(out, "%s\nusage: %s [options]\n  options:\n", rule, argv0);
}

void con_usage_opt(FILE *out, const char *left, const char *text)
{
	fprintf(out, "    %-22s: %s\n", left, text);
}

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

void con_bad_option(const char *argv0, int opt)
{
	con_err("%s: option `-%c' is invalid", argv0, opt);
}

int con_parse_cpld_verbosity(const char *arg, int *level, const char *word)
{
	if (parse_int(arg, 10, 0, 4, level)) {
		con_err("unknown verbosity level %s(%s), [0-4]", word, arg ? arg : "");
		return -1;
	}
	return 0;
}
