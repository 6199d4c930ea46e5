/*
 * Lets tests reach the watchdog's service on a test bus as a client. The constructor opens a
 * private connection, registers it and asks the bus to route every signal of the watchdog's
 * interface to it. call sends a blocking method call. signals reads the connection until enough
 * have arrived. Both hand queued messages to take, which records the interface's signals in
 * signals_ and releases the rest. Free helpers read a reply's string or signature, and wait_owner
 * polls until the service name is owned.
 */
#include "tests/hub_04/cpldwatchd/watchd_client.h"

#include <cstdarg>
#include <stdexcept>

namespace watchd {

Client::Client(const hubtest::SystemBus &bus)
{
	DBusError err;
	dbus_error_init(&err);
	// The connection is private, so the destructor must close it itself before unreffing.
	conn_ = dbus_connection_open_private(bus.address().c_str(), &err);
	if (!conn_ || !dbus_bus_register(conn_, &err)) {
		std::string what = err.message ? err.message : "?";
		dbus_error_free(&err);
		throw std::runtime_error("cannot connect to the test bus: " + what);
	}
	// Stops libdbus from exiting the test process when the bus disappears, as it does in the
	// lost-bus tests.
	dbus_connection_set_exit_on_disconnect(conn_, FALSE);
	// Without this match rule the bus would not deliver broadcast signals to this connection.
	dbus_bus_add_match(conn_, "type='signal',interface='us.vtrl.cpldtool_if'", &err);
	if (dbus_error_is_set(&err)) {
		std::string what = err.message;
		dbus_error_free(&err);
		throw std::runtime_error("add_match: " + what);
	}
}

Client::~Client()
{
	dbus_connection_close(conn_);
	dbus_connection_unref(conn_);
}

void Client::take(DBusMessage *msg)
{
	if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_SIGNAL &&
	    dbus_message_has_interface(msg, "us.vtrl.cpldtool_if")) {
		Signal s;
		s.member = dbus_message_get_member(msg);
		s.at = hubtest::now();
		DBusMessageIter it;
		if (dbus_message_iter_init(msg, &it)) {
			// The first pass counts the arguments. The iterator is then reset to read the first
			// one, which is stored only if it is a uint32, so value stays 0 otherwise.
			do
				s.args++;
			while (dbus_message_iter_next(&it));
			dbus_message_iter_init(msg, &it);
			if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32)
				dbus_message_iter_get_basic(&it, &s.value);
		}
		signals_.push_back(s);
	}
	dbus_message_unref(msg);
}

DBusMessage *Client::call(const char *iface, const char *member, std::string *error, int first_type, ...)
{
	DBusMessage *msg = dbus_message_new_method_call("us.vtrl.cpldtool", "/us/vtrl/cpldtool", iface, member);
	va_list ap;
	va_start(ap, first_type);
	dbus_message_append_args_valist(msg, first_type, ap);
	va_end(ap);
	DBusError err;
	dbus_error_init(&err);
	// Blocks for up to 5000 ms for the reply.
	DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn_, msg, 5000, &err);
	dbus_message_unref(msg);
	if (!reply && error)
		*error = std::string(err.name ? err.name : "?") + ": " + (err.message ? err.message : "");
	dbus_error_free(&err);
	// Signals that came in meanwhile wait in the queue.
	while (DBusMessage *m = dbus_connection_pop_message(conn_))
		take(m);
	return reply;
}

void Client::poke()
{
	DBusMessage *msg =
		dbus_message_new_method_call("us.vtrl.cpldtool", "/us/vtrl/cpldtool", "us.vtrl.cpldtool_if", "Ping");
	// No reply is expected, so the flush makes sure the call leaves before the function returns.
	dbus_message_set_no_reply(msg, TRUE);
	dbus_connection_send(conn_, msg, nullptr);
	dbus_connection_flush(conn_);
	dbus_message_unref(msg);
}

const std::vector<Signal> &Client::signals(size_t count, double timeout_s)
{
	double end = hubtest::now() + timeout_s;
	for (;;) {
		while (DBusMessage *m = dbus_connection_pop_message(conn_))
			take(m);
		// A count of 0 just drains the queue and returns.
		if (signals_.size() >= count || hubtest::now() >= end)
			break;
		// read_write returns false once the connection is closed, which ends the wait early.
		if (!dbus_connection_read_write(conn_, 50))
			break;
	}
	return signals_;
}

bool Client::has_owner(const char *name) { return dbus_bus_name_has_owner(conn_, name, nullptr); }

std::string reply_string(DBusMessage *reply)
{
	const char *s = nullptr;
	DBusMessageIter it;
	if (reply && dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
		dbus_message_iter_get_basic(&it, &s);
	return s ? s : "";
}

std::string signature(DBusMessage *reply) { return reply ? dbus_message_get_signature(reply) : "<none>"; }

bool wait_owner(Client &c, double timeout_s)
{
	double end = hubtest::now() + timeout_s;
	while (!c.has_owner("us.vtrl.cpldtool")) {
		if (hubtest::now() >= end)
			return false;
		hubtest::pause_s(0.02);
	}
	return true;
}

} // namespace watchd
