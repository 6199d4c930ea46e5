/*
 * Polls the hub CPLD through a Watchdog object, pausing CPLDWATCHD_PERIOD_MS between polls. Each
 * cycle reads a 64-bit status word from the mapped top window and warns on its fault edges. It
 * then walks three error registers through a per-channel GOOD, WAIT, FAIL confirmation, reads the
 * alert, hardware, power-good, presence and sequencer registers, and reports what changed since
 * the last poll. open must succeed before cycle runs, and close releases whatever open got. With
 * D-Bus on, the pause is spent dispatching bus calls, fault counts go out as signals, and a lost
 * bus is retried with a backoff.
 */
#include "hub_04/cpldwatchd/monitor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/console.h"
#include "common/hal.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "common/regs/top.h"
#include "common/uio.h"
#include "hub_04/cpld/cpld_decode.h"
#include "hub_04/cpld/cpld_tables.h"
#include "hub_04/cpldwatchd/srv_dbus.h"

static const char kSrc[] = "hub_04/cpldwatchd";
// Failures in the loop name the watchdog's main, as its users know it. A
// CPLD that does not answer fails every access of every poll: each place
// says so once, then only a summary a minute.
#define LOOP_FAIL() loop_fail(__LINE__, __LINE__)
// Passes the calling line, so each read site keeps its own failure record in cpld_fail_.
#define RD(addr, val) rd((addr), (val), __LINE__)

namespace {

// Set by monitor_run and cleared by the SIGINT handler or monitor_stop. The loop tests it between
// cycles.
volatile sig_atomic_t running = 0;

void on_sigint(int) { running = 0; }

// One error register: bit n, for n below count, is the channel named names[n]. signalling says
// whether that channel's changes go out on D-Bus.
struct fault_group {
	const char *group;
	unsigned reg;
	const cpld_name *names;
	unsigned count;
	bool signalling;
};

// scan picks the channel array by index in this order, and channel() picks it by the group string.
const fault_group groups[] = {
	{"pwr_ctrl", PWR_CTRL_ERR, pwr_domain_tbl, CPLD_DOMAINS, true},
	{"seq_ctrl", SE, pwr_domain_tbl, CPLD_DOMAINS, true},
	{"som_ctrl", SOM_CTRL_ERR, som_rail_tbl, CPLD_SOM_RAILS, false},
};
constexpr unsigned kGroups = sizeof(groups) / sizeof(groups[0]);

// True for a bit in mask that is set in now and clear in before; with the arguments swapped it
// detects a falling bit. Example: now 0b110, before 0b010 and mask 0b100 give true.
bool rose(uint64_t now, uint64_t before, uint64_t mask) { return now & ~before & mask; }

// A register that changed: the change mask from level 1 on, then the
// decoded value.
void show_change(uint16_t now, uint16_t before, int (*decode)(FILE *, const char *, unsigned))
{
	if (con_verbosity() > 0)
		con_warn_inline("change(%04x):", now ^ before);
	decode(stderr, nullptr, now);
	con_end_line();
}

time_t real_now() { return time(nullptr); }

void real_sleep_ms(int ms)
{
	// Example: 250 ms gives {0 s, 250000000 ns}. The remaining time is not asked for, so an
	// interrupted pause is not resumed.
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

} // namespace

const watchd_clock watchd_real_clock = {real_now, real_sleep_ms};

// Only clears the flag. The loop still finishes its current cycle, including the pause, before it
// exits.
void monitor_stop() { running = 0; }

// Any group name other than the first two selects som_ctrl_. n must be below that group's channel
// count.
const fault_channel &Watchdog::channel(const char *group, unsigned n) const
{
	if (!strcmp(group, "pwr_ctrl"))
		return pwr_ctrl_[n];
	if (!strcmp(group, "seq_ctrl"))
		return seq_ctrl_[n];
	return som_ctrl_[n];
}

// 'site' tells the places apart; 'line' is what the message says.
void Watchdog::loop_fail(int line, int site)
{
	// Keeps cycle from counting this poll as a success.
	failed_ = true;
	if (cpld_fail_.first(site, clock_.now()))
		con_fail(kSrc, line, "main");
}

// The site key puts the caller's site above the low byte of addr. Example: site 0x1c2 reading
// address 0x21 gives 0x1c221.
void Watchdog::rd(unsigned addr, uint16_t *val, int site)
{
	// The groups' scan reads three registers from one place.
	if (reg_access_rd16(addr, val))
		loop_fail(__LINE__, site << 8 | (int)(addr & 0xff));
}

// Compares against prev_stat_, which cycle updates only after the pause, so each edge is reported
// once. Temperature, power, sequencer and SOM errors are reported as they rise, PLL lock as it
// falls, and the pushbutton on either edge.
void Watchdog::status_edges(uint64_t stat)
{
	if (rose(stat, prev_stat_, CPLD_STAT_SOM_TEMP))
		con_warn("som temperature fault - emergency shutdown in <4 seconds!");
	if (rose(stat, prev_stat_, CPLD_STAT_PWR_ERR))
		con_warn("pwr_err detected");
	if (rose(stat, prev_stat_, CPLD_STAT_SEQ_ERR))
		con_warn("seq_err detected");
	if (rose(stat, prev_stat_, CPLD_STAT_SOM_ERR))
		con_warn("som_err detected");
	if (rose(prev_stat_, stat, CPLD_STAT_PLL_LOCKED))
		con_warn("pll loss of lock detected");
	if ((stat ^ prev_stat_) & CPLD_STAT_PUSHBUTTON)
		con_warn("user pushbutton press, reset or power cycle imminent!");
}

// Whether to clear the fault of a channel whose bit is set in this cycle;
// counts the fault, gives the channel up, and publishes that.
bool Watchdog::confirm(fault_channel *ch, unsigned group, unsigned n, const char *label)
{
	const fault_group &g = groups[group];
	// Only pwr_ctrl and seq_ctrl publish, and only when -d was given.
	bool signalling = g.signalling && dbus_;
	time_t now = clock_.now();
	// A first sighting (GOOD) counts the fault and starts WAIT. A bit still set more than
	// FAULT_CONFIRM_S seconds later is cleared. Example: with since at 100, a poll at 104 waits
	// and a poll at 105 clears (105 - 100 = 5 > 4).
	switch (ch->state) {
	case WAIT:
		if (now - ch->since > FAULT_CONFIRM_S) {
			if (con_verbosity() >= 0)
				con_warn("clearing %s error (%d)", label, ch->fail_cnt);
			return true;
		}
		return false;
	case FAIL:
		return false;
	default:
		// fail_cnt is never reset, so the seventh sighting over the process's life gives up on the
		// channel, however far apart the sightings are. FAIL is never left.
		if (++ch->fail_cnt >= FAULT_GIVE_UP) {
			con_err("giving up on %s, too many failures", label);
			ch->state = FAIL;
			if (signalling)
				srv_dbus_send_state(conn_, g.group, g.names[n].key, ch->state, &ch->fail_cnt);
		} else {
			ch->state = WAIT;
			ch->since = now;
		}
		return false;
	}
}

void Watchdog::scan(unsigned group)
{
	const fault_group &g = groups[group];
	// Must follow the order of groups[].
	fault_channel *chans = group == 0 ? pwr_ctrl_ : group == 1 ? seq_ctrl_ : som_ctrl_;
	uint16_t err = 0;
	RD(g.reg, &err);
	for (unsigned n = 0; n < g.count; n++) {
		fault_channel *ch = &chans[n];
		// A bit that clears by itself leaves the channel in WAIT with its old since. The next time
		// the bit is set, that old since already counts toward the wait.
		if (!((err >> n) & 1) || ch->state == FAIL)
			continue;
		char label[64];
		snprintf(label, sizeof(label), "%s(%s)", g.group, g.names[n].label);
		if (!confirm(ch, group, n, label))
			continue;
		// Writes only bit n, then marks the channel GOOD and publishes it.
		if (reg_access_wr16(g.reg, (uint16_t)(1u << n)))
			LOOP_FAIL();
		ch->state = GOOD;
		if (g.signalling && dbus_)
			srv_dbus_send_state(conn_, g.group, g.names[n].key, ch->state, &ch->fail_cnt);
		// One clear per register and cycle.
		break;
	}
}

// Acknowledges any hotplug bits, rereads presence into cur_, and names each flagged domain as
// detected or lost by its current presence bit. Example: mask 0b101 reports domains 0 and 2.
void Watchdog::hotplug(uint64_t stat)
{
	unsigned mask = (unsigned)field_get(CPLD_STAT_HOTPLUG, stat);
	if (!mask)
		return;
	if (reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_HOTPLUG_ACK))
		LOOP_FAIL();
	RD(PRES, &cur_.pres);
	for (unsigned n = 0; n < CPLD_DOMAINS; n++)
		if ((mask >> n) & 1)
			con_info("hotplug event notify %s %s", pwr_domain_tbl[n].label,
				 (cur_.pres >> n) & 1 ? "detected" : "lost");
}

void Watchdog::present_but_off()
{
	// Nothing is reported until the sequencer says power-up is done, or when presence and
	// power-good match bit for bit.
	if (!(cur_.seq_stat & SEQ_STAT_UP_DONE) || cur_.pres == cur_.pg_stat)
		return;
	for (unsigned n = 0; n < CPLD_DOMAINS; n++) {
		if (((cur_.pres >> n) & 1) && !((cur_.pg_stat >> n) & 1)) {
			// Each present-but-off domain warns once. The latch rearms when the domain is powered
			// or removed.
			if (off_latch_[n]) {
				if (con_verbosity() >= 0)
					con_warn("%s is present but powered off", pwr_domain_tbl[n].label);
				off_latch_[n] = false;
			}
		} else {
			off_latch_[n] = true;
		}
	}
}

void Watchdog::report_changes(uint64_t stat)
{
	if (cur_.alert != prev_.alert) {
		show_change(cur_.alert, prev_.alert, print_alert);
		if (cur_.alert & ALERT_SOM_TEMP)
			con_err("som temperature alert confirmed, shutdown imminent");
		if (cur_.alert & ALERT_CLK_LOL)
			con_err("PLL loss of lock confirmed");
	}
	hotplug(stat);
	if ((cur_.pres ^ prev_.pres) & PRES_OVERRIDE) {
		if (cur_.pres & PRES_OVERRIDE)
			con_warn("presence override detected");
		else
			con_info("presence override cleared");
	}
	// At exactly verbosity 1, power-good and hardware changes are hidden; at -1, 0 and 2 and up
	// they show.
	if (con_verbosity() != 1) {
		if (cur_.pg_stat != prev_.pg_stat)
			show_change(cur_.pg_stat, prev_.pg_stat, print_pg_stat);
		if (cur_.hw_stat != prev_.hw_stat)
			show_change(cur_.hw_stat, prev_.hw_stat, print_hw_stat);
	}
}

void Watchdog::wait()
{
	if (conn_) {
		// Method calls are answered here, between polls.
		if (dbus_connection_read_write_dispatch(conn_, CPLDWATCHD_PERIOD_MS)) {
			dbus_connection_flush(conn_);
			return;
		}
		con_warn("lost the D-Bus connection, web services crippled");
		srv_dbus_close(conn_);
		conn_ = nullptr;
		// The first try comes with the next poll.
		retry_at_ = clock_.now();
		backoff_s_ = 1;
	}
	clock_.sleep_ms(CPLDWATCHD_PERIOD_MS);
	// Retries only with -d, with no connection, and once the backoff time is reached.
	if (dbus_ && !conn_ && clock_.now() >= retry_at_)
		reconnect();
}

// A restarted bus: the name taken and the object registered again, then
// every channel's count published so listeners are current. Failed tries
// are quiet and back off to one every 10 seconds.
static void drop_message(con_class, const char *) {}

void Watchdog::reconnect()
{
	static const DBusObjectPathVTable vtable = {nullptr, srv_dbus_message_handler, nullptr, nullptr, nullptr,
						    nullptr};
	// The sink is put back before conn_ is tested, so both outcomes restore it.
	con_sink saved = con_set_sink(drop_message);
	conn_ = srv_dbus_init(SRV_DBUS_NAME, SRV_DBUS_PATH, &vtable, &cur_);
	con_set_sink(saved);
	if (!conn_) {
		retry_at_ = clock_.now() + backoff_s_;
		// Successive failures wait 1, 2, 4, 8, then 10 seconds between tries.
		backoff_s_ = backoff_s_ * 2 > 10 ? 10 : backoff_s_ * 2;
		return;
	}
	con_info("connected to the D-Bus system bus again");
	publish_all();
}

// Sends one fail-count signal for each channel of every group, som_ctrl included, although
// som_ctrl's own changes are not signalled.
void Watchdog::publish_all()
{
	for (unsigned g = 0; g < kGroups; g++)
		for (unsigned n = 0; n < groups[g].count; n++) {
			const fault_channel &ch = channel(groups[g].group, n);
			srv_dbus_send_state(conn_, groups[g].group, groups[g].names[n].key, ch.state, &ch.fail_cnt);
		}
}

void Watchdog::cycle()
{
	// stat is hi:lo. Example: hi 0x00010002 and lo 0x00030004 print as 0001_0002_0003_0004.
	uint32_t lo = hal_rd32(top_, CPLD_STAT_LO), hi = hal_rd32(top_, CPLD_STAT_HI);
	uint64_t stat = (uint64_t)hi << 32 | lo;
	if (con_verbosity() > 1)
		con_dbg("cpld_stat = %04x_%04x_%04x_%04x", hi >> 16, hi & 0xffff, lo >> 16, lo & 0xffff);

	// scan clears confirmed faults before the registers are read for reporting.
	status_edges(stat);
	for (unsigned g = 0; g < kGroups; g++)
		scan(g);
	RD(ALERT, &cur_.alert);
	RD(HW_STAT, &cur_.hw_stat);
	RD(PG_STAT, &cur_.pg_stat);
	RD(PRES, &cur_.pres);
	RD(SEQ_STAT, &cur_.seq_stat);
	report_changes(stat);
	// present_but_off uses only cur_, so prev_ can be updated before it runs.
	prev_ = cur_;
	present_but_off();
	// A poll with no failed access tells cpld_fail_ that the CPLD answers again.
	if (!failed_)
		cpld_fail_.ok();
	failed_ = false;
	wait();
	// Set after the pause, so the next poll's status_edges compares against this poll's word.
	prev_stat_ = stat;
}

int Watchdog::open(bool dbus)
{
	top_ = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top_)
		return 1;

	// Domains already present but off are reported at once.
	for (bool &l : off_latch_)
		l = true;

	// The reg_access level is one below the console level: -v2 passes 1 and the default passes -1.
	reg_access_debug(con_verbosity() - 1);
	int rc = reg_access_init();
	if (rc) {
		con_err("failed to open spi device (%d)!", rc);
		// cpld_open_ is still false, so close only unmaps the window.
		close();
		return rc;
	}
	cpld_open_ = true;

	if (dbus) {
		static const DBusObjectPathVTable vtable = {
			nullptr, srv_dbus_message_handler, nullptr, nullptr, nullptr, nullptr};
		// Fault counts are published once -d is given, whether or not
		// the bus came up.
		dbus_ = true;
		conn_ = srv_dbus_init(SRV_DBUS_NAME, SRV_DBUS_PATH, &vtable, &cur_);
		if (!conn_) {
			con_warn("failed to init dbus_srv_dbus, web services crippled");
			// With backoff_s_ at 1, the first reconnect comes about a second later from wait.
			retry_at_ = clock_.now() + 1;
		}
		publish_all();
	}
	return 0;
}

// Each resource is released only when held, and its pointer or flag is reset. So close can run
// both here and again from the destructor.
void Watchdog::close()
{
	if (conn_) {
		srv_dbus_close(conn_);
		conn_ = nullptr;
	}
	if (dbus_) {
		dbus_shutdown();
		dbus_ = false;
	}
	if (cpld_open_) {
		reg_access_cleanup();
		cpld_open_ = false;
	}
	if (top_) {
		uio_unmap(top_, UIO_TOP_LEN);
		top_ = nullptr;
	}
}

int monitor_run(bool dbus, const watchd_clock &clock)
{
	Watchdog w(clock);
	// A SIGINT that arrives during open leaves running at 0, and the loop never starts.
	running = 1;
	struct sigaction sa = {};
	sa.sa_handler = on_sigint;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);

	int rc = w.open(dbus);
	// On a failed open, the destructor of w runs close.
	if (rc)
		return rc;
	con_plain("Entering CPLD monitor loop, Ctrl+C to exit...");
	while (running)
		w.cycle();
	con_plain("Exited CPLD monitor loop");
	w.close();
	return 0;
}

int cpldwatchd_run(const cpldwatchd_options &o)
{
	con_set_verbosity(o.verbosity);
	return monitor_run(o.dbus);
}
