// A private system bus for tests: a dbus-daemon configured like the
// system bus, with the bus policy under test.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/background.h"
#include "tests/support/hubtest.h"

namespace hubtest {

class SystemBus {
public:
	// 'policy' is the policy file the bus loads; 'service' is the name
	// that this user may own when not root, as root would.
	SystemBus(const std::string &policy, const std::string &service);
	~SystemBus();
	SystemBus(const SystemBus &) = delete;
	SystemBus &operator=(const SystemBus &) = delete;
	const std::string &address() const { return address_; }
	// The environment that points a program at this bus.
	std::map<std::string, std::string> env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }
	// Stops the daemon and starts a new one at the same address, as a
	// restarted system bus.
	void restart();

private:
	void start();
	TempDir tmp_;
	std::string address_;
	std::unique_ptr<Background> daemon_;
};

} // namespace hubtest
