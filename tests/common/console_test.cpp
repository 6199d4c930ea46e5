// The console conventions every program shares.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

struct Console : ::testing::Test {
	// Each test probes stderr again from an environment without NO_COLOR or JOURNAL_STREAM.
	// TearDown also restores the verbosity and the debug threshold.
	void SetUp() override
	{
		unsetenv("NO_COLOR");
		unsetenv("JOURNAL_STREAM");
		con_probe_stderr();
	}
	void TearDown() override
	{
		con_set_verbosity(0);
		con_set_debug_threshold(1);
		unsetenv("NO_COLOR");
		unsetenv("JOURNAL_STREAM");
		con_probe_stderr();
	}
};

// Every kind of message, a partial line first completed by the next
// message, then one the caller completes, and text of two lines.
void every_kind()
{
	// Verbosity 2 so that the debug line is printed too.
	con_set_verbosity(2);
	con_err("e");
	con_warn("w");
	// A partial info line with no newline. At the terminal, the next message follows straight
	// after it.
	con_print(CON_INFO_PART, "open:");
	con_info("i");
	con_plain("p");
	con_dbg("d");
	con_warn_inline("change(0001):");
	// Text written directly to stderr between the inline warning and con_end_line, which adds the
	// newline.
	fputs(" decoded", stderr);
	con_end_line();
	con_version("t");
}

// The expected con_version output, with each line prefixed by pri, which is empty or a journal
// priority.
std::string version_lines(const std::string &pri)
{
	return pri + "[VTRL] \n" + pri + "t r300\n" + pri + "[VTRL] Working Copy Rev: " + hub_wc_rev + " \n" + pri +
	       "[VTRL] Last Changed Rev: " + hub_last_rev + " \n" + pri + "[VTRL] Last Changed    : " + hub_last_date +
	       " \n";
}

TEST_F(Console, TerminalOutputKeepsItsColours)
{
	// An empty NO_COLOR, or a journal stream that stderr is not (a child
	// whose stderr was redirected), changes nothing.
	for (const char *journal : {"", "1:1"}) {
		// An empty NO_COLOR, or a stream naming another file, leaves colours on.
		setenv("NO_COLOR", "", 1);
		setenv("JOURNAL_STREAM", journal, 1);
		CaptureStderr();
		con_probe_stderr();
		every_kind();
		EXPECT_EQ("\x1b[31m<err> e\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m\x1b[32m[VTRL] open:\x1b[0m"
			  "\x1b[32m[VTRL] i\n\x1b[0m[VTRL] p\n\x1b[36m<dbg> d\n\x1b[0m"
			  "\x1b[33m<warn> change(0001):\x1b[0m decoded\n" +
				  version_lines(""),
			  GetCapturedStderr())
			<< journal;
	}
}

TEST_F(Console, NoColorDropsTheColourCodesOnly)
{
	setenv("NO_COLOR", "1", 1);
	CaptureStderr();
	con_probe_stderr();
	every_kind();
	EXPECT_EQ("<err> e\n<warn> w\n[VTRL] open:[VTRL] i\n[VTRL] p\n<dbg> d\n<warn> change(0001): decoded\n" +
			  version_lines(""),
		  GetCapturedStderr());
}

TEST_F(Console, JournalLinesCarryTheirPriority)
{
	CaptureStderr();
	// The journal's stream is whatever stderr is now: the capture file.
	struct stat st;
	// JOURNAL_STREAM is "device:inode". Building it from the capture file's fstat makes the probe
	// treat stderr as the journal.
	ASSERT_EQ(0, fstat(STDERR_FILENO, &st));
	std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
	setenv("JOURNAL_STREAM", stream.c_str(), 1);
	con_probe_stderr();
	every_kind();
	std::string got = GetCapturedStderr();
	// Every line carries a syslog priority: <3> error, <4> warning, <6> info and plain, <7> debug.
	// The partial info line gets its own newline, so each journal record is complete.
	EXPECT_EQ("<3><err> e\n<4><warn> w\n<6>[VTRL] open:\n<6>[VTRL] i\n<6>[VTRL] p\n<7><dbg> d\n"
		  "<4><warn> change(0001): decoded\n" +
			  version_lines("<6>"),
		  got);

	// Malformed streams are not the journal.
	for (const std::string &bad : {std::string(), std::string("x:y"), std::string("1"), std::string(":"),
				       stream + "x", "-" + stream, stream + ":1"}) {
		setenv("JOURNAL_STREAM", bad.c_str(), 1);
		CaptureStderr();
		con_probe_stderr();
		con_plain("p");
		EXPECT_EQ("[VTRL] p\n", GetCapturedStderr()) << bad;
	}
}

// What each class prints at each verbosity.
TEST_F(Console, ClassesColoursAndVerbosity)
{
	struct Case {
		int verbosity, threshold;
		// Errors and warnings always print. Verbosity 0 adds info and plain. Debug needs the
		// verbosity to reach the threshold, so it shows at 1/1 and 2/2 but not at 1/2.
		const char *expected;
	} cases[] = {
		{-1, 1, "\x1b[31m<err> e 1\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m"},
		{0, 1,
		 "\x1b[31m<err> e 1\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m\x1b[32m[VTRL] i\n\x1b[0m"
		 "[VTRL] p\n"},
		{1, 1,
		 "\x1b[31m<err> e 1\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m\x1b[32m[VTRL] i\n\x1b[0m"
		 "[VTRL] p\n\x1b[36m<dbg> d\n\x1b[0m"},
		{1, 2,
		 "\x1b[31m<err> e 1\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m\x1b[32m[VTRL] i\n\x1b[0m"
		 "[VTRL] p\n"},
		{2, 2,
		 "\x1b[31m<err> e 1\n\x1b[0m\x1b[33m<warn> w\n\x1b[0m\x1b[32m[VTRL] i\n\x1b[0m"
		 "[VTRL] p\n\x1b[36m<dbg> d\n\x1b[0m"},
	};
	for (const Case &c : cases) {
		con_set_verbosity(c.verbosity);
		con_set_debug_threshold(c.threshold);
		CaptureStderr();
		con_err("e %d", 1);
		con_warn("w");
		con_info("i");
		con_plain("p");
		con_dbg("d");
		EXPECT_EQ(c.expected, GetCapturedStderr())
			<< "verbosity " << c.verbosity << " threshold " << c.threshold;
	}
}

TEST_F(Console, InternalFailureForm)
{
	con_set_verbosity(-1);
	CaptureStderr();
	// The internal failure form prints as file+line in function, even at verbosity -1.
	con_fail("jbi/idflash", 29, "main");
	EXPECT_EQ("\x1b[31m<err> jbi/idflash+29 in main\n\x1b[0m", GetCapturedStderr());
}

TEST_F(Console, BannerAndVersionLines)
{
	con_set_verbosity(-1);
	CaptureStderr();
	// The banner prints even when quiet. The version lines do not.
	con_banner("./tool");
	con_version("./tool"); // quiet: nothing
	EXPECT_EQ("[VTRL] ./tool r300\n", GetCapturedStderr());

	con_set_verbosity(0);
	CaptureStderr();
	// The second argument is put in front of each revision label.
	con_version("./tool", "VeskServices ");
	std::string want = std::string("[VTRL] \n./tool r300\n") +
			   "[VTRL] VeskServices Working Copy Rev: " + hub_wc_rev + " \n" +
			   "[VTRL] VeskServices Last Changed Rev: " + hub_last_rev + " \n" +
			   "[VTRL] VeskServices Last Changed    : " + hub_last_date + " \n";
	EXPECT_EQ(want, GetCapturedStderr());
}

TEST_F(Console, UsageFrame)
{
	CaptureStdout();
	con_usage_begin(stdout, "prog");
	// Passing true adds the -o line to the generic options.
	con_usage_generic(stdout, true);
	con_usage_opt(stdout, "-w, --write ADDR DATA", "x");
	con_usage_end(stdout);
	std::string rule(80, '=');
	EXPECT_EQ(rule +
			  "\nusage: prog [options]\n  options:\n"
			  "    -h, --help            : show this help dialog\n"
			  "    -v, --verbose         : enables debug prints\n"
			  "    -q, --quiet           : prints only on failure\n"
			  "        --version         : show version info\n"
			  "    -o, --only            : don't do anything which isn't requested\n"
			  "    -w, --write ADDR DATA : x\n" +
			  rule + "\n",
		  GetCapturedStdout());
}

TEST_F(Console, CpldToolVerbosityCheck)
{
	struct Case {
		const char *arg;
		int status, level;
	} cases[] = {{"0", 0, 0}, {"4", 0, 4}, {"5", -1, 7}, {"-1", -1, 7}, {"2x", -1, 7}, {"", -1, 7}};
	for (const Case &c : cases) {
		int level = 7;
		CaptureStderr();
		EXPECT_EQ(c.status, con_parse_cpld_verbosity(c.arg, &level)) << c.arg;
		std::string err = GetCapturedStderr();
		EXPECT_EQ(c.level, level) << c.arg;
		if (c.status) {
			EXPECT_EQ(std::string("\x1b[31m<err> unknown verbosity level requeted(") + c.arg +
					  "), [0-4]\n\x1b[0m",
				  err);
		}
	}
	CaptureStderr();
	// The third argument replaces the word in the message, and a null level pointer is allowed for
	// a rejected value.
	con_parse_cpld_verbosity("9", nullptr, "requested");
	EXPECT_NE(std::string::npos, GetCapturedStderr().find("level requested(9)"));
}

TEST_F(Console, BadOption)
{
	CaptureStderr();
	con_bad_option("prog", 'z');
	EXPECT_EQ("\x1b[31m<err> prog: option `-z' is invalid\n\x1b[0m", GetCapturedStderr());
	// What getopt refused: the short option, or a long one by its word.
	CaptureStderr();
	// Given the option as typed, the message quotes that text. Character 0 with "--bogus" reports
	// a long option.
	con_bad_option("prog", 'z', "-z");
	con_bad_option("prog", 0, "--bogus");
	EXPECT_EQ("\x1b[31m<err> prog: option `-z' is invalid\n\x1b[0m"
		  "\x1b[31m<err> prog: option `--bogus' is invalid\n\x1b[0m",
		  GetCapturedStderr());
}

} // namespace
