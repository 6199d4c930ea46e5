/*
 * Runs the loop that rewrites the status documents, and listens for the watchdog's signals on the
 * system bus. SignalListener opens its own bus connection and subscribes to the watchdog's signals
 * and to changes of the watchdog's owner. It then drains whatever arrived into signal_cells on
 * each poll. dev_info_loop keeps one snapshot and one set of cells. Once per pass it refreshes the
 * snapshot, reads HW_STAT, merges new signals and writes both documents through one
 * DocumentWriter.
 */
#include "hub_04/fabricmon/status_loop.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dbus/dbus.h>
#include <unistd.h>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "common/regs/windows.h"
#include "hub_04/fabricmon/dev_info.h"
#include "hub_04/fabricmon/status_json.h"

namespace {

// Set to 1 just before the loop; Ctrl+C or an exhausted pass count clears it. It is checked only
// at the top of each pass, so the pass in progress still finishes.
volatile sig_atomic_t running = 0;

void on_sigint(int sig)
{
	if (sig == SIGINT)
		running = 0;
}

constexpr const char *kWatchdogName = "us.vtrl.cpldtool";
// Only the watchdog's own signals: any local user may emit on its
// interface, and a forged fault count must not reach the page.
constexpr const char *kSignalRule = "type='signal',interface='us.vtrl.cpldtool_if',sender='us.vtrl.cpldtool'";
constexpr const char *kOwnerRule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
				   "member='NameOwnerChanged',arg0='us.vtrl.cpldtool'";

// A private connection must be closed before its last reference is dropped. Exit-on-disconnect is
// turned off first so that the close does not end the process.
void close_connection(DBusConnection *conn)
{
	dbus_connection_flush(conn);
	dbus_connection_set_exit_on_disconnect(conn, FALSE);
	dbus_connection_close(conn);
	dbus_connection_unref(conn);
}

} // namespace

bool SignalListener::open()
{
	DBusError err;
	dbus_error_init(&err);
	// A private connection, so closing it in close_connection affects no connection shared with
	// other code in the process.
	conn_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
	if (dbus_error_is_set(&err)) {
		fprintf(stderr, "Connection Error (%s)\n", err.message);
		dbus_error_free(&err);
	} else if (conn_) {
		// The owner rule is added only when the signal rule took. Either failure falls through to
		// closing the connection below.
		dbus_bus_add_match(conn_, kSignalRule, &err);
		if (!dbus_error_is_set(&err))
			dbus_bus_add_match(conn_, kOwnerRule, &err);
		dbus_connection_flush(conn_);
		if (!dbus_error_is_set(&err)) {
			// The owner is looked up only after both subscriptions are in place, so a change after
			// this lookup still arrives as NameOwnerChanged.
			owner_ = current_owner();
			return true;
		}
		dbus_error_free(&err);
	}
	con_print(CON_INFO_PART, "Unable to initialize dbus:");
	if (conn_) {
		close_connection(conn_);
		conn_ = nullptr;
	}
	return false;
}

// Asks the bus daemon which unique name owns the watchdog's well-known name, blocking at most 1000
// ms. Returns an empty string when the name has no owner, the call fails or the message cannot be
// built.
std::string SignalListener::current_owner()
{
	DBusMessage *call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
							 "org.freedesktop.DBus", "GetNameOwner");
	if (!call)
		return "";
	const char *name = kWatchdogName;
	dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
	DBusError err;
	dbus_error_init(&err);
	DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn_, call, 1000, &err);
	dbus_message_unref(call);
	std::string owner;
	const char *unique = nullptr;
	if (reply && dbus_message_get_args(reply, &err, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID))
		owner = unique;
	if (reply)
		dbus_message_unref(reply);
	dbus_error_free(&err);
	return owner;
}

void SignalListener::take(DBusMessage *msg, signal_cells &cells)
{
	const char *sender = dbus_message_get_sender(msg);
	// Ownership changes are believed only when the bus daemon itself sent them. An empty new
	// owner, meaning the watchdog left, clears owner_ and so drops every later signal until it
	// returns.
	if (dbus_message_is_signal(msg, "org.freedesktop.DBus", "NameOwnerChanged") && sender &&
	    !strcmp(sender, "org.freedesktop.DBus")) {
		const char *name, *old_owner, *new_owner;
		if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
					  DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
		    !strcmp(name, kWatchdogName))
			owner_ = new_owner;
		return;
	}
	const char *iface = dbus_message_get_interface(msg);
	// A signal counts only when it came from the unique name that owns the watchdog's name right
	// now. While no owner is known, everything is dropped.
	if (!iface || strcmp(iface, "us.vtrl.cpldtool_if") || !sender || owner_.empty() || owner_ != sender)
		return;

	DBusMessageIter it;
	if (!dbus_message_iter_init(msg, &it))
		return;
	const char *member = dbus_message_get_member(msg);
	if (!member)
		return;
	// Only the first argument is read, and it replaces any earlier value under the signal's member
	// name. A UINT32 42 on member pwr_ctrl_ch_1_fail_cnt becomes the cell text "42".
	switch (dbus_message_iter_get_arg_type(&it)) {
	case DBUS_TYPE_UINT64: {
		dbus_uint64_t v;
		dbus_message_iter_get_basic(&it, &v);
		cells[member] = text_cell("%lu", (uint64_t)v);
		break;
	}
	case DBUS_TYPE_UINT32: {
		dbus_uint32_t v;
		dbus_message_iter_get_basic(&it, &v);
		cells[member] = text_cell("%u", (uint32_t)v);
		break;
	}
	default:
		con_info("data type sent over dbus that is not supported. %s", member);
	}
}

void SignalListener::poll(signal_cells &cells)
{
	if (!conn_)
		return;
	// Waits at most 250 ms, then drains every queued message, so one pass may take in several
	// signals.
	dbus_connection_read_write(conn_, 250);
	while (DBusMessage *msg = dbus_connection_pop_message(conn_)) {
		take(msg, cells);
		dbus_message_unref(msg);
	}
}

SignalListener::~SignalListener()
{
	if (conn_)
		close_connection(conn_);
}

int dev_info_loop(const status_loop_hooks &hooks)
{
	signal_cells cells;
	SignalListener bus;
	// A bus that cannot be opened is not fatal: the loop runs on and the signal cells stay empty.
	bool have_bus = bus.open();

	zerin_hub04_dev_info info(hooks.clock);
	if (!info.ok()) {
		con_err("cannot map the top register window %s", UIO_TOP_NAME);
		return 1;
	}
	info.update();

	running = 1;
	struct sigaction sa = {};
	sa.sa_handler = on_sigint;
	sigemptyset(&sa.sa_mask);
	// No SA_RESTART: Ctrl+C cuts the sleep short.
	sigaction(SIGINT, &sa, nullptr);

	con_info("Dumping status to %s:", WEB_STATUS_JSON);
	con_info("Entering the link monitor loop, Ctrl+C to exit...");
	DocumentWriter out;
	// Each pass sleeps first, so the first documents appear about a second after the start. Ctrl+C
	// during the sleep cuts it short, but the pass still updates and writes both documents.
	while (running) {
		hooks.sleep_us(1000000);
		info.update();
		uint16_t hw_stat = 0;
		reg_access_rd16(HW_STAT, &hw_stat);
		if (have_bus)
			bus.poll(cells);
		// The write results are not checked here. DocumentWriter reports its own failures and
		// leaves the old document in place.
		out.write(WEB_STATUS_JSON, web_status(info, hw_stat, cells));
		out.write(STATUS_JSON, nlohmann::json(info));
		// Only a test sets passes; with a count of three the loop writes three times and returns
		// 0.
		if (hooks.passes && --*hooks.passes == 0)
			running = 0;
	}
	return 0;
}

static void real_sleep_us(unsigned us) { usleep(us); }

// No clock hook, the real one-second pause, and no pass limit.
const status_loop_hooks status_loop_real = {nullptr, real_sleep_us, nullptr};
