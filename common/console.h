// Console conventions shared by every hub program: four coloured message
// classes on stderr, plain progress lines, the banner, usage frame and
// version lines.
#pragma once

#include <cstdio>
#include <ctime>
#include <set>

#define CON_RED "\x1b[31m"
#define CON_YELLOW "\x1b[33m"
#define CON_GREEN "\x1b[32m"
#define CON_CYAN "\x1b[36m"
#define CON_RESET "\x1b[0m"

// The revision every program reports in its banner.
#define HUB_REVISION "300"

// Verbosity: -1 quiet, 0 default, 1..4 debug levels.
void con_set_verbosity(int level);
int con_verbosity();
// Level from which debug lines print (1 by default; fabricmon uses 2).
void con_set_debug_threshold(int level);
bool con_debug_on();

// Every message goes to one sink, stderr with colour and prefix unless a
// program replaces it (the SDR module hands them to SoapySDR's logger). The
// sink gets the text without prefix, colour or newline.
//
// On stderr, NO_COLOR (set, not empty) drops the colour codes, and when
// stderr is the systemd journal (JOURNAL_STREAM names its device and inode)
// each line also starts with its syslog priority, <3> error, <4> warning,
// <6> information and plain, <7> debug, without colour. Looked at with the
// first message.
enum con_class {
	CON_ERR,
	CON_WARN,
	CON_INFO,
	CON_DBG,
	CON_PLAIN,     // "[VTRL] " without colour
	CON_WARN_PART, // a warning whose line the caller completes
	CON_INFO_PART, // likewise, an information line
};
using con_sink = void (*)(con_class cls, const char *body);
// Returns the sink it replaces; null puts stderr back.
con_sink con_set_sink(con_sink sink);

// Looks at NO_COLOR, JOURNAL_STREAM and stderr again (tests that change
// them).
void con_probe_stderr();
// Ends a line that a *_PART message started and the caller completed
// with its own output on stderr.
void con_end_line();

// A message of a class, whatever the verbosity. The *_PART classes start
// a line that the caller, or the next message, completes.
void con_print(con_class cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A plain line when the verbosity is at least 'level'.
void con_plain_at(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The four classes. Each message is one line: the caller's format does not
// carry the trailing newline unless the text itself needs more lines.
void con_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void con_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void con_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void con_dbg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A warning whose line the caller completes: colour, prefix and text, but
// no newline (a decoded register usually follows).
void con_warn_inline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "[VTRL] " without colour, at verbosity 0 and above.
void con_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Internal failure: "<err> SRC+LINE in FUNC". SRC is the source path as the
// hub names it, one per file: static const char kSrc[] = "hub_04/cpldwatchd".
// CON_FAIL(kSrc) reports this line of this function; con_fail() where the
// line or function reported is another (the watchdog names its main).
void con_fail(const char *src, int line, const char *func);
#define CON_FAIL(src) con_fail((src), __LINE__, __func__)

// A failure that can come back every poll (a CPLD that does not answer):
// the first occurrence of each kind (a key of the caller's, its source line
// say) prints as usual; repeats are only counted, and summed up as
// "WHAT failed again, repeated N times" at most once a minute; ok() says
// once "WHAT works again". Loops call ok() after a pass without failure.
class con_repeat {
public:
	explicit con_repeat(const char *what) : what_(what) {}
	// Whether to print this occurrence.
	bool first(int key, time_t now);
	void ok();

private:
	const char *what_;
	std::set<int> seen_;
	unsigned repeats_ = 0;
	time_t last_summary_ = 0;
};

// "[VTRL] PROG r300" on stderr, whatever the verbosity.
void con_banner(const char *argv0);
// The four version lines on stderr; 'tag' is inserted before "Working" and
// "Last Changed" (clkbufcfg uses "VeskServices "). Nothing below verbosity 0.
void con_version(const char *argv0, const char *tag = "");

// Usage frame: rule, "usage: PROG [options]", "  options:", then option
// lines, then the rule again. All on 'out'.
void con_usage_begin(FILE *out, const char *argv0);
void con_usage_opt(FILE *out, const char *left, const char *text);
void con_usage_end(FILE *out);
// Generic option lines.
void con_usage_generic(FILE *out, bool cpld_tool);

// "%s: option `-%c' is invalid"
void con_bad_option(const char *argv0, int opt);
// The same for what getopt refused: the short option 'opt', or when it is 0
// (a long option) the word as given.
void con_bad_option(const char *argv0, int opt, const char *word);

// The CPLD tools' strict verbosity: 0..4, else the error and -1.
int con_parse_cpld_verbosity(const char *arg, int *level, const char *word = "requeted");

// Build-stamped version values ("not generated" outside a git checkout).
extern "C" const char *const hub_wc_rev;
extern "C" const char *const hub_last_rev;
extern "C" const char *const hub_last_date;
