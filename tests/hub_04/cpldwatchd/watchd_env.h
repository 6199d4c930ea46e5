// What the watchdog's end-to-end tests run it with: a program in the
// background, a private system bus, and a D-Bus client of our own.
#pragma once

#include <dbus/dbus.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/hubtest.h"

namespace watchd {

double now();

// A program of this build running in the background, its output in files.
class Proc {
public:
	Proc(std::vector<std::string> argv, const std::map<std::string, std::string> &env);
	~Proc();
	Proc(const Proc &) = delete;
	Proc &operator=(const Proc &) = delete;

	std::string out() const;
	std::string err() const; // colours removed
	std::string raw_err() const;
	// Waits until stderr holds 'text' (from offset 'from' on) and returns
	// the offset just past it, or npos after 'timeout_s'.
	size_t wait_err(const std::string &text, double timeout_s = 5, size_t from = 0) const;
	bool running();
	void signal(int sig);
	// Exit status as the shell sees it, or -1 if it did not end in time.
	int wait_exit(double timeout_s = 5);
	pid_t pid() const { return pid_; }

private:
	hubtest::TempDir tmp_;
	pid_t pid_ = -1;
	int status_ = -1;
};

// A dbus-daemon configured like the system bus, with our shipped policy.
class Bus {
public:
	Bus();
	~Bus();
	Bus(const Bus &) = delete;
	Bus &operator=(const Bus &) = delete;
	const std::string &address() const { return address_; }
	// The environment that points a program at this bus.
	std::map<std::string, std::string> env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }

private:
	hubtest::TempDir tmp_;
	std::string address_;
	pid_t pid_ = -1;
};

struct Signal {
	std::string member;
	uint32_t value = 0; // the one uint32 argument, if any
	int args = 0;
	double at = 0;
};

// A client connection that can call the watchdog and hear its signals.
class Client {
public:
	explicit Client(const Bus &bus);
	~Client();
	Client(const Client &) = delete;
	Client &operator=(const Client &) = delete;

	// Calls a method of the watchdog's object with the given arguments
	// (pairs of D-Bus type and pointer, ending with DBUS_TYPE_INVALID).
	// Returns the reply, or null with 'error' set to "NAME: text".
	DBusMessage *call(const char *iface, const char *member, std::string *error, int first_type, ...);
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
