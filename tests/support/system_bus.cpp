/*
 * Builds a dbus-daemon configuration from a template by filling in the socket path, the policy
 * file and, when not root, a policy letting this user own and reach the service. It then runs the
 * daemon as a Background and waits until its socket accepts a connection. restart and the
 * destructor stop the daemon with SIGTERM and wait for it. The configuration and socket stay in
 * the same temporary directory, so start can run again and address() stays valid.
 */
#include "tests/support/system_bus.h"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hubtest {

static void substitute(std::string *text, const std::string &key, const std::string &value)
{
	// Each placeholder must appear at least once, so a template lacking one throws instead of
	// yielding a bus without that setting.
	size_t at = text->find(key);
	if (at == std::string::npos)
		throw std::runtime_error("bus template lacks " + key);
	// Searching resumes past the inserted value, so a value that contains the key is not replaced
	// again.
	for (; at != std::string::npos; at = text->find(key, at + value.size()))
		text->replace(at, key.size(), value);
}

// Whether a daemon listens on the socket yet.
static bool listening(const std::string &path)
{
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	// The path is truncated to fit sun_path, leaving room for the terminator that the zeroed
	// struct provides.
	strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
	bool ok = fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0;
	if (fd >= 0)
		close(fd);
	return ok;
}

SystemBus::SystemBus(const std::string &policy, const std::string &service)
{
	// The socket must be reachable by the unprivileged clients of the
	// policy tests.
	chmod(tmp_.path.c_str(), 0755);
	std::string sock = tmp_.path + "/system_bus_socket";
	std::string conf = read_file(HUB_BUS_TEMPLATE);
	std::string extra;
	if (geteuid() != 0) {
		// Not root: let this user stand in for root, or nothing could own
		// the name.
		extra = "  <policy user=\"" + std::to_string(geteuid()) + "\">\n    <allow own=\"" + service +
			"\"/>\n    <allow send_destination=\"" + service + "\"/>\n  </policy>";
	}
	substitute(&conf, "@SOCKET@", sock);
	substitute(&conf, "@POLICY@", policy);
	substitute(&conf, "@EXTRA@", extra);
	write_file(tmp_.path + "/bus.conf", conf);
	address_ = "unix:path=" + sock;
	start();
}

void SystemBus::start()
{
	std::string sock = tmp_.path + "/system_bus_socket";
	// Removing a leftover socket lets the daemon bind the path and means the wait below sees only
	// the new daemon's socket.
	unlink(sock.c_str());
	daemon_.reset(
		new Background({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + tmp_.path + "/bus.conf"}, {}));
	double end = now() + 10;
	// The loop gives up when the daemon exits or after 10 seconds, then throws with what the
	// daemon wrote on stderr.
	while (daemon_->running() && now() < end) {
		if (listening(sock))
			return;
		pause_s(0.02);
	}
	throw std::runtime_error("dbus-daemon did not come up: " + daemon_->err());
}

void SystemBus::restart()
{
	daemon_->signal(SIGTERM);
	// wait_exit waits up to 5 seconds for the old daemon to end before start reuses the socket
	// path.
	daemon_->wait_exit();
	start();
}

SystemBus::~SystemBus()
{
	daemon_->signal(SIGTERM);
	daemon_->wait_exit();
}

} // namespace hubtest
