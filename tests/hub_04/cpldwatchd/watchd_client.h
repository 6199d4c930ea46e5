// A D-Bus client of the watchdog's service: calls its methods and hears
// its signals.
#pragma once

#include <dbus/dbus.h>
#include <string>
#include <vector>

#include "tests/support/system_bus.h"

namespace watchd {

struct Signal {
	std::string member;
	uint32_t value = 0; // the one uint32 argument, if any
	int args = 0;
	double at = 0;
};

class Client {
public:
	explicit Client(const hubtest::SystemBus &bus);
	~Client();
	Client(const Client &) = delete;
	Client &operator=(const Client &) = delete;

	// Calls a method of the watchdog's object with the given arguments
	// (pairs of D-Bus type and pointer, ending with DBUS_TYPE_INVALID).
	// Returns the reply, or null with 'error' set to "NAME: text".
	DBusMessage *call(const char *iface, const char *member, std::string *error, int first_type, ...);
	// A Ping that wants no reply: the watchdog answers calls in its pause
	// between polls, and ends the pause to do so.
	void poke();
	// Signals of the watchdog's interface heard so far, after reading for
	// up to 'timeout_s' until 'count' have arrived.
	const std::vector<Signal> &signals(size_t count, double timeout_s = 5);
	// Whether 'name' has an owner on the bus.
	bool has_owner(const char *name);

private:
	void take(DBusMessage *msg);
	DBusConnection *conn_ = nullptr;
	std::vector<Signal> signals_;
};

// The one string of a reply, or "" if it has none.
std::string reply_string(DBusMessage *reply);
// The reply's signature.
std::string signature(DBusMessage *reply);

// Waits for the watchdog to own its name.
bool wait_owner(Client &c, double timeout_s = 5);

} // namespace watchd
