/*
 * Builds and refreshes fabricmon's hub snapshot. The hardware constructor maps the fabric register
 * window, opens one I2C bus per SFP cage and reads the identity record over JTAG, then opens CPLD
 * register access. update() reads each source in a fixed order. Rates are differences of
 * free-running 32-bit counters over the wall-clock interval, and the first refresh only stores
 * baselines, so every rate stays 0 until the second. The order matters: rails use the ATX and 48V
 * modes stored by update_cpld in the previous refresh, and hot swaps use the list update_cpld
 * chose in this one. The second constructor only sizes the vectors and fills the lists.
 */
#include "hub_04/fabricmon/dev_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/parse.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "common/regs/top.h"
#include "common/uio.h"
#include "hub_04/sensors/board_sensors.h"
#include "jbi/cpld_cmd.h"
#include "jbi/idflash/idflash.h"
#include "jbi/jbi_jtag.h"

// update_rails relies on this order: the hub power sum starts at index 1 in ATX mode and at index
// 2 in 48V mode.
const char *const kRailNames[kRails] = {
	"SOM_1P8", "SOM_3P3", "SOM_12P0", "STBY_12P0", "SFP1_3P3", "SFP2_3P3", "SFP3_3P3",
};

// Entry n names the field that kFecDecRegs[n] reads.
const fec_dec_counter kFecDecNames[kFecDecCounters] = {
	{"fec", "crc_errors", true},	  {"fec", "cmd_overflows", true},    {"fec", "cmd_lates", true},
	{"fec", "cmd_too_earlys", true},  {"fec", "cmd_s2mm_errors", true},  {"fec", "cmd_mm2s_errors", true},
	{"fec", "no_data_errors", true},  {"fec", "tx_packets", false},	     {"fec", "fec_throttle_count", true},
	{"fec", "rx_packets", false},	  {"dec", "tx_packets", false},	     {"dec", "rx_packets", false},
	{"dec", "adder_packets", false},  {"dec", "crc_errors", true},	     {"dec", "cmd_overflows", true},
	{"dec", "cmd_lates", true},	  {"dec", "cmd_too_earlys", true},   {"dec", "cmd_s2mm_errors", true},
	{"dec", "cmd_mm2s_errors", true}, {"fec", "mm2s_axis_count", false}, {"fec", "mm2s_cmd_count", false},
	{"fec", "mm2s_sts_count", false}, {"fec", "s2mm_axis_count", false}, {"fec", "s2mm_cmd_count", false},
	{"fec", "s2mm_sts_count", false}, {"dec", "mm2s_axis_count", false}, {"dec", "mm2s_cmd_count", false},
	{"dec", "mm2s_sts_count", false}, {"dec", "s2mm_axis_count", false}, {"dec", "s2mm_cmd_count", false},
	{"dec", "s2mm_sts_count", false},
};

namespace {

// Where each of fec_dec comes from: a register and the field in it.
const struct {
	// A mask of 0xffffffff takes the whole register. The dec rows reuse the FEC field masks.
	uint32_t reg, mask;
} kFecDecRegs[kFecDecCounters] = {
	{FEC_ERRORS, FEC_ERRORS_CRC},
	{FEC_ERRORS, FEC_ERRORS_CMD_OVERFLOWS},
	{FEC_CMD_TIMING, FEC_CMD_TIMING_LATES},
	{FEC_CMD_TIMING, FEC_CMD_TIMING_TOO_EARLYS},
	{FEC_CMD_DMA_ERRORS, FEC_CMD_DMA_ERRORS_S2MM},
	{FEC_CMD_DMA_ERRORS, FEC_CMD_DMA_ERRORS_MM2S},
	{FEC_NO_DATA_ERRORS, 0xffffffff},
	{FEC_TX_PACKETS, 0xffffffff},
	{FEC_THROTTLE_COUNT, 0xffffffff},
	{FEC_RX_PACKETS, 0xffffffff},
	{DEC_TX_PACKETS, 0xffffffff},
	{DEC_RX_PACKETS, 0xffffffff},
	{DEC_ADDER_PACKETS, 0xffffffff},
	{DEC_ERRORS, FEC_ERRORS_CRC},
	{DEC_ERRORS, FEC_ERRORS_CMD_OVERFLOWS},
	{DEC_CMD_TIMING, FEC_CMD_TIMING_LATES},
	{DEC_CMD_TIMING, FEC_CMD_TIMING_TOO_EARLYS},
	{DEC_CMD_DMA_ERRORS, FEC_CMD_DMA_ERRORS_S2MM},
	{DEC_CMD_DMA_ERRORS, FEC_CMD_DMA_ERRORS_MM2S},
	{FEC_MM2S_AXIS_COUNT, 0xffffffff},
	{FEC_MM2S_CMD_COUNT, 0xffffffff},
	{FEC_MM2S_STS_COUNT, 0xffffffff},
	{FEC_S2MM_AXIS_COUNT, 0xffffffff},
	{FEC_S2MM_CMD_COUNT, 0xffffffff},
	{FEC_S2MM_STS_COUNT, 0xffffffff},
	{DEC_MM2S_AXIS_COUNT, 0xffffffff},
	{DEC_MM2S_CMD_COUNT, 0xffffffff},
	{DEC_MM2S_STS_COUNT, 0xffffffff},
	{DEC_S2MM_AXIS_COUNT, 0xffffffff},
	{DEC_S2MM_CMD_COUNT, 0xffffffff},
	{DEC_S2MM_STS_COUNT, 0xffffffff},
};

// Hot-swap controllers: name, bus, address, sense resistors of lists A and B.
const struct {
	// sense_a goes into list A, which is used at hardware revision 0; sense_b goes into list B.
	const char *name;
	uint32_t bus;
	uint8_t address;
	double sense_a, sense_b;
} kHotSwapTable[kHotSwaps] = {
	{"MAIN", 1, 0x48, 0.001, 0.002}, {"CH1", 2, 0x4a, 0.009, 0.008}, {"CH2", 4, 0x4a, 0.009, 0.008},
	{"CH3", 6, 0x4a, 0.009, 0.008},	 {"CH4", 8, 0x4a, 0.009, 0.008}, {"CH5", 10, 0x4a, 0.009, 0.008},
	{"CH6", 12, 0x4a, 0.009, 0.008},
};

// Flash address of the checksummed identity block that read_config parses.
constexpr uint32_t kIdentityAddress = 512;

// The realtime clock, so a step in wall time also changes the next interval.
int64_t real_clock_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A cage with no bus path gets -1, which the destructor skips.
int open_bus(const char *path) { return path ? hal_i2c_open(path) : -1; }

// Unsigned 32-bit difference per second: one wrap between refreshes is
// harmless.
double rate(uint32_t now, uint32_t before, double dt) { return dt > 0 ? (double)(uint32_t)(now - before) / dt : 0; }

// One decimal number of a hwmon attribute; 0 when it cannot be read.
double read_attr(const std::string &path)
{
	char buf[64];
	// Reads one byte short of the buffer, leaving room for the terminator.
	long n = hal_file_read(path.c_str(), buf, sizeof(buf) - 1);
	if (n <= 0)
		return 0;
	buf[n] = '\0';
	// Trailing newlines and spaces are cut so that only the number goes to parse_int.
	while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' '))
		buf[--n] = '\0';
	long long v;
	// A value that does not parse gives 0, the same as an unreadable file.
	return parse_int(buf, 10, INT64_MIN, INT64_MAX, &v) ? 0 : (double)v;
}

} // namespace

// A null clock means the real one. If mapping fails, the constructor returns early: the vectors
// stay empty, ok() is false and the destructor has nothing to release.
zerin_hub04_dev_info::zerin_hub04_dev_info(clock_fn clock) : clock_(clock ? clock : real_clock_ns)
{
	top = (volatile uint32_t *)uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return;
	uint32_t cfg = rd(LINK_CFG);
	num_xg = field_get(LINK_CFG_NUM_XG, cfg);
	num_ch = field_get(LINK_CFG_NUM_CH, cfg);
	// Only the links the window has registers for are read.
	if (num_xg > XG_PORTS_MAX || num_ch > CH_LINKS_MAX) {
		con_warn("fabric reports %zu 10G ports and %zu chain links; reading %u and %u", num_xg, num_ch,
			 XG_PORTS_MAX, CH_LINKS_MAX);
		num_xg = std::min<size_t>(num_xg, XG_PORTS_MAX);
		num_ch = std::min<size_t>(num_ch, CH_LINKS_MAX);
	}

	// read_config runs before reg_access_init and closes the JTAG hardware when it is done.
	size(num_xg, num_ch);
	open_sfp_buses();
	fill_lists();
	read_config();
	reg_access_init();
	cpld_open_ = true;
}

// top stays null and cpld_open_ false, and no descriptors are opened, so the destructor touches no
// hardware.
zerin_hub04_dev_info::zerin_hub04_dev_info(size_t xg, size_t ch) : clock_(real_clock_ns)
{
	size(xg, ch);
	fill_lists();
}

// Appends, so it runs once per object. Each controller goes into both lists with that list's sense
// resistor.
void zerin_hub04_dev_info::fill_lists()
{
	for (const char *name : kRailNames)
		pwr_info.push_back(t_pwr_info{name, "", 0, 0, 0});
	for (const auto &h : kHotSwapTable) {
		hiv_info_a.push_back(
			t_hiv_info{{h.bus, h.address, h.sense_a, {}, 0, 0, 0, 0, 0, 0, h.name}, h.name, false});
		hiv_info_b.push_back(
			t_hiv_info{{h.bus, h.address, h.sense_b, {}, 0, 0, 0, 0, 0, 0, h.name}, h.name, false});
	}
}

// Chains have two SFP slots each: with 7 chains, the slot vectors hold 14 entries. assign resets
// every value to zero.
void zerin_hub04_dev_info::size(size_t xg, size_t ch)
{
	num_xg = xg;
	num_ch = ch;
	const size_t slots = 2 * num_ch;
	xg_clock_rate.assign(num_xg, 0);
	xg_sfp_present.assign(num_xg, false);
	xg_link_active.assign(num_xg, false);
	xg_sfp_info.assign(num_xg, sfp_eth_i2c_info_t{});
	for (auto *v : {&xg_rx_soft_errors, &xg_rx_crc_errors, &xg_link_events, &xg_rx_overflows, &xg_rx_packets,
			&xg_tx_packets, &xg_clock_counts})
		v->assign(num_xg, 0);
	xg_rx_pkt_rate.assign(num_xg, 0);
	xg_tx_pkt_rate.assign(num_xg, 0);
	ch_sfp_present.assign(slots, false);
	ch_sfp_info.assign(slots, sfp_eth_i2c_info_t{});
	ch_lane_up.assign(slots, false);
	ch_clock_rate.assign(num_ch, 0);
	ch_link_active.assign(num_ch, false);
	ch_gt_locked.assign(num_ch, false);
	for (auto *v : {&ch_link_events, &ch_rx_err_total, &ch_rx_soft_errors, &ch_rx_hard_errors, &ch_rx_crc_errors,
			&ch_rx_overflows, &ch_rx_packets, &ch_tx_packets, &ch_clock_counts})
		v->assign(num_ch, 0);
	ch_rx_pkt_rate.assign(num_ch, 0);
	ch_tx_pkt_rate.assign(num_ch, 0);
	for (auto *v : {&adder_in_packets, &adder_unready_count, &adder_throttle_count, &adder_discard_count})
		v->assign(ADDER_INPUTS, 0);
}

zerin_hub04_dev_info::~zerin_hub04_dev_info()
{
	for (int fd : xg_sfp_fd)
		if (fd >= 0)
			close(fd);
	for (int fd : ch_sfp_fd)
		if (fd >= 0)
			close(fd);
	if (top)
		uio_unmap((void *)top, UIO_TOP_LEN);
	if (cpld_open_)
		reg_access_cleanup();
}

uint32_t zerin_hub04_dev_info::rd(uint32_t off) const { return hal_rd32(top, off); }

// Descriptors are indexed like the presence vectors: port i, and chain slot 2c + s. The seventh
// chain (index 6) maps slot s to Ethernet cage 2 + s.
void zerin_hub04_dev_info::open_sfp_buses()
{
	for (size_t i = 0; i < num_xg; i++)
		xg_sfp_fd.push_back(open_bus(zerinhub04_lookup_i2c_eth((unsigned)i)));
	for (size_t c = 0; c < num_ch; c++) {
		// The seventh chain's slots are the 10G cages 2 and 3.
		for (int s = 0; s < 2; s++)
			ch_sfp_fd.push_back(open_bus(c == 6 ? zerinhub04_lookup_i2c_eth(2 + s)
							    : zerinhub04_lookup_i2c_ch((unsigned)c, s)));
	}
}

void zerin_hub04_dev_info::read_config()
{
	// One byte longer than the largest block and zero-filled, so the parser always sees a
	// terminated string.
	std::vector<char> buf(FLASH_BLOCK_MAX + 1, '\0');
	int len = read_flash_checksum_block(kIdentityAddress, buf.data());
	if (len < 1) {
		con_warn("jtag blob read failed");
	} else {
		try {
			config = nlohmann::json::parse(buf.data());
		} catch (const nlohmann::json::exception &e) {
			// A parse failure leaves config null. A failed read leaves config as it was, which is
			// null in a new object.
			con_warn("jtag blob read failed - %s - %s", e.what(), buf.data());
			config = nullptr;
		}
	}
	close_jtag_hardware();
}

// With first set, only the baselines are stored. For example, a counter going from 4294967000 to
// 200 over 1 s wraps once and gives (uint32_t)(200 − 4294967000) = 496 Hz.
void zerin_hub04_dev_info::update_clocks(double dt, bool first)
{
	const uint32_t regs[4] = {SYS_CLOCK_COUNT, CH_REF_CLOCK_COUNT, XG_REF_CLOCK_COUNT, CLAY_REF_CLOCK_COUNT};
	double *rates[4] = {&sys_clock_rate, &ch_ref_clock_rate, &xg_ref_clock_rate, &clay_ref_clock_rate};
	for (int n = 0; n < 4; n++) {
		uint32_t v = rd(regs[n]);
		if (!first)
			*rates[n] = rate(v, clock_counts[n], dt);
		clock_counts[n] = v;
	}
	for (size_t i = 0; i < num_xg; i++) {
		uint32_t v = rd(XG_CLOCK_COUNT((unsigned)i));
		if (!first)
			xg_clock_rate[i] = rate(v, xg_clock_counts[i], dt);
		xg_clock_counts[i] = v;
	}
	for (size_t c = 0; c < num_ch; c++) {
		uint32_t v = rd(CH_CLOCK_COUNT((unsigned)c));
		if (!first)
			ch_clock_rate[c] = rate(v, ch_clock_counts[c], dt);
		ch_clock_counts[c] = v;
	}
}

void zerin_hub04_dev_info::update_ports(double dt, bool first)
{
	// Status and event words are read once and sliced per port by index. Module info is read only
	// while a module is present; otherwise the last info stays.
	uint32_t stat = rd(XG_STAT), events = rd(XG_LINK_EVENTS);
	for (size_t i = 0; i < num_xg; i++) {
		unsigned n = (unsigned)i;
		uint32_t err = rd(XG_RX_ERRORS(n));
		xg_sfp_present[i] = stat & field_bit(XG_STAT_SFP_PRESENT, n);
		xg_link_active[i] = stat & field_bit(XG_STAT_LINK_ACTIVE, n);
		xg_link_events[i] = field_get(XG_LINK_EVENTS_PORT(n), events);
		xg_rx_soft_errors[i] = field_get(XG_RX_ERRORS_SOFT, err);
		xg_rx_crc_errors[i] = field_get(XG_RX_ERRORS_CRC, err);
		xg_rx_overflows[i] = field_get(XG_RX_ERRORS_OVERFLOWS, err);
		if (xg_sfp_present[i])
			sfp_eth_i2c_get_info(xg_sfp_fd[i], &xg_sfp_info[i]);
		uint32_t rx = rd(XG_RX_PACKETS(n)), tx = rd(XG_TX_PACKETS(n));
		if (!first) {
			xg_rx_pkt_rate[i] = rate(rx, xg_rx_packets[i], dt);
			xg_tx_pkt_rate[i] = rate(tx, xg_tx_packets[i], dt);
		}
		xg_rx_packets[i] = rx;
		xg_tx_packets[i] = tx;
	}
	cpu_tx_packets = rd(CPU_TX_PACKETS);
	cpu_rx_packets = rd(CPU_RX_PACKETS);
}

void zerin_hub04_dev_info::update_chains(double dt, bool first)
{
	uint32_t present = rd(CH_SFP_PRESENT), link = rd(CH_LINK_STAT);
	for (size_t c = 0; c < num_ch; c++) {
		unsigned n = (unsigned)c;
		const uint32_t present_bits[2] = {field_bit(CH_SFP_PRESENT_SFP0, n), field_bit(CH_SFP_PRESENT_SFP1, n)};
		const uint32_t lane_bits[2] = {field_bit(CH_LINK_STAT_LANE_UP_SFP0, n),
					       field_bit(CH_LINK_STAT_LANE_UP_SFP1, n)};
		for (int k = 0; k < 2; k++) {
			// Slot k of chain c: for example, chain 3's SFP1 is slot 7.
			size_t s = 2 * c + k;
			ch_sfp_present[s] = present & present_bits[k];
			ch_lane_up[s] = link & lane_bits[k];
			if (ch_sfp_present[s])
				sfp_eth_i2c_get_info(ch_sfp_fd[s], &ch_sfp_info[s]);
		}
		ch_link_active[c] = link & field_bit(CH_LINK_STAT_LINK_ACTIVE, n);
		ch_gt_locked[c] = link & field_bit(CH_LINK_STAT_GT_LOCKED, n);
		uint32_t err = rd(CH_RX_ERRORS(n));
		ch_rx_soft_errors[c] = field_get(CH_RX_ERRORS_SOFT, err);
		ch_rx_hard_errors[c] = field_get(CH_RX_ERRORS_HARD, err);
		ch_rx_crc_errors[c] = field_get(CH_RX_ERRORS_CRC, err);
		ch_rx_overflows[c] = field_get(CH_RX_ERRORS_OVERFLOWS, err);
		ch_link_events[c] = rd(CH_LINK_EVENTS(n));
		// Sum of the four error fields read this refresh.
		ch_rx_err_total[c] =
			ch_rx_soft_errors[c] + ch_rx_hard_errors[c] + ch_rx_crc_errors[c] + ch_rx_overflows[c];
		uint32_t rx = rd(CH_RX_PACKETS(n)), tx = rd(CH_TX_PACKETS(n));
		if (!first) {
			ch_rx_pkt_rate[c] = rate(rx, ch_rx_packets[c], dt);
			ch_tx_pkt_rate[c] = rate(tx, ch_tx_packets[c], dt);
		}
		ch_rx_packets[c] = rx;
		ch_tx_packets[c] = tx;
	}
	// Adder counts are stored raw, with no rates.
	for (unsigned k = 0; k < ADDER_INPUTS; k++) {
		adder_in_packets[k] = rd(ADDER_IN_PACKETS(k));
		adder_unready_count[k] = rd(ADDER_UNREADY_COUNT(k));
		adder_throttle_count[k] = rd(ADDER_THROTTLE_COUNT(k));
		adder_discard_count[k] = rd(ADDER_DISCARD_COUNT(k));
	}
}

void zerin_hub04_dev_info::update_rails()
{
	// The modes of the previous refresh: HW_STAT is read after the rails.
	hub_power = 0;
	// A missing hwmon path is looked up again on every refresh until it is found. hwmon reports
	// millivolts, milliamps and microwatts, so volts are divided by 1000, current stays in mA and
	// watts are divided by 1000000.
	for (size_t r = 0; r < pwr_info.size(); r++) {
		t_pwr_info &p = pwr_info[r];
		if (p.path.empty()) {
			const char *found = zerinhub04_lookup_hwmon_from_rail_name(p.name.c_str());
			if (found)
				p.path = found;
			else
				con_warn("failed to lookup %s", p.name.c_str());
		}
		p.volts = read_attr(p.path + "/in1_input") / 1000;
		p.current = read_attr(p.path + "/curr1_input");
		p.watts = read_attr(p.path + "/power1_input") / 1000000;
		// In ATX mode every rail after SOM_1P8 counts; in 48V mode only SOM_12P0 and later. For
		// example, with just mode_48v set, SOM_3P3 is left out.
		if ((r >= 1 && mode_atx) || (r >= 2 && mode_48v))
			hub_power += p.watts;
	}
}

// hw_rev 0 selects hot-swap list A and any other value selects B. The letter uses only the low two
// bits, so hw_rev 5 shows "B".
void zerin_hub04_dev_info::update_cpld()
{
	cpld_version = get_device_fw_version();
	fpga_version = rd(FPGA_VERSION);
	uint16_t boot = 0;
	reg_access_rd16(BOOT, &boot);
	cpld_state = field_get(BOOT_CODE, boot);
	cpld_count = (uint8_t)field_get(BOOT_COUNT, boot);
	reg_access_rd16(HW_STAT, &hw_stat);
	mode_atx = hw_stat & HW_STAT_ATX;
	mode_48v = hw_stat & HW_STAT_HI_VOLTAGE;
	hw_rev = field_get(HW_STAT_HW_REV, hw_stat);
	hiv_info = hw_rev == 0 ? &hiv_info_a : &hiv_info_b;
	static const char *const revs[] = {"A", "B", "C", "D"};
	hub_hw_rev = revs[hw_rev & 3];
}

// Skipped in ATX mode, where valid keeps its last value. A chip whose FAULT register is nonzero
// has its status printed, and its faults are then cleared.
void zerin_hub04_dev_info::update_hot_swaps()
{
	if (mode_atx)
		return;
	for (t_hiv_info &h : *hiv_info) {
		h.valid = ltc4260_update_regs(&h.chip) != -1;
		if (!h.valid || !h.chip.registers[LTC4260_FAULT])
			continue;
		ltc4260_fprint_status(stderr, &h.chip);
		con_warn("%s fault(s) detected, clearing!", h.name.c_str());
		if (ltc4260_clear_faults(&h.chip) < 0)
			con_warn("failed to clear faults");
	}
}

// A reading that fails keeps the last good one.
void zerin_hub04_dev_info::update_die_temps()
{
	for (auto &t : {std::make_pair("in_temp0_ps_temp", &ps_temp), std::make_pair("in_temp2_pl_temp", &pl_temp)}) {
		try {
			*t.second = readSensor(t.first);
		} catch (const std::runtime_error &) {
		}
	}
}

// A failed reading keeps the previous value.
void zerin_hub04_dev_info::update_env()
{
	double v;
	if (get_temp(&env_sensor, &v) == 0)
		hub_temperature = v;
	if (get_humidity(&env_sensor, &v) == 0)
		hub_env_humidity = v;
}

void zerin_hub04_dev_info::update_counters()
{
	sys_frame_time = (uint16_t)field_get(SYS_FRAME_TIME, rd(SYS_FRAME));
	ping_count = field_get(CHAIN_CTRL_PING_COUNT, rd(CHAIN_CTRL));
	// Joins two 32-bit halves: hi 1 and lo 5 give 4294967301.
	deadlock = (uint64_t)rd(DEADLOCK_HI) << 32 | rd(DEADLOCK_LO);
	for (unsigned n = 0; n < kFecDecCounters; n++)
		fec_dec[n] = field_get(kFecDecRegs[n].mask, rd(kFecDecRegs[n].reg));
}

// dt is in seconds. For example, 1000500000 ns gives 1.0005 s. The refresh is the first whenever
// last_update is 0.
void zerin_hub04_dev_info::update()
{
	int64_t now = clock_();
	bool first = last_update == 0;
	double dt = first ? 0 : (double)(now - last_update) / 1e9;
	last_update = now;

	update_clocks(dt, first);
	update_ports(dt, first);
	update_chains(dt, first);
	update_die_temps();
	update_rails();
	update_cpld();
	update_hot_swaps();
	bool locked = false;
	// Only the clock buffer's lock state is kept.
	get_clkbuff_status(&locked, nullptr);
	clock_locked = locked;
	update_env();
	update_counters();
}

int zerin_hub04_dev_info::print_dev_info()
{
	static const char rule[] = "+--------------------------------------------------------";
	// The report shows whatever the verbosity.
	int saved = con_verbosity();
	con_set_verbosity(0);
	con_info("%s", rule);
	// A set FPGA_VERSION_MODIFIED bit adds "-dirty" to the number.
	con_info("| FPGA version         = 0x%.8x%s", fpga_version & FPGA_VERSION_NUMBER,
		 fpga_version & FPGA_VERSION_MODIFIED ? "-dirty" : "");
	con_info("|");
	con_info("| SYS clock rate       = %7.3f MHz", sys_clock_rate / 1e6);
	con_info("| CH ref clock rate    = %7.3f MHz", ch_ref_clock_rate / 1e6);
	con_info("| XG Ref clock rate    = %7.3f MHz", xg_ref_clock_rate / 1e6);
	con_info("| Clay Ref clock rate  = %7.3f MHz", clay_ref_clock_rate / 1e6);
	con_info("|");
	for (size_t i = 0; i < num_xg; i++)
		con_info("| 10 Gig status[%zu]     present=%-3s, clk=%7.3f MHz, link=%-2s, rx_errors=%u, evt_cnt=%u", i,
			 xg_sfp_present[i] ? "YES" : "NO", xg_clock_rate[i] / 1e6, xg_link_active[i] ? "UP" : "DN",
			 xg_rx_soft_errors[i], xg_link_events[i]);
	con_info("|");
	for (size_t c = 0; c < num_ch; c++) {
		bool s0 = ch_sfp_present[2 * c], s1 = ch_sfp_present[2 * c + 1];
		const char *present = s0 && s1 ? "BOTH" : s0 ? "SFP0" : s1 ? "SFP1" : "NONE";
		// A bit for each lane: SFP0 up gives 1, SFP1 up gives 2, and both give 3.
		int lanes = (ch_lane_up[2 * c] ? 1 : 0) + (ch_lane_up[2 * c + 1] ? 2 : 0);
		con_info("| Aurora status[%zu]     present=%-4s, lanes=%d, clk=%7.3f MHz, gt=%-4s, link=%-2s, "
			 "rx_errors=%u, evt_cnt=%u",
			 c, present, lanes, ch_clock_rate[c] / 1e6, ch_gt_locked[c] ? "LOCK" : "UNLK",
			 ch_link_active[c] ? "UP" : "DN", ch_rx_err_total[c], ch_link_events[c]);
	}
	con_info("|");
	for (size_t i = 0; i < num_xg; i++)
		con_info("| 10 Gig pkts[%zu]       rx=%10u    tx=%10u", i, xg_rx_packets[i], xg_tx_packets[i]);
	for (size_t c = 0; c < num_ch; c++)
		con_info("| Aurora pkts[%zu]       rx=%10u    tx=%10u", c, ch_rx_packets[c], ch_tx_packets[c]);
	con_info("%s", rule);
	con_set_verbosity(saved);
	return 0;
}
