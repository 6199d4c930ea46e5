#include "tests/support/inproc.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace inproc {

static const char *const kState[] = {"cpld", "cpld_dbgmux", "cpld_trace", "cpld_faults", "lines",
				     "root/dev/uio0"};

SharedHub::SharedHub()
{
	setenv("ZERIN_SIM", hub_.dir().c_str(), 1);
	for (const char *name : kState)
		saved_.push_back({hub_.dir() + "/" + name, hubtest::read_file(hub_.dir() + "/" + name)});
}

void SharedHub::reset()
{
	// Written in place: the files are mapped by this process.
	for (auto &s : saved_) {
		int fd = open(s.first.c_str(), O_WRONLY);
		if (fd < 0 || pwrite(fd, s.second.data(), s.second.size(), 0) != (ssize_t)s.second.size())
			throw std::runtime_error("cannot restore " + s.first);
		close(fd);
	}
	hub_.clear_journal();
}

Output capture(const std::function<int()> &fn)
{
	hubtest::TempDir tmp;
	std::string out = tmp.path + "/out", err = tmp.path + "/err";
	fflush(stdout);
	fflush(stderr);
	int saved_out = dup(1), saved_err = dup(2);
	int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	dup2(o, 1);
	dup2(e, 2);
	close(o);
	close(e);
	Output r;
	r.ret = fn();
	fflush(stdout);
	fflush(stderr);
	dup2(saved_out, 1);
	dup2(saved_err, 2);
	close(saved_out);
	close(saved_err);
	r.out = hubtest::read_file(out);
	r.err = hubtest::strip_colour(hubtest::read_file(err));
	return r;
}

} // namespace inproc
