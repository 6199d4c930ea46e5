/*
 * Holds the process plumbing the test helpers share: temporary directories removed recursively,
 * monotonic time, and spawn, which forks a program with a controlled environment. spawn learns of
 * a failed exec synchronously through a close-on-exec pipe. run() drains both output pipes with
 * poll until each closes, kills the child once the deadline passes, and then reaps it. Hub creates
 * a hubsim directory and passes it to programs as ZERIN_SIM, or as the directory argument after
 * the subcommand when calling hubsim.
 */
#include "tests/support/hubtest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace hubtest {

std::string bin_dir() { return HUB_BIN_DIR; }

TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	// An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place, so it
	// needs a writable, terminated buffer.
	std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hubtest.XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	path = buf.data();
}

static int rm_entry(const char *p, const struct stat *, int, struct FTW *) { return remove(p); }

// FTW_DEPTH visits a directory's entries before the directory itself, so remove() finds each
// directory already empty. FTW_PHYS removes symlinks rather than following them.
TempDir::~TempDir() { nftw(path.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS); }

double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

void pause_s(double s)
{
	// Splits the seconds into whole and fractional parts: 0.02 becomes {0, 20000000}.
	struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
	nanosleep(&ts, nullptr);
}

size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	// Searching again from at+1 counts overlapping matches: "aa" in "aaa" is found at 0 and 1,
	// giving 2. An empty 'what' matches at every position, giving s.size()+1.
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string> &env, int out, int err)
{
	if (argv.empty())
		throw std::invalid_argument("spawn: no program");
	if (argv[0].find('/') == std::string::npos)
		argv[0] = bin_dir() + "/" + argv[0];
	// The child reports a failed exec here; a successful one closes it.
	int report[2];
	if (pipe2(report, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int devnull = open("/dev/null", O_RDONLY);
		dup2(devnull, 0);
		dup2(out, 1);
		dup2(err, 2);
		// A hub only when the test names one, whatever the caller's shell had;
		// likewise the console as a terminal shows it, whatever the caller's
		// colour choice or journal.
		unsetenv("ZERIN_SIM");
		unsetenv("NO_COLOR");
		unsetenv("JOURNAL_STREAM");
		for (auto &kv : env)
			setenv(kv.first.c_str(), kv.second.c_str(), 1);
		std::vector<char *> args;
		for (auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		// execv does no PATH search. When it succeeds, the close-on-exec write end closes, and the
		// parent's read returns 0.
		execv(args[0], args.data());
		int e = errno;
		ssize_t told = write(report[1], &e, sizeof(e));
		(void)told;
		// The parent reaps this child and throws, so status 127 from a program that did run stays
		// an ordinary result.
		_exit(127);
	}
	// Without closing its own write end, the parent's read would never see end of file after a
	// successful exec.
	close(report[1]);
	int e = 0;
	ssize_t n;
	// The read is retried on EINTR. n == 0 means the exec happened; n > 0 carries the child's
	// errno.
	while ((n = read(report[0], &e, sizeof(e))) < 0 && errno == EINTR)
		;
	close(report[0]);
	if (n > 0) {
		waitpid(pid, nullptr, 0);
		throw std::runtime_error("cannot run " + argv[0] + ": " + strerror(e) +
					 " (a bare name is a program of this build; give others by path)");
	}
	return pid;
}

Result run(std::vector<std::string> argv, const std::map<std::string, std::string> &env, double timeout_s)
{
	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe failed");
	pid_t pid;
	try {
		pid = spawn(std::move(argv), env, out[1], err[1]);
	} catch (...) {
		for (int fd : {out[0], out[1], err[0], err[1]})
			close(fd);
		throw;
	}
	// Closing the parent's write ends lets the reads reach end of file once the child and its
	// copies are gone.
	close(out[1]);
	close(err[1]);

	Result r;
	struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *sink[2] = {&r.out, &r.err};
	int open_fds = 2;
	double deadline = now() + timeout_s;
	bool killed = false;
	while (open_fds > 0) {
		// This is the milliseconds left. After the kill, poll waits 100 ms at a time until the
		// dead child's pipes report hangup.
		int left = (int)((deadline - now()) * 1000);
		if (left <= 0 && !killed) {
			kill(pid, SIGKILL);
			killed = true;
		}
		if (poll(fds, 2, left > 0 ? left : 100) < 0 && errno != EINTR)
			break;
		for (int i = 0; i < 2; i++) {
			// POLLHUP and POLLERR are also read, so read returns 0 or an error and the descriptor
			// is closed. poll ignores a negative fd.
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				sink[i]->append(buf, n);
			} else {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_fds--;
			}
		}
	}
	int st = 0;
	waitpid(pid, &st, 0);
	// Same mapping as Background: a SIGKILL at the timeout yields 137.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	if (killed)
		r.err += "\n[hubtest: killed after timeout]\n";
	return r;
}

std::string strip_colour(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
			// Skips everything from ESC[ through the next 'm', so ESC[31m<err> becomes <err>. An
			// ESC[ with no later 'm' is copied unchanged.
			size_t m = s.find('m', i);
			if (m != std::string::npos) {
				i = m;
				continue;
			}
		}
		out += s[i];
	}
	return out;
}

std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

void write_file(const std::string &path, const std::string &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << data;
	// Checked after the write, so both a failed open and a failed write throw.
	if (!f)
		throw std::runtime_error("cannot write " + path);
}

// dir_ is built from tmp_.path, which works only because tmp_ is declared before dir_ and so is
// constructed first.
Hub::Hub() : dir_(tmp_.path + "/hub")
{
	Result r = hubtest::run({"hubsim", "create", dir_});
	if (r.status != 0)
		throw std::runtime_error("hubsim create failed: " + r.err);
}

Result Hub::run(std::vector<std::string> argv, std::map<std::string, std::string> env, double timeout_s) const
{
	// env is a copy, so adding ZERIN_SIM leaves the caller's map alone, and it overrides any
	// ZERIN_SIM the caller gave.
	env["ZERIN_SIM"] = dir_;
	return hubtest::run(std::move(argv), env, timeout_s);
}

Result Hub::hubsim(std::vector<std::string> args) const
{
	std::vector<std::string> argv = {"hubsim"};
	// {"get", "cpld", "0x27"} becomes hubsim get DIR cpld 0x27. Empty args run bare hubsim with no
	// directory.
	if (!args.empty()) {
		argv.push_back(args[0]);
		argv.push_back(dir_);
		argv.insert(argv.end(), args.begin() + 1, args.end());
	}
	return hubtest::run(argv);
}

void Hub::sim(std::vector<std::string> args) const
{
	Result r = hubsim(args);
	if (r.status != 0)
		throw std::runtime_error("hubsim " + args[0] + " failed: " + r.err);
}

std::string Hub::field(std::vector<std::string> cmd, const std::string &key) const
{
	Result r = hubsim(std::move(cmd));
	size_t at = r.out.find(key + " ");
	// Accepts only a match at the start of a line, so "KEY " inside another line's text is
	// skipped.
	while (at != std::string::npos && at > 0 && r.out[at - 1] != '\n')
		at = r.out.find(key + " ", at + 1);
	if (at == std::string::npos)
		return "?";
	size_t end = r.out.find('\n', at);
	// The value runs to the end of its line, or to the end of the output when no newline follows.
	// substr with npos takes the rest.
	return r.out.substr(at + key.size() + 1, end == std::string::npos ? end : end - at - key.size() - 1);
}

uint32_t Hub::get(const std::string &space, uint32_t addr) const
{
	Result r = hubsim({"get", space, std::to_string(addr)});
	if (r.status != 0)
		throw std::runtime_error("hubsim get failed: " + r.err);
	// The output is read as hex, with or without a 0x prefix. Output that does not parse gives 0.
	return (uint32_t)strtoul(r.out.c_str(), nullptr, 16);
}

void Hub::set(const std::string &space, uint32_t addr, uint32_t value) const
{
	Result r = hubsim({"set", space, std::to_string(addr), std::to_string(value)});
	if (r.status != 0)
		throw std::runtime_error("hubsim set failed: " + r.err);
}

std::string Hub::journal() const { return read_file(dir_ + "/journal"); }

std::vector<std::string> Hub::journal_lines(const std::string &prefix) const
{
	std::vector<std::string> v;
	std::istringstream in(journal());
	// rfind(prefix, 0) == 0 is a starts-with test, and an empty prefix keeps every line.
	for (std::string line; std::getline(in, line);)
		if (line.rfind(prefix, 0) == 0)
			v.push_back(line);
	return v;
}

void Hub::clear_journal() const { write_file(dir_ + "/journal", ""); }

} // namespace hubtest
