// A program whose stderr is the systemd journal: every line carries its
// syslog priority and no colour code. Under a transient unit where systemd
// runs; everywhere, with the environment systemd gives and a stream socket
// standing in for the journal's.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
const size_t npos = std::string::npos;

// Reads 'fd' into 'got' until it holds 'text' or closes, or 'timeout_s' passes.
bool read_until(int fd, std::string &got, const std::string &text, double timeout_s)
{
	for (double end = hubtest::now() + timeout_s; hubtest::now() < end;) {
		if (!text.empty() && got.find(text) != npos)
			return true;
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		char buf[4096];
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n <= 0)
			return text.empty();
		got.append(buf, n);
	}
	return false;
}

// Every line starts with a priority that matches its class.
void expect_priorities(const std::string &out)
{
	EXPECT_EQ(npos, out.find('\x1b')) << out;
	static const char *const forms[] = {"<3><err> ", "<4><warn> ", "<6>[VTRL] ", "<7><dbg> "};
	std::istringstream lines(out);
	std::string line;
	while (std::getline(lines, line)) {
		bool ok = false;
		for (const char *f : forms)
			ok = ok || line.compare(0, strlen(f), f) == 0;
		EXPECT_TRUE(ok) << line;
	}
}

TEST(JournalConsole, WatchdogLinesCarryPriorities)
{
	Hub hub;
	int sv[2];
	ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
	struct stat st;
	ASSERT_EQ(0, fstat(sv[1], &st));
	std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
	int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
	pid_t pid = hubtest::spawn({"cpldwatchd", "-v2"}, {{"ZERIN_SIM", hub.dir()}, {"JOURNAL_STREAM", stream}},
				   devnull, sv[1]);
	close(devnull);
	close(sv[1]);
	std::string got;
	// A change is one between two polls: the first poll must be over.
	bool entered = false;
	for (double end = hubtest::now() + 10; !entered && hubtest::now() < end;) {
		read_until(sv[0], got, "", 0.1);
		entered = hubtest::count(got, "<dbg> cpld_stat = ") >= 2;
	}
	hub.set("cpld", 0x0a, 0x1000); // ALERT: clock loss of lock
	bool confirmed = entered && read_until(sv[0], got, "PLL loss of lock confirmed\n", 10);
	kill(pid, SIGINT);
	read_until(sv[0], got, "", 10);
	int status = 0;
	waitpid(pid, &status, 0);
	close(sv[0]);
	ASSERT_TRUE(confirmed) << got;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;

	expect_priorities(got);
	EXPECT_NE(npos, got.find("<6>[VTRL] Entering CPLD monitor loop, Ctrl+C to exit...\n")) << got;
	EXPECT_NE(npos, got.find("<7><dbg> cpld_stat = ")) << got;
	EXPECT_NE(npos, got.find("\n<4><warn> change(1000):")) << got;
	EXPECT_NE(npos, got.find("\n<3><err> PLL loss of lock confirmed\n")) << got;
	EXPECT_NE(npos, got.find("\n<6>[VTRL] Exited CPLD monitor loop\n")) << got;
}

// Where systemd is the init system: a transient unit, its lines read back
// from the journal by priority.
TEST(JournalConsole, TransientUnitUnderSystemd)
{
	auto state = hubtest::run({"/usr/bin/systemctl", "is-system-running"}, {}, 10);
	if (getuid() != 0 || (state.out != "running\n" && state.out != "degraded\n"))
		GTEST_SKIP() << "systemd does not run this machine (" << state.out << state.err << ")";
	Hub hub;
	std::string unit = "zerin-journal-test-" + std::to_string(getpid());
	auto r = hubtest::run({"/usr/bin/systemd-run", "--wait", "--collect", "--quiet", "--unit=" + unit,
			       "--setenv=ZERIN_SIM=" + hub.dir(), hubtest::bin_dir() + "/fabricmon", "-Z"},
			      {}, 30);
	EXPECT_NE(0, r.status) << r.err;
	hubtest::run({"/usr/bin/journalctl", "--sync"}, {}, 10);
	auto warnings = hubtest::run({"/usr/bin/journalctl", "-q", "-o", "cat", "-p", "warning", "-u", unit}, {}, 10);
	auto all = hubtest::run({"/usr/bin/journalctl", "-q", "-o", "cat", "-u", unit}, {}, 10);
	EXPECT_NE(npos, warnings.out.find(": option `-Z' is invalid")) << warnings.out;
	EXPECT_EQ(npos, warnings.out.find("[VTRL]")) << warnings.out;
	EXPECT_NE(npos, all.out.find("[VTRL] ")) << all.out;
	EXPECT_EQ(npos, all.out.find('\x1b')) << all.out;
}

} // namespace
