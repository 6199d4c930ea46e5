// The console conventions every program shares.
#include <gtest/gtest.h>

#include "common/console.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

struct Console : ::testing::Test {
	void TearDown() override
	{
		con_set_verbosity(0);
		con_set_debug_threshold(1);
	}
};

// What each class prints at each verbosity.
TEST_F(Console, ClassesColoursAndVerbosity)
{
	struct Case {
		int verbosity, threshold;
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
	con_fail("jbi/idflash", 29, "main");
	EXPECT_EQ("\x1b[31m<err> jbi/idflash+29 in main\n\x1b[0m", GetCapturedStderr());
}

TEST_F(Console, BannerAndVersionLines)
{
	con_set_verbosity(-1);
	CaptureStderr();
	con_banner("./tool");
	con_version("./tool"); // quiet: nothing
	EXPECT_EQ("[VTRL] ./tool r300\n", GetCapturedStderr());

	con_set_verbosity(0);
	CaptureStderr();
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
	con_parse_cpld_verbosity("9", nullptr, "requested");
	EXPECT_NE(std::string::npos, GetCapturedStderr().find("level requested(9)"));
}

TEST_F(Console, BadOption)
{
	CaptureStderr();
	con_bad_option("prog", 'z');
	EXPECT_EQ("\x1b[31m<err> prog: option `-z' is invalid\n\x1b[0m", GetCapturedStderr());
}

} // namespace
