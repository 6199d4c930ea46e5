// Messages reach a replaced sink with their class and bare text, and the
// verbosity still decides what is sent at all.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"

namespace {

// Every message the sink has received, in order. SetUp clears it.
std::vector<std::pair<con_class, std::string>> got;

void record(con_class cls, const char *body) { got.emplace_back(cls, body); }

class ConsoleSink : public testing::Test {
protected:
	// At verbosity 0 and threshold 1, info and plain messages pass and debug messages do not.
	void SetUp() override
	{
		got.clear();
		con_set_verbosity(0);
		con_set_debug_threshold(1);
		con_set_sink(record);
	}
	// Removing the sink sends output back to stderr for the tests that follow.
	void TearDown() override { con_set_sink(nullptr); }
};

using Lines = std::vector<std::pair<con_class, std::string>>;

TEST_F(ConsoleSink, ClassesAndTextWithoutDecoration)
{
	con_err("bad %d", 1);
	con_warn("careful");
	con_info("fine");
	con_dbg("hidden at level 0");
	con_plain("progress");
	con_warn_inline("change(%04x):", 3);
	con_banner("prog");
	// The sink gets the bare text with no prefix, colour or newline. The debug message is dropped,
	// and con_banner adds " r300" to the name.
	EXPECT_EQ((Lines{{CON_ERR, "bad 1"},
			 {CON_WARN, "careful"},
			 {CON_INFO, "fine"},
			 {CON_PLAIN, "progress"},
			 {CON_WARN_PART, "change(0003):"},
			 {CON_PLAIN, "prog r300"}}),
		  got);
}

TEST_F(ConsoleSink, VerbosityDecidesBeforeTheSink)
{
	// At -1, only errors pass. At 1, debug passes because it meets the threshold, but a plain
	// message at level 2 waits for verbosity 2.
	con_set_verbosity(-1);
	con_info("quiet");
	con_plain("quiet");
	con_version("prog");
	con_err("always");
	con_set_verbosity(1);
	con_plain_at(2, "not yet");
	con_dbg("debug");
	con_set_verbosity(2);
	con_plain_at(2, "now");
	EXPECT_EQ((Lines{{CON_ERR, "always"}, {CON_DBG, "debug"}, {CON_PLAIN, "now"}}), got);
}

TEST_F(ConsoleSink, NullPutsStderrBack)
{
	// con_set_sink returns the sink it replaces.
	EXPECT_EQ(record, con_set_sink(nullptr));
	testing::internal::CaptureStderr();
	con_warn("on the terminal");
	EXPECT_EQ("\x1b[33m<warn> on the terminal\n\x1b[0m", testing::internal::GetCapturedStderr());
	EXPECT_TRUE(got.empty());
}

} // namespace
