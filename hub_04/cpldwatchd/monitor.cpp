#include "monitor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "console.h"
#include "cpld_decode.h"
#include "cpld_regs.h"
#include "hal.h"
#include "reg_access.h"
#include "srv_dbus.h"
#include "uio.h"

// Failures in the loop name the watchdog's main, as its users know it.
#define LOOP_FAIL() con_fail(CPLDWATCHD_SRC, __LINE__, "main")

namespace {

volatile sig_atomic_t running = 0;

void on_sigint(int) { running = 0; }

fault_channel pwr_ctrl_ch[CPLD_DOMAINS], seq_ctrl_ch[CPLD_DOMAINS], som_ctrl_ch[CPLD_SOM_RAILS];

struct fault_group {
	const char *group;
	unsigned reg;
	fault_channel *ch;
	const cpld_name *names;
	unsigned count;
	bool signalling;
};

const fault_group groups[] = {
	{"pwr_ctrl", PWR_CTRL_ERR, pwr_ctrl_ch, pwr_domain_tbl, CPLD_DOMAINS, true},
	{"seq_ctrl", SE, seq_ctrl_ch, pwr_domain_tbl, CPLD_DOMAINS, true},
	{"som_ctrl", SOM_CTRL_ERR, som_ctrl_ch, som_rail_tbl, CPLD_SOM_RAILS, false},
};

struct Monitor {
	void *top = nullptr;
	DBusConnection *conn = nullptr;
	// Publish fault counts: -d was given, whether or not the bus came up.
	bool publish = false;
	uint64_t prev_stat = 0;
	cpld_snapshot cur = {}, prev = {};
	bool off_latch[CPLD_DOMAINS];

	void cycle();
	void status_edges(uint64_t stat);
	void scan(const fault_group &g);
	void report_changes(uint64_t stat);
	void hotplug(uint64_t stat);
	void present_but_off();
	void wait();
};

bool rose(uint64_t now, uint64_t before, unsigned bit) { return ((now & ~before) >> bit) & 1; }

void rd(unsigned addr, uint16_t *val)
{
	if (reg_access_rd16(addr, val))
		LOOP_FAIL();
}

void Monitor::status_edges(uint64_t stat)
{
	if (rose(stat, prev_stat, CPLD_STAT_SOM_TEMP))
		con_warn("som temperature fault - emergency shutdown in <4 seconds!");
	if (rose(stat, prev_stat, CPLD_STAT_PWR_ERR))
		con_warn("pwr_err detected");
	if (rose(stat, prev_stat, CPLD_STAT_SEQ_ERR))
		con_warn("seq_err detected");
	if (rose(stat, prev_stat, CPLD_STAT_SOM_ERR))
		con_warn("som_err detected");
	if (rose(prev_stat, stat, CPLD_STAT_PLL_LOCKED))
		con_warn("pll loss of lock detected");
	if (((stat ^ prev_stat) >> CPLD_STAT_PUSHBUTTON) & 3)
		con_warn("user pushbutton press, reset or power cycle imminent!");
}

void Monitor::scan(const fault_group &g)
{
	uint16_t err = 0;
	rd(g.reg, &err);
	for (unsigned n = 0; n < g.count; n++) {
		fault_channel *ch = &g.ch[n];
		if (!((err >> n) & 1) || ch->state == FAIL)
			continue;
		char label[64];
		snprintf(label, sizeof(label), "%s(%s)", g.group, g.names[n].label);
		bool signalling = g.signalling && publish;
		if (!confirm_fault(ch, g.group, g.names[n].key, conn, signalling, label))
			continue;
		if (reg_access_wr16(g.reg, (uint16_t)(1u << n)))
			LOOP_FAIL();
		ch->state = GOOD;
		if (signalling)
			srv_dbus_send_state(conn, g.group, g.names[n].key, ch->state, &ch->fail_cnt);
		// One clear per register and cycle.
		break;
	}
}

// A register that changed: the change mask from level 1 on, then the
// decoded value.
void show_change(uint16_t now, uint16_t before, int (*decode)(FILE *, const char *, unsigned))
{
	if (con_verbosity() > 0)
		con_warn_inline("change(%04x):", now ^ before);
	decode(stderr, nullptr, now);
	fputc('\n', stderr);
}

void Monitor::hotplug(uint64_t stat)
{
	unsigned mask = (stat >> CPLD_STAT_HOTPLUG_SHIFT) & 0xfff;
	if (!mask)
		return;
	if (reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_HOTPLUG_ACK))
		LOOP_FAIL();
	rd(PRES, &cur.pres);
	for (unsigned n = 0; n < CPLD_DOMAINS; n++)
		if ((mask >> n) & 1)
			con_info("hotplug event notify %s %s", pwr_domain_tbl[n].label,
				 (cur.pres >> n) & 1 ? "detected" : "lost");
}

void Monitor::present_but_off()
{
	if (!(cur.seq_stat & SEQ_STAT_UP_DONE) || cur.pres == cur.pg_stat)
		return;
	for (unsigned n = 0; n < CPLD_DOMAINS; n++) {
		if (((cur.pres >> n) & 1) && !((cur.pg_stat >> n) & 1)) {
			if (off_latch[n]) {
				if (con_verbosity() >= 0)
					con_warn("%s is present but powered off", pwr_domain_tbl[n].label);
				off_latch[n] = false;
			}
		} else {
			off_latch[n] = true;
		}
	}
}

void Monitor::report_changes(uint64_t stat)
{
	if (cur.alert != prev.alert) {
		show_change(cur.alert, prev.alert, print_alert);
		if (cur.alert & ALERT_SOM_TEMP)
			con_err("som temperature alert confirmed, shutdown imminent");
		if (cur.alert & ALERT_CLK_LOL)
			con_err("PLL loss of lock confirmed");
	}
	hotplug(stat);
	if ((cur.pres ^ prev.pres) & PRES_OVERRIDE) {
		if (cur.pres & PRES_OVERRIDE)
			con_warn("presence override detected");
		else
			con_info("presence override cleared");
	}
	if (con_verbosity() != 1) {
		if (cur.pg_stat != prev.pg_stat)
			show_change(cur.pg_stat, prev.pg_stat, print_pg_stat);
		if (cur.hw_stat != prev.hw_stat)
			show_change(cur.hw_stat, prev.hw_stat, print_hw_stat);
	}
}

void Monitor::wait()
{
	if (conn) {
		// Method calls are answered here, between polls.
		if (dbus_connection_read_write_dispatch(conn, CPLDWATCHD_PERIOD_MS)) {
			dbus_connection_flush(conn);
			return;
		}
		con_warn("lost the D-Bus connection, web services crippled");
		srv_dbus_close(conn);
		conn = nullptr;
	}
	struct timespec ts = {0, CPLDWATCHD_PERIOD_MS * 1000000L};
	nanosleep(&ts, nullptr);
}

void Monitor::cycle()
{
	uint32_t lo = hal_rd32(top, CPLD_STAT_LO), hi = hal_rd32(top, CPLD_STAT_HI);
	uint64_t stat = (uint64_t)hi << 32 | lo;
	if (con_verbosity() > 1)
		con_dbg("cpld_stat = %04x_%04x_%04x_%04x", hi >> 16, hi & 0xffff, lo >> 16, lo & 0xffff);

	status_edges(stat);
	for (const fault_group &g : groups)
		scan(g);
	rd(ALERT, &cur.alert);
	rd(HW_STAT, &cur.hw_stat);
	rd(PG_STAT, &cur.pg_stat);
	rd(PRES, &cur.pres);
	rd(SEQ_STAT, &cur.seq_stat);
	report_changes(stat);
	prev = cur;
	present_but_off();
	wait();
	prev_stat = stat;
}

} // namespace

void monitor_stop() { running = 0; }

bool confirm_fault(fault_channel *ch, const char *group, const char *key, DBusConnection *conn, bool signalling,
		   const char *label)
{
	time_t now = time(nullptr);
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
		if (++ch->fail_cnt >= FAULT_GIVE_UP) {
			con_err("giving up on %s, too many failures", label);
			ch->state = FAIL;
			if (signalling)
				srv_dbus_send_state(conn, group, key, ch->state, &ch->fail_cnt);
		} else {
			ch->state = WAIT;
			ch->since = now;
		}
		return false;
	}
}

int monitor_run(bool dbus)
{
	Monitor m;
	m.top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!m.top)
		return 1;

	running = 1;
	// Domains already present but off are reported at once.
	for (bool &l : m.off_latch)
		l = true;
	struct sigaction sa = {};
	sa.sa_handler = on_sigint;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);

	reg_access_debug(con_verbosity() - 1);
	int rc = reg_access_init();
	if (rc) {
		con_err("failed to open spi device (%d)!", rc);
		uio_unmap(m.top, UIO_TOP_LEN);
		return rc;
	}

	if (dbus) {
		static const DBusObjectPathVTable vtable = {nullptr, srv_dbus_message_handler, nullptr,
							    nullptr,  nullptr,		nullptr};
		m.publish = true;
		m.conn = srv_dbus_init(SRV_DBUS_NAME, SRV_DBUS_PATH, &vtable, &m.cur);
		if (!m.conn)
			con_warn("failed to init dbus_srv_dbus, web services crippled");
		for (const fault_group &g : groups)
			for (unsigned n = 0; n < g.count; n++)
				srv_dbus_send_state(m.conn, g.group, g.names[n].key, g.ch[n].state,
						    &g.ch[n].fail_cnt);
	}

	con_plain("Entering CPLD monitor loop, Ctrl+C to exit...");
	while (running)
		m.cycle();
	con_plain("Exited CPLD monitor loop");

	srv_dbus_close(m.conn);
	if (dbus)
		dbus_shutdown();
	reg_access_cleanup();
	uio_unmap(m.top, UIO_TOP_LEN);
	return 0;
}
