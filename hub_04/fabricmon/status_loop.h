// fabricmon -l: once a second the hub snapshot refreshed, the watchdog's
// fault counts heard on the system bus merged in, and both status
// documents rewritten, until Ctrl+C.
#pragma once

#include <dbus/dbus.h>
#include <string>

#include "hub_04/fabricmon/dev_info.h"
#include "hub_04/fabricmon/status_json.h"

// The watchdog's signals on the system bus, from the watchdog only.
class SignalListener {
public:
	SignalListener() = default;
	~SignalListener();
	SignalListener(const SignalListener &) = delete;
	SignalListener &operator=(const SignalListener &) = delete;

	// Connects and subscribes; false, with the reason on the console,
	// when there is no usable bus.
	bool open();
	// Waits up to 250 ms for the bus, then stores the value of every
	// signal that arrived under its member name.
	void poll(signal_cells &cells);

private:
	std::string current_owner();
	void take(DBusMessage *msg, signal_cells &cells);

	DBusConnection *conn_ = nullptr;
	std::string owner_; // unique name of the watchdog; empty while none
};

// What a test replaces: the snapshot's clock, the pause between passes,
// and a count of passes after which the loop ends as on Ctrl+C.
struct status_loop_hooks {
	zerin_hub04_dev_info::clock_fn clock;
	void (*sleep_us)(unsigned us);
	int *passes;
};
extern const status_loop_hooks status_loop_real;

// 0 when Ctrl+C ends it; 1 when the top window cannot be mapped.
int dev_info_loop(const status_loop_hooks &hooks = status_loop_real);
