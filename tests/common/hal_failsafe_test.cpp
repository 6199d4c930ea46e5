// A process told to use a virtual hub that cannot be attached must say so,
// fail, and touch nothing: not the board files, and never a real device.
#include <gtest/gtest.h>

#include "tests/support/hubtest.h"

namespace {

class HalFailsafe : public testing::TestWithParam<const char *> {
protected:
	// The simulator library as a missing file, or as a file that is no
	// library at all.
	std::string broken_lib()
	{
		if (std::string(GetParam()) == "missing")
			return hub.dir() + "/no-such-libzerinsim.so";
		std::string p = hub.dir() + "/not-a-library.so";
		hubtest::write_file(p, "not an ELF file\n");
		return p;
	}
	hubtest::Hub hub;
};

TEST_P(HalFailsafe, ProgramsRefuseAndTouchNothing)
{
	// Something in the window to read back, as a board file would hold it.
	hub.set("top", 0x84, 0x5a);
	hub.clear_journal();
	const std::string before = hubtest::read_file(hub.dir() + "/root/dev/uio0");

	const std::vector<std::vector<std::string>> cmds = {
		{"fabricmon", "-w", "84", "1f"},
		{"fabricmon", "-v2", "-r", "84"},
		{"fabricmon", "-d", "XG0"},
		{"cpldwatchd"},
		{"idflash", "r"},
	};
	for (const auto &cmd : cmds) {
		SCOPED_TRACE(cmd[0] + " " + (cmd.size() > 1 ? cmd[1] : ""));
		auto r = hub.run(cmd, {{"ZERIN_SIM_LIB", broken_lib()}}, 10);
		EXPECT_NE(0, r.status);
		EXPECT_NE(std::string::npos, r.err.find("the virtual hub " + hub.dir() + " cannot be attached"))
			<< r.err;
		// A read through the refused window would have printed the value.
		EXPECT_EQ(std::string::npos, r.err.find("0x0000005a")) << r.err;
	}
	EXPECT_EQ("", hub.journal());
	EXPECT_EQ(before, hubtest::read_file(hub.dir() + "/root/dev/uio0"));
}

INSTANTIATE_TEST_SUITE_P(Lib, HalFailsafe, testing::Values("missing", "broken"));

} // namespace
