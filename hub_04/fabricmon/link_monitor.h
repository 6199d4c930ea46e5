// fabricmon -m, the once-a-second supervisor of the 10G links, and -R, the
// one-shot reset of one transceiver.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/regs/top.h"
#include "hub_04/sfp/sfp.h"

enum link_state {
	LINK_STATE_RESET = 0,
	LINK_STATE_WAIT_PRESENCE = 1,
	LINK_STATE_WAIT_LINK_UP = 2,
	LINK_STATE_LINK_ESTABLISHED = 3,
};

struct link_monitor_entry {
	int state;
	uint32_t index;
	int fd;
	char name[16];
	bool sfp_seen;
	time_t presence_time;
	time_t activity_time;
	uint32_t rx_packets_snap;
	uint32_t events_snap;
	sfp_eth_i2c_info_t info;
};

// "XG0".."XG3", then null: the links the monitor has names for.
extern const char *const LINK_NAMES[XG_PORTS_MAX + 1];

// What a test replaces: whole seconds, and the pause that starts a pass.
struct link_monitor_clock {
	time_t (*now)();
	void (*sleep_us)(unsigned us);
};
extern const link_monitor_clock link_monitor_real_clock;

// The monitor as a class that tests drive one pass at a time.
class LinkMonitor {
public:
	explicit LinkMonitor(const link_monitor_clock &clock = link_monitor_real_clock) : clock_(clock) {}
	~LinkMonitor() { close(); }
	LinkMonitor(const LinkMonitor &) = delete;
	LinkMonitor &operator=(const LinkMonitor &) = delete;

	// Maps the top window, opens every link's bus and holds the
	// transceivers in reset. 0; 1 when the window cannot be mapped; 255
	// when a link's bus cannot be found or opened (said on the console).
	int open(int verbosity);
	// The pause, then one round of every link's state machine and the
	// reset mask written if it changed.
	void pass();
	// Unmaps the window and closes the buses.
	void close();

	unsigned links() const { return num_; }
	const link_monitor_entry &link(unsigned i) const { return links_[i]; }

private:
	void step(link_monitor_entry &e, uint32_t stat, uint32_t events, uint32_t *mask);

	link_monitor_clock clock_;
	int verbosity_ = 0;
	void *top_ = nullptr;
	unsigned num_ = 0;
	link_monitor_entry links_[XG_PORTS_MAX] = {};
	uint32_t last_mask_ = 15;
};

// fabricmon -m: runs until SIGINT (or, for tests, after 'passes' passes
// when not null). 0; 1 when the top window cannot be mapped; 255 when a
// link's bus cannot be found or opened.
int monitor_link_state(int verbosity, const link_monitor_clock &clock = link_monitor_real_clock, int *passes = nullptr);

// fabricmon -R N: pulses transceiver N's reset. The register is replaced
// whole, so every other transceiver is released too. 0, or 1 when the top
// window cannot be mapped. A null sleep_us is the real pause.
int reset_eth_xcvr(int n, void (*sleep_us)(unsigned us) = nullptr);
