// The test support itself, where a quiet mistake would let other tests
// pass without testing anything.
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/background.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

// The message a test shows when its program cannot be run.
std::string refusal(const std::function<void()> &fn)
{
	try {
		fn();
	} catch (const std::runtime_error &e) {
		return e.what();
	}
	return "(nothing thrown)";
}

TEST(Runner, ProgramThatCannotRunFailsTheTest)
{
	hubtest::TempDir tmp;
	std::string plain = tmp.path + "/plain";
	hubtest::write_file(plain, "#!/bin/sh\nexit 0\n");
	struct {
		std::vector<std::string> argv;
		std::string says;
	} cases[] = {
		// A bare name is a program of this build, never one on PATH.
		{{"mkdir", "-p", tmp.path + "/made"}, "cannot run " + hubtest::bin_dir() + "/mkdir: No such file"},
		{{tmp.path + "/none"}, "cannot run " + tmp.path + "/none: No such file"},
		{{plain}, "cannot run " + plain + ": Permission denied"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(0u, refusal([&] { hubtest::run(c.argv); }).find(c.says)) << c.argv[0];
		EXPECT_EQ(0u, refusal([&] { hubtest::Background b(c.argv, {}); }).find(c.says)) << c.argv[0];
	}
	struct stat st;
	EXPECT_NE(0, stat((tmp.path + "/made").c_str(), &st));
}

TEST(Runner, ExitStatusOutputAndEnvironmentOfAProgramThatRan)
{
	// 127 from the program itself is a status like any other.
	auto r = hubtest::run(
		{"/bin/sh", "-c", "echo out; echo err >&2; echo \"$HUBTEST_X${ZERIN_SIM-none}\"; exit 127"},
		{{"HUBTEST_X", "x"}});
	EXPECT_EQ(127, r.status);
	EXPECT_EQ("out\nxnone\n", r.out);
	EXPECT_EQ("err\n", r.err);
	EXPECT_EQ(128 + SIGKILL, hubtest::run({"/bin/sleep", "5"}, {}, 0.2).status);
}

TEST(SharedHub, ResetPutsTheBoardAndItsDevicesBack)
{
	inproc::SharedHub shared;
	hubtest::Hub &hub = shared.hub();
	auto state = [&] {
		return hub.hubsim({"get", "cpld", "0x27"}).out + hub.hubsim({"get", "top", "0xb4"}).out +
		       hub.hubsim({"ltc4260", "3"}).out + hub.hubsim({"line", "cpld_noanswer"}).out +
		       hub.hubsim({"hdc1010"}).out;
	};
	const std::string fresh = state();
	hub.set("cpld", 0x27, 0x40);
	hub.set("top", 0xb4, 0);
	ASSERT_EQ(0, hub.hubsim({"ltc4260", "3", "fault", "0x04"}).status);
	ASSERT_EQ(0, hub.hubsim({"hdc1010", "temp", "0x1234"}).status);
	ASSERT_EQ(0, hub.hubsim({"line", "cpld_noanswer", "1"}).status);
	hubtest::write_file(hub.dir() + "/journal", "cpld W 0x27 0x40\n");
	ASSERT_NE(fresh, state());
	shared.reset();
	EXPECT_EQ(fresh, state());
	EXPECT_EQ("", hub.journal());
}

} // namespace
