/*
 * Serves the watchdog's object on the D-Bus system bus through libdbus. srv_dbus_init opens a
 * private connection, takes the well-known name and registers the given vtable for the object
 * path; srv_dbus_close undoes this. The handler answers Introspect, Properties Get and GetAll for
 * the single Version property, and the service's Ping, Echo, EmitSignal and Quit; Quit only asks
 * the monitor loop to stop. Every reply passes through send_reply, which releases the message.
 * Allocation failures go back to libdbus as NEED_MEMORY or out to the caller as a NoMemory error.
 */
#include "hub_04/cpldwatchd/srv_dbus.h"

#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "hub_04/cpldwatchd/cpldwatchd.h"

static const char kSrc[] = "hub_04/srv_dbus";
// The signal trace names the watchdog, whose loop sends it.
static const char kWatchdSrc[] = "hub_04/cpldwatchd";

// Returned as the Version property by Get and GetAll.
const char version[] = "0.1";

// Returned unchanged by Introspect. The handler below is what actually answers calls, so the two
// must agree.
static const char introspection[] =
	DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE "<node>\n"
						  "  <interface name='org.freedesktop.DBus.Introspectable'>\n"
						  "    <method name='Introspect'>\n"
						  "      <arg name='data' type='s' direction='out' />\n"
						  "    </method>\n"
						  "  </interface>\n"
						  "  <interface name='org.freedesktop.DBus.Properties'>\n"
						  "    <method name='Get'>\n"
						  "      <arg name='interface' type='s' direction='in' />\n"
						  "      <arg name='property'  type='s' direction='in' />\n"
						  "      <arg name='value'     type='s' direction='out' />\n"
						  "    </method>\n"
						  "    <method name='GetAll'>\n"
						  "      <arg name='interface'  type='s'     direction='in'/>\n"
						  "      <arg name='properties' type='a{sv}' direction='out'/>\n"
						  "    </method>\n"
						  "  </interface>\n"
						  "  <interface name='" SRV_DBUS_IFACE "'>\n"
						  "    <property name='Version' type='s' access='read' />\n"
						  "    <method name='Ping' >\n"
						  "      <arg type='s' direction='out' />\n"
						  "    </method>\n"
						  "    <method name='Echo'>\n"
						  "      <arg name='string' direction='in' type='s'/>\n"
						  "      <arg type='s' direction='out' />\n"
						  "    </method>\n"
						  "    <method name='EmitSignal'>\n"
						  "    </method>\n"
						  "    <method name='Quit'>\n"
						  "    </method>\n"
						  "    <signal name='OnEmitSignal'>\n"
						  "    </signal>"
						  "  </interface>\n"
						  "</node>\n";

DBusConnection *srv_dbus_init(const char *name, const char *path, const DBusObjectPathVTable *vtable, void *user_data)
{
	DBusError err;
	dbus_error_init(&err);

	// A private connection: a failed start must not leave a queued name
	// request behind on a connection libdbus keeps.
	DBusConnection *conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
	if (!conn) {
		con_err("Failed to get a system DBus connection: %s", err.message ? err.message : "unknown error");
		dbus_error_free(&err);
		return nullptr;
	}
	// The watchdog outlives a bus restart; libdbus would exit the process.
	dbus_connection_set_exit_on_disconnect(conn, FALSE);

	// Any reply other than primary owner counts as failure, including being queued behind the
	// current owner.
	int rc = dbus_bus_request_name(conn, name, DBUS_NAME_FLAG_REPLACE_EXISTING, &err);
	if (rc != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
		// The error is set only when the request itself failed. Otherwise the name was simply not
		// granted.
		con_err("Failed to request name on bus: %s",
			dbus_error_is_set(&err) ? err.message : "the name is kept by another connection");
		goto fail;
	}
	if (!dbus_connection_register_object_path(conn, path, vtable, user_data)) {
		con_err("Failed to register a object path for '%s'", path);
		goto fail;
	}
	return conn;

fail:
	dbus_error_free(&err);
	srv_dbus_close(conn);
	return nullptr;
}

void srv_dbus_close(DBusConnection *conn)
{
	if (!conn)
		return;
	// A private connection must be closed before its last reference is dropped.
	dbus_connection_close(conn);
	dbus_connection_unref(conn);
}

static const char *str(const char *s) { return s ? s : "(null)"; }

// Sends and releases 'reply'.
static DBusHandlerResult send_reply(DBusConnection *conn, DBusMessage *reply)
{
	// HANDLED once the reply is queued. NEED_MEMORY tells libdbus to run the handler again later.
	dbus_bool_t sent = dbus_connection_send(conn, reply, nullptr);
	dbus_message_unref(reply);
	return sent ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NEED_MEMORY;
}

// An error reply to 'msg'; libdbus sets no error when it runs out of
// memory while building a reply.
static DBusHandlerResult send_error(DBusConnection *conn, DBusMessage *msg, const DBusError *err)
{
	DBusMessage *reply = err && dbus_error_is_set(err)
				     ? dbus_message_new_error(msg, err->name, err->message)
				     : dbus_message_new_error(msg, DBUS_ERROR_NO_MEMORY, "Not enough memory");
	if (!reply)
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	return send_reply(conn, reply);
}

// Takes ownership of reply: on every path it is either sent or unreferenced. property is not
// looked at, since handle_get has already matched it.
DBusHandlerResult srv_dbus_get_properties_handler(const char *property, DBusConnection *conn, DBusMessage *reply)
{
	(void)property;
	const char *v = version;
	if (!dbus_message_append_args(reply, DBUS_TYPE_STRING, &v, DBUS_TYPE_INVALID)) {
		dbus_message_unref(reply);
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	}
	return send_reply(conn, reply);
}

DBusHandlerResult srv_dbus_get_all_properties_handler(DBusConnection *conn, DBusMessage *reply)
{
	DBusMessageIter it, dict, entry, var;
	const char *key = "Version", *v = version;
	bool ok = true;

	// Builds a{sv} with one entry, Version mapped to a string variant. Each container that was
	// opened is closed even after a failed append, and ok keeps any failure.
	dbus_message_iter_init_append(reply, &it);
	ok = dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
	if (ok) {
		ok = dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
		if (ok) {
			ok = dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
			     dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &var);
			if (ok) {
				ok = dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &v);
				ok = dbus_message_iter_close_container(&entry, &var) && ok;
			}
			ok = dbus_message_iter_close_container(&dict, &entry) && ok;
		}
		ok = dbus_message_iter_close_container(&it, &dict) && ok;
	}
	if (!ok) {
		dbus_message_unref(reply);
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	}
	return send_reply(conn, reply);
}

static DBusHandlerResult handle_echo(DBusConnection *conn, DBusMessage *msg)
{
	DBusError err;
	dbus_error_init(&err);
	const char *text = nullptr;
	DBusHandlerResult res;
	// A missing or non-string argument is answered with the error libdbus put in err.
	if (!dbus_message_get_args(msg, &err, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
		res = send_error(conn, msg, &err);
		dbus_error_free(&err);
		return res;
	}
	DBusMessage *reply = dbus_message_new_method_return(msg);
	if (!reply)
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	// text points into msg, which lives until this handler returns.
	if (!dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
		dbus_message_unref(reply);
		return send_error(conn, msg, nullptr);
	}
	return send_reply(conn, reply);
}

static DBusHandlerResult handle_get(DBusConnection *conn, DBusMessage *msg)
{
	DBusError err;
	dbus_error_init(&err);
	const char *iface = nullptr, *property = nullptr;
	if (!dbus_message_get_args(msg, &err, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property,
				   DBUS_TYPE_INVALID)) {
		DBusHandlerResult res = send_error(conn, msg, &err);
		dbus_error_free(&err);
		return res;
	}
	// The one property answers whatever interface is named; anything else
	// is left to libdbus, which says the method is unknown.
	if (strncmp(property, "Version", 7) != 0)
		return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
	DBusMessage *reply = dbus_message_new_method_return(msg);
	if (!reply)
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	// Ownership of reply passes to the properties handler.
	return srv_dbus_get_properties_handler(property, conn, reply);
}

// A reply with one string, or none when 'text' is null.
static DBusHandlerResult reply_string(DBusConnection *conn, DBusMessage *msg, const char *text)
{
	DBusMessage *reply = dbus_message_new_method_return(msg);
	if (!reply)
		return DBUS_HANDLER_RESULT_NEED_MEMORY;
	// Example: "Pong" gives a one-string reply; null gives an empty reply, which EmitSignal and
	// Quit use.
	if (text && !dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
		dbus_message_unref(reply);
		return send_error(conn, msg, nullptr);
	}
	return send_reply(conn, reply);
}

DBusHandlerResult srv_dbus_message_handler(DBusConnection *conn, DBusMessage *msg, void *user_data)
{
	if (con_verbosity() > 0)
		con_dbg("Got D-Bus request: %s.%s on %s (%p)", str(dbus_message_get_interface(msg)),
			str(dbus_message_get_member(msg)), str(dbus_message_get_path(msg)), user_data);

	if (dbus_message_is_method_call(msg, DBUS_INTERFACE_INTROSPECTABLE, "Introspect"))
		return reply_string(conn, msg, introspection);
	if (dbus_message_is_method_call(msg, DBUS_INTERFACE_PROPERTIES, "Get"))
		return handle_get(conn, msg);
	if (dbus_message_is_method_call(msg, DBUS_INTERFACE_PROPERTIES, "GetAll")) {
		DBusMessage *reply = dbus_message_new_method_return(msg);
		if (!reply)
			return DBUS_HANDLER_RESULT_NEED_MEMORY;
		return srv_dbus_get_all_properties_handler(conn, reply);
	}
	if (dbus_message_is_method_call(msg, SRV_DBUS_IFACE, "Ping"))
		return reply_string(conn, msg, "Pong");
	if (dbus_message_is_method_call(msg, SRV_DBUS_IFACE, "Echo"))
		return handle_echo(conn, msg);
	// Emits OnEmitSignal, then an empty reply. If the signal cannot be queued, the caller gets a
	// NoMemory error instead.
	if (dbus_message_is_method_call(msg, SRV_DBUS_IFACE, "EmitSignal")) {
		DBusMessage *sig = dbus_message_new_signal(SRV_DBUS_PATH, SRV_DBUS_IFACE, "OnEmitSignal");
		if (!sig)
			return DBUS_HANDLER_RESULT_NEED_MEMORY;
		bool sent = dbus_connection_send(conn, sig, nullptr);
		dbus_message_unref(sig);
		if (!sent)
			return send_error(conn, msg, nullptr);
		return reply_string(conn, msg, nullptr);
	}
	// The reply is queued before the stop. The flush in wait sends it, and the loop ends after the
	// current cycle.
	if (dbus_message_is_method_call(msg, SRV_DBUS_IFACE, "Quit")) {
		DBusHandlerResult res = reply_string(conn, msg, nullptr);
		con_info("Server exiting...");
		monitor_stop();
		return res;
	}
	// Unknown calls go back to libdbus.
	return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

int srv_dbus_send_sig(DBusConnection *conn, const char *path, const char *iface, const char *member, int type,
		      const void *value)
{
	// A null conn is reported like a failed allocation, with con_fail and -1.
	DBusMessage *sig = conn ? dbus_message_new_signal(path, iface, member) : nullptr;
	if (!sig) {
		con_fail(kSrc, __LINE__, "srv_dbus_send_sig");
		return -1;
	}
	// value must point to a value of the given type, for example a dbus_uint32_t for
	// DBUS_TYPE_UINT32.
	bool sent = dbus_message_append_args(sig, type, value, DBUS_TYPE_INVALID) &&
		    dbus_connection_send(conn, sig, nullptr);
	dbus_message_unref(sig);
	if (!sent) {
		con_fail(kSrc, __LINE__, "srv_dbus_send_sig");
		return -1;
	}
	// Flushed at once, so the signal leaves before the loop's next wait.
	dbus_connection_flush(conn);
	return 0;
}

int srv_dbus_send_state(DBusConnection *conn, const char *group, const char *key, int state, const int *count)
{
	(void)state;
	char member[64];
	// Example: group pwr_ctrl and key k give the member pwr_ctrl_k_fail_cnt; snprintf cuts longer
	// names at 63 characters. Only the count is sent, not the state.
	snprintf(member, sizeof(member), "%s_%s_fail_cnt", group, key);
	if (con_verbosity() > 1)
		con_dbg("%s+%d in %s\n\tsig_name: %s cnt=%d", kWatchdSrc, __LINE__, "srv_dbus_send_state", member,
			*count);
	// The counts start at 0 and only grow, so the conversion to unsigned keeps their value.
	dbus_uint32_t cnt = (dbus_uint32_t)*count;
	return srv_dbus_send_sig(conn, SRV_DBUS_PATH, SRV_DBUS_IFACE, member, DBUS_TYPE_UINT32, &cnt);
}
