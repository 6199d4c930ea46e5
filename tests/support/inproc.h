// In-process tests against one virtual hub: the hardware layer attaches to
// a hub once per process, so a suite shares one and puts its state back
// before each test.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hubtest.h"

namespace inproc {

class SharedHub {
public:
	// Creates the hub and points this process at it.
	SharedHub();
	hubtest::Hub &hub() { return hub_; }
	// Puts the board and device models back as they were after creation,
	// and empties the journal.
	void reset();

private:
	hubtest::Hub hub_;
	std::vector<std::pair<std::string, std::string>> saved_;
};

// A suite of in-process tests on the process's one hub, put back as it
// was created before each test.
class HubTest : public testing::Test {
protected:
	// Created at the first call, kept until the process ends.
	static SharedHub &shared();
	static hubtest::Hub &hub() { return shared().hub(); }
	void SetUp() override { shared().reset(); }
};

} // namespace inproc
