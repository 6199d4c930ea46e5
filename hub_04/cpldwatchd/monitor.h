// The watchdog's monitor loop, as a class that tests drive one poll at a
// time with a clock of their own.
#pragma once

#include <dbus/dbus.h>

#include "common/console.h"

#include "hub_04/cpld/cpld_tables.h"
#include "hub_04/cpldwatchd/cpldwatchd.h"

// Time as the watchdog sees it: whole seconds for fault confirmation, and
// the pause between polls when no bus paces the loop.
struct watchd_clock {
	time_t (*now)();
	void (*sleep_ms)(int ms);
};
extern const watchd_clock watchd_real_clock;

class Watchdog {
public:
	explicit Watchdog(const watchd_clock &clock = watchd_real_clock) : clock_(clock) {}
	~Watchdog() { close(); }
	Watchdog(const Watchdog &) = delete;
	Watchdog &operator=(const Watchdog &) = delete;

	// Maps the top window, opens the CPLD and, with 'dbus', takes the
	// service name and publishes every channel's state. 0, or the exit
	// status of a failed start (said on the console where the program
	// says so).
	int open(bool dbus);
	// One poll: status edges, fault confirmation, change reports, then
	// the pause (serving the bus meanwhile).
	void cycle();
	void close();

	const fault_channel &channel(const char *group, unsigned n) const;

private:
	void status_edges(uint64_t stat);
	void scan(unsigned group);
	bool confirm(fault_channel *ch, unsigned group, unsigned n, const char *label);
	void report_changes(uint64_t stat);
	void hotplug(uint64_t stat);
	void present_but_off();
	void wait();
	void rd(unsigned addr, uint16_t *val, int site);
	void reconnect();
	void publish_all();
	void loop_fail(int line, int site);

	watchd_clock clock_;
	void *top_ = nullptr;
	DBusConnection *conn_ = nullptr;
	bool cpld_open_ = false;
	bool dbus_ = false;
	uint64_t prev_stat_ = 0;
	cpld_snapshot cur_ = {}, prev_ = {};
	bool off_latch_[CPLD_DOMAINS];
	con_repeat cpld_fail_{"CPLD access"};
	bool failed_ = false; // a CPLD access of this poll failed
	time_t retry_at_ = 0; // next try to reach a bus that went away
	int backoff_s_ = 1;
	fault_channel pwr_ctrl_[CPLD_DOMAINS] = {}, seq_ctrl_[CPLD_DOMAINS] = {}, som_ctrl_[CPLD_SOM_RAILS] = {};
};

// Runs a Watchdog until SIGINT or Quit; the process's exit status.
int monitor_run(bool dbus, const watchd_clock &clock = watchd_real_clock);
