// A program running in the background while a test talks to it.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/hubtest.h"

namespace hubtest {

// Started as run() starts a program; its output goes to files. Killed
// when it outlives the test.
class Background {
public:
	Background(std::vector<std::string> argv, const std::map<std::string, std::string> &env);
	~Background();
	Background(const Background &) = delete;
	Background &operator=(const Background &) = delete;

	std::string out() const;
	std::string err() const; // colours removed
	std::string raw_err() const;
	// Waits until stderr (colours removed) or stdout holds 'text' from
	// offset 'from' on, and returns the offset just past it, or npos after
	// 'timeout_s'.
	size_t wait_err(const std::string &text, double timeout_s = 5, size_t from = 0) const;
	size_t wait_out(const std::string &text, double timeout_s = 5, size_t from = 0) const;
	bool running();
	void signal(int sig);
	// Exit status as the shell sees it, or -1 if it did not end in time.
	int wait_exit(double timeout_s = 5);

private:
	size_t wait_for(std::string (Background::*read)() const, const std::string &text, double timeout_s,
			size_t from) const;
	TempDir tmp_;
	pid_t pid_ = -1;
	int status_ = -1;
};

} // namespace hubtest
