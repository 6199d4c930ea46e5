// The watchdog's monitor loop.
#pragma once

#include <dbus/dbus.h>

#include "cpldwatchd.h"

// Maps the top window, opens the CPLD, serves D-Bus when 'dbus' is set and
// polls until SIGINT or Quit. The process's exit status.
int monitor_run(bool dbus);

// Whether to clear the fault of a channel whose bit is set in this cycle;
// counts the fault, gives the channel up, and publishes that when
// 'signalling' is set.
bool confirm_fault(fault_channel *ch, const char *group, const char *key, DBusConnection *conn, bool signalling,
		   const char *label);
