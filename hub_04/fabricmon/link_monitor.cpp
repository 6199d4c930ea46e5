/*
 * Supervises the 10G links once a second. open maps the top register window, takes the link count
 * from LINK_CFG, opens each link's I2C bus and writes XG_XCVR_RESET_ALL to the reset register.
 * pass sleeps, reads the status and event words once, runs each link's step and writes the
 * combined reset mask only when it changed. Each link walks RESET, WAIT_PRESENCE, WAIT_LINK_UP,
 * LINK_ESTABLISHED and falls back to RESET on timeout, link loss, new events or removal.
 * monitor_link_state repeats passes until SIGINT; reset_eth_xcvr maps the window on its own.
 */
#include "hub_04/fabricmon/link_monitor.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/uio.h"

const char *const LINK_NAMES[XG_PORTS_MAX + 1] = {"XG0", "XG1", "XG2", "XG3", nullptr};

namespace {

// Set to 1 by monitor_link_state and cleared by the SIGINT handler or when the pass count runs
// out; volatile sig_atomic_t so the loop sees the handler's write.
volatile sig_atomic_t running = 0;

void on_sigint(int sig)
{
	if (sig == SIGINT)
		running = 0;
}

// A module without light reads the bottom of the scale, raw 0 or 1
// (0.1 uW), rarely exactly 0.
constexpr double kRxPowerFloorMw = 1.5e-4;

time_t real_now() { return time(nullptr); }
void real_sleep_us(unsigned us) { usleep(us); }

} // namespace

const link_monitor_clock link_monitor_real_clock = {real_now, real_sleep_us};

int LinkMonitor::open(int verbosity)
{
	close();
	verbosity_ = verbosity;
	num_ = 0;
	for (link_monitor_entry &e : links_)
		e = link_monitor_entry{};
	top_ = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top_)
		return 1;
	uint32_t n = hal_rd32(top_, LINK_CFG) & LINK_CFG_NUM_XG;
	// Clamped to the table size: if LINK_CFG reports more links than XG_PORTS_MAX, only the first
	// XG_PORTS_MAX are monitored.
	num_ = n < XG_PORTS_MAX ? n : XG_PORTS_MAX;
	if (n > XG_PORTS_MAX)
		con_warn("the fabric reports %u 10G links; only %s..%s are monitored", n, LINK_NAMES[0],
			 LINK_NAMES[XG_PORTS_MAX - 1]);
	// Every fd is set to -1 before any bus is opened, so when an open fails part way and returns
	// 255, close (also run by the destructor) closes only the buses actually opened.
	for (unsigned i = 0; i < num_; i++)
		links_[i].fd = -1;
	for (unsigned i = 0; i < num_; i++) {
		link_monitor_entry &e = links_[i];
		e.state = LINK_STATE_RESET;
		e.index = i;
		snprintf(e.name, sizeof(e.name), "XG%u", i);
		const char *path = zerinhub04_lookup_i2c_eth(i);
		if (!path) {
			con_err("Failed to lookup i2c for eth%u, ethname: %s", i, LINK_NAMES[i]);
			return 255;
		}
		if (verbosity_ >= 0)
			con_print(CON_PLAIN, "Open %s for eth%u, ethname: %s...", path, i, LINK_NAMES[i]);
		e.fd = hal_i2c_open(path);
		if (e.fd < 0) {
			con_err("Failed top open eth%u at %s, ethname: %s", i, path, LINK_NAMES[i]);
			return 255;
		}
	}
	// Written only after every bus is open; the first pass writes the register only if the mask it
	// builds differs from last_mask_.
	hal_wr32(top_, XG_XCVR_RESET, XG_XCVR_RESET_ALL);
	last_mask_ = 15;
	return 0;
}

void LinkMonitor::close()
{
	for (unsigned i = 0; i < num_; i++)
		if (links_[i].fd >= 0) {
			::close(links_[i].fd);
			links_[i].fd = -1;
		}
	if (top_) {
		uio_unmap(top_, UIO_TOP_LEN);
		top_ = nullptr;
	}
}

// The pause comes first, then one read of each shared word serves every link. step sets bit i
// while link i is in RESET or waits without a module, so a link leaving RESET with a module
// present is held for one pass; e.g. only link 1 waiting gives mask 2.
void LinkMonitor::pass()
{
	clock_.sleep_us(1000000);
	uint32_t events = hal_rd32(top_, XG_LINK_EVENTS);
	uint32_t stat = hal_rd32(top_, XG_STAT);
	uint32_t mask = 0;
	for (unsigned i = 0; i < num_; i++)
		step(links_[i], stat, events, &mask);
	if (mask != last_mask_) {
		hal_wr32(top_, XG_XCVR_RESET, mask);
		last_mask_ = mask;
	}
}

void LinkMonitor::step(link_monitor_entry &e, uint32_t stat, uint32_t events, uint32_t *mask)
{
	const unsigned i = e.index;
	const char *name = LINK_NAMES[i];
	const bool info = verbosity_ >= 0;
	const bool debug = verbosity_ >= 2;
	// Not used for decisions; read each pass all the same.
	(void)hal_rd32(top_, XG_RX_ERRORS(i));
	uint32_t rx = hal_rd32(top_, XG_RX_PACKETS(i));
	bool up = stat & (1u << i);
	// Each link owns one byte of the event word: link 2 takes bits 16 to 23.
	uint32_t ev = (events >> (8 * i)) & 0xff;
	time_t now = clock_.now();

	switch (e.state) {
	case LINK_STATE_RESET:
		if (debug)
			con_print(CON_DBG, "LINK_STATE_RESET[%s], #:%u", name, i);
		*mask |= 1u << i;
		e.state = LINK_STATE_WAIT_PRESENCE;
		break;
	case LINK_STATE_WAIT_PRESENCE:
		if (debug)
			con_print(CON_DBG, "LINK_STATE_WAIT_PRESENCE[%s], #:%u", name, i);
		if (!sfp_eth_i2c_is_present(e.fd)) {
			*mask |= 1u << i;
			if (e.sfp_seen) {
				if (info)
					con_warn("SFP Removed on link [%s], #:%u", name, i);
				e.sfp_seen = false;
			}
			return;
		}
		if (!e.sfp_seen) {
			if (info)
				con_print(CON_INFO, "SFP Presence Detected on link [%s], #:%u", name, i);
			sfp_eth_i2c_get_info(e.fd, &e.info);
			// Shown cleaned: a corrupt memory must not reach the terminal
			// as control sequences.
			if (info) {
				con_print(CON_INFO, "MFG[%s]", sfp_clean_str(e.info.mfg).c_str());
				con_print(CON_INFO, "PN [%s]", sfp_clean_str(e.info.pn).c_str());
				con_print(CON_INFO, "REV[%s]", sfp_clean_str(e.info.rev).c_str());
				con_print(CON_INFO, "SN [%s]", sfp_clean_str(e.info.sn).c_str());
			}
			// The flags the module arrived with are reported once by
			// the report below, as changes from nothing set.
			e.info.alarm = e.info.warn = 0;
			e.info.stat = 0;
			e.sfp_seen = true;
		}
		// With whole-second clock values, WAIT_LINK_UP gives up once now - presence_time reaches
		// 3, e.g. presence at 100 and still down at 103 sends the link back to RESET.
		e.presence_time = now;
		e.state = LINK_STATE_WAIT_LINK_UP;
		break;
	case LINK_STATE_WAIT_LINK_UP:
		if (debug)
			con_print(CON_DBG, "LINK_STATE_WAIT_LINK_UP[%s], #:%u", name, i);
		if (up) {
			e.activity_time = now;
			e.rx_packets_snap = rx;
			e.events_snap = ev;
			e.state = LINK_STATE_LINK_ESTABLISHED;
			if (info)
				con_print(CON_INFO, "Link established on %s, #:%u", name, i);
		} else if (now - e.presence_time > 2) {
			e.state = LINK_STATE_RESET;
		}
		break;
	case LINK_STATE_LINK_ESTABLISHED: {
		if (debug)
			con_print(CON_DBG, "LINK_STATE_LINK_ESTABLISHED[%s], #:%u", name, i);
		// Kept before the snapshot is refreshed, so an event change in the same pass as new
		// packets still triggers the reset below.
		uint32_t old_events = e.events_snap;
		if (rx != e.rx_packets_snap) {
			e.activity_time = now;
			e.rx_packets_snap = rx;
			e.events_snap = ev;
		}
		if (now - e.activity_time > 4 && !sfp_eth_i2c_is_present(e.fd)) {
			e.sfp_seen = false;
			if (info)
				con_warn("SFP Removed on link [%s], #:%u", name, i);
			e.state = LINK_STATE_RESET;
		}
		if (e.info.has_diag && e.info.rx_power < kRxPowerFloorMw && info)
			con_warn("Link %s RX power is zero!", name);
		if (ev != old_events || !up) {
			e.state = LINK_STATE_RESET;
			if (info) {
				if (ev != old_events)
					con_warn("Link instability observed on %s, resetting, #:%u", name, i);
				else
					con_warn("Link lost on %s, #:%u", name, i);
			}
		}
		break;
	}
	}
	if (e.sfp_seen)
		sfp_eth_i2c_get_info_print(e.fd, name, &e.info);
}

int monitor_link_state(int verbosity, const link_monitor_clock &clock, int *passes)
{
	LinkMonitor mon(clock);
	int rc = mon.open(verbosity);
	if (rc)
		return rc;

	running = 1;
	struct sigaction sa = {};
	sa.sa_handler = on_sigint;
	sigemptyset(&sa.sa_mask);
	// No SA_RESTART: Ctrl+C cuts the pause short.
	struct sigaction old;
	sigaction(SIGINT, &sa, &old);

	if (verbosity >= 0)
		con_print(CON_PLAIN, "Entering the link monitor loop, Ctrl+C to exit...");
	while (running) {
		mon.pass();
		// passes counts down after each pass; 3 gives three passes, and 0 or less still gives one.
		if (passes && --*passes <= 0)
			running = 0;
	}
	if (verbosity >= 0)
		con_print(CON_PLAIN, "Exited the link monitor loop");
	sigaction(SIGINT, &old, nullptr);
	mon.close();
	return 0;
}

int reset_eth_xcvr(int n, void (*sleep_us)(unsigned us))
{
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return 1;
	printf("Resetting ethernet device %d\n", n);
	fflush(stdout);
	// The shift is taken modulo 32, so n of 33 pulses bit 1; 0 is written afterwards, not the
	// previous value.
	hal_wr32(top, XG_XCVR_RESET, 1u << ((unsigned)n % 32));
	(sleep_us ? sleep_us : real_sleep_us)(100);
	hal_wr32(top, XG_XCVR_RESET, 0);
	printf("Done!\n");
	fflush(stdout);
	uio_unmap(top, UIO_TOP_LEN);
	return 0;
}
