/*
 * Runs a program through spawn() with its stdout and stderr going to the files "out" and "err" in
 * its own temporary directory, so a test can reread everything written so far while the program
 * keeps running. The wait functions poll one of those files every 20 ms until the text turns up
 * past an offset. running() reaps the child without blocking and keeps its shell-style status in
 * status_. signal, wait_exit and the destructor all check running() first, so a child that has
 * been reaped is never signalled.
 */
#include "tests/support/background.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace hubtest {

Background::Background(std::vector<std::string> argv, const std::map<std::string, std::string> &env)
{
	// O_CLOEXEC keeps these descriptors from reaching the child except as the stdout and stderr
	// that spawn dup2s onto. The parent closes its copies on both paths, since the files are later
	// read back by path.
	int out = open((tmp_.path + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	int err = open((tmp_.path + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	try {
		if (out < 0 || err < 0)
			throw std::runtime_error("cannot create output files in " + tmp_.path);
		pid_ = spawn(std::move(argv), env, out, err);
	} catch (...) {
		close(out);
		close(err);
		throw;
	}
	close(out);
	close(err);
}

Background::~Background()
{
	if (running()) {
		// wait_exit reaps the killed child so no zombie is left behind.
		kill(pid_, SIGKILL);
		wait_exit(5);
	}
}

std::string Background::out() const { return read_file(tmp_.path + "/out"); }
std::string Background::raw_err() const { return read_file(tmp_.path + "/err"); }
std::string Background::err() const { return strip_colour(raw_err()); }

size_t Background::wait_err(const std::string &text, double timeout_s, size_t from) const
{
	return wait_for(&Background::err, text, timeout_s, from);
}

size_t Background::wait_out(const std::string &text, double timeout_s, size_t from) const
{
	return wait_for(&Background::out, text, timeout_s, from);
}

size_t Background::wait_for(std::string (Background::*read)() const, const std::string &text, double timeout_s,
			    size_t from) const
{
	double end = now() + timeout_s;
	do {
		std::string e = (this->*read)();
		size_t at = from <= e.size() ? e.find(text, from) : std::string::npos;
		// The returned offset can be passed back as 'from' to wait for the next occurrence:
		// "ready" found at 10 returns 15.
		if (at != std::string::npos)
			return at + text.size();
		pause_s(0.02);
	} while (now() < end);
	return std::string::npos;
}

bool Background::running()
{
	if (status_ >= 0)
		return false;
	int st;
	if (waitpid(pid_, &st, WNOHANG) != pid_)
		return true;
	// A signal maps to 128+N, so SIGKILL gives 137. Once status_ is set, later calls return false
	// without calling waitpid.
	status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return false;
}

void Background::signal(int sig)
{
	if (running())
		kill(pid_, sig);
}

int Background::wait_exit(double timeout_s)
{
	double end = now() + timeout_s;
	while (running() && now() < end)
		pause_s(0.01);
	return status_;
}

} // namespace hubtest
