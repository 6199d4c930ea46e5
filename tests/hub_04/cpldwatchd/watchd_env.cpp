/*
 * Test plumbing: a monotonic clock, child processes and a private D-Bus daemon. Proc forks a
 * command whose stdout and stderr go to files in its temp directory, and it is then polled by
 * reading those files and reaping with waitpid. Bus fills a configuration template with its
 * socket, the policy file and an extra rule, starts dbus-daemon and returns only when a connection
 * succeeds. Client and the reply helpers work on a Bus the same way as the watchd_client versions.
 */
#include "tests/hub_04/cpldwatchd/watchd_env.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace watchd {

double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Seconds as a double. For example, 3 s and 250000000 ns give 3.25.
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void pause_ms(int ms)
{
	// Splits milliseconds. For example, 1500 becomes {1, 500000000}.
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

static pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string> &env,
		   const std::string &out, const std::string &err)
{
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	// The parent gets the pid. The child runs the command with out and err opened fresh and
	// truncated.
	if (pid)
		return pid;
	hubtest::exec_child(std::move(argv), env, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
			    open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
}

Proc::Proc(std::vector<std::string> argv, const std::map<std::string, std::string> &env)
{
	pid_ = spawn(std::move(argv), env, tmp_.path + "/out", tmp_.path + "/err");
}

Proc::~Proc()
{
	// Kills and reaps a process still running when the Proc goes, so no child outlives the test.
	if (running()) {
		kill(pid_, SIGKILL);
		wait_exit(5);
	}
}

std::string Proc::out() const { return hubtest::read_file(tmp_.path + "/out"); }
std::string Proc::raw_err() const { return hubtest::read_file(tmp_.path + "/err"); }
std::string Proc::err() const { return hubtest::strip_colour(raw_err()); }

// Re-reads the whole error file every 20 ms. It returns the offset just past the match, so the
// result can be passed back as 'from'. Example: text "ab" found at 10 gives 12. A 'from' past the
// end matches nothing.
size_t Proc::wait_err(const std::string &text, double timeout_s, size_t from) const
{
	double end = now() + timeout_s;
	do {
		std::string e = err();
		size_t at = from <= e.size() ? e.find(text, from) : std::string::npos;
		if (at != std::string::npos)
			return at + text.size();
		pause_ms(20);
	} while (now() < end);
	return std::string::npos;
}

bool Proc::running()
{
	// A reaped pid cannot be waited on again, so the recorded status answers from then on.
	if (status_ >= 0)
		return false;
	int st;
	if (waitpid(pid_, &st, WNOHANG) != pid_)
		return true;
	// Death by signal is reported as 128 plus its number. For example, SIGKILL (9) gives 137.
	status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return false;
}

void Proc::signal(int sig)
{
	// Only signals a process not yet reaped, so a reused pid is not hit.
	if (running())
		kill(pid_, sig);
}

int Proc::wait_exit(double timeout_s)
{
	double end = now() + timeout_s;
	while (running() && now() < end)
		pause_ms(10);
	// If the process is still running at the deadline, status_ is returned as it was.
	return status_;
}

Bus::Bus()
{
	// The socket must be reachable by the unprivileged clients of the
	// policy tests.
	chmod(tmp_.path.c_str(), 0755);
	std::string sock = tmp_.path + "/system_bus_socket";
	std::string conf = hubtest::read_file(CPLD_BUS_TEMPLATE);
	std::string extra;
	// The extra rule gives the current uid the owner and send rights that root has under the
	// shipped policy.
	if (geteuid() != 0) {
		// Not root: let this user stand in for root, or nothing could own
		// the name.
		extra = "  <policy user=\"" + std::to_string(geteuid()) +
			"\">\n    <allow own=\"us.vtrl.cpldtool\"/>\n"
			"    <allow send_destination=\"us.vtrl.cpldtool\"/>\n  </policy>";
	}
	// A missing key throws. Searching resumes past the inserted value, so a value containing its
	// own key cannot loop. "@X@" in "a@X@b@X@" with "yy" gives "ayybyy".
	auto subst = [&](const std::string &key, const std::string &val) {
		size_t at = conf.find(key);
		if (at == std::string::npos)
			throw std::runtime_error("bus template lacks " + key);
		for (; at != std::string::npos; at = conf.find(key, at + val.size()))
			conf.replace(at, key.size(), val);
	};
	subst("@SOCKET@", sock);
	subst("@POLICY@", CPLD_POLICY_FILE);
	subst("@EXTRA@", extra);
	hubtest::write_file(tmp_.path + "/bus.conf", conf);
	pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + tmp_.path + "/bus.conf"}, {},
		     tmp_.path + "/bus.out", tmp_.path + "/bus.err");
	address_ = "unix:path=" + sock;
	double end = now() + 10;
	while (now() < end) {
		// If the daemon has already died, pid_ is set to -1 so the destructor skips it, and its
		// stderr goes into the exception.
		if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
			pid_ = -1;
			break;
		}
		DBusError err;
		dbus_error_init(&err);
		// A connection that succeeds means the socket accepts clients, so the bus is ready.
		DBusConnection *c = dbus_connection_open_private(address_.c_str(), &err);
		dbus_error_free(&err);
		if (c) {
			dbus_connection_close(c);
			dbus_connection_unref(c);
			return;
		}
		pause_ms(20);
	}
	throw std::runtime_error("dbus-daemon did not come up: " + hubtest::read_file(tmp_.path + "/bus.err"));
}

Bus::~Bus()
{
	// Nothing to stop: the daemon died during start-up.
	if (pid_ < 0)
		return;
	kill(pid_, SIGTERM);
	waitpid(pid_, nullptr, 0);
}

Client::Client(const Bus &bus)
{
	DBusError err;
	dbus_error_init(&err);
	conn_ = dbus_connection_open_private(bus.address().c_str(), &err);
	// Registering gives the connection its unique name. Without it, it could not call or match.
	if (!conn_ || !dbus_bus_register(conn_, &err)) {
		std::string what = err.message ? err.message : "?";
		dbus_error_free(&err);
		throw std::runtime_error("cannot connect to the test bus: " + what);
	}
	dbus_connection_set_exit_on_disconnect(conn_, FALSE);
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
		s.at = now();
		DBusMessageIter it;
		if (dbus_message_iter_init(msg, &it)) {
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

const std::vector<Signal> &Client::signals(size_t count, double timeout_s)
{
	double end = now() + timeout_s;
	for (;;) {
		while (DBusMessage *m = dbus_connection_pop_message(conn_))
			take(m);
		if (signals_.size() >= count || now() >= end)
			break;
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
	double end = now() + timeout_s;
	while (!c.has_owner("us.vtrl.cpldtool")) {
		if (now() >= end)
			return false;
		pause_ms(20);
	}
	return true;
}

} // namespace watchd
