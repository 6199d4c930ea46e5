// In-process tests against one virtual hub: the hardware layer attaches to
// a hub once per process, so a suite shares one and puts its state back
// before each test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/hubtest.h"

namespace inproc {

class SharedHub {
public:
	// Creates the hub and points this process at it.
	SharedHub();
	hubtest::Hub &hub() { return hub_; }
	// Puts the CPLD, its model state, the board lines and the top window
	// back as they were after creation, and empties the journal.
	void reset();

private:
	hubtest::Hub hub_;
	std::vector<std::pair<std::string, std::string>> saved_;
};

struct Output {
	std::string out, err;
	int ret = 0;
};

// Runs 'fn' with stdout and stderr going to files.
Output capture(const std::function<int()> &fn);

} // namespace inproc
