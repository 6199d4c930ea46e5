// The watchdog's D-Bus service: the well-known name, one object, a few
// methods and the fault-count signals.
#pragma once

#include <dbus/dbus.h>

#define SRV_DBUS_NAME "us.vtrl.cpldtool"
#define SRV_DBUS_PATH "/us/vtrl/cpldtool"
#define SRV_DBUS_IFACE "us.vtrl.cpldtool_if"

// Value of the read-only property Version.
extern const char version[];

// Connects to the system bus, takes 'name' (replacing its owner) and
// registers 'path'. Null, with the error printed, on any failure.
DBusConnection *srv_dbus_init(const char *name, const char *path, const DBusObjectPathVTable *vtable, void *user_data);
// Closes and releases a connection from srv_dbus_init.
void srv_dbus_close(DBusConnection *conn);

DBusHandlerResult srv_dbus_message_handler(DBusConnection *conn, DBusMessage *msg, void *user_data);
DBusHandlerResult srv_dbus_get_properties_handler(const char *property, DBusConnection *conn, DBusMessage *reply);
DBusHandlerResult srv_dbus_get_all_properties_handler(DBusConnection *conn, DBusMessage *reply);

// One signal with one basic argument of D-Bus type 'type'. 0 or -1.
int srv_dbus_send_sig(DBusConnection *conn, const char *path, const char *iface, const char *member, int type,
		      const void *value);
// The fault-count signal "GROUP_KEY_fail_cnt" of one channel. 0 or -1.
int srv_dbus_send_state(DBusConnection *conn, const char *group, const char *key, int state, const int *count);
