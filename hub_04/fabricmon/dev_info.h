// fabricmon's snapshot of the whole hub: fabric counters and link states,
// rates from the free-running counters, SFP modules, board sensors, CPLD
// state words and the identity record. The status loop keeps one and
// refreshes it every second; -i builds one, refreshes it twice, prints it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dev/hdc1010.h"
#include "dev/ltc4260.h"
#include "hub_04/sfp/sfp.h"

// One supply rail seen through its hwmon device.
struct t_pwr_info {
	std::string name;   // the device's "ti,rail-name"
	std::string path;   // its hwmon directory; empty until found
	double current = 0; // mA
	double volts = 0;
	double watts = 0;
};

// One hot-swap controller of the high-voltage supply.
struct t_hiv_info {
	ltc4260_dev chip;
	std::string name;   // "MAIN", "CH1" ... "CH6"
	bool valid = false; // the last register refresh succeeded
};

// The rails, in the order the hub power sum relies on.
constexpr unsigned kRails = 7;
extern const char *const kRailNames[kRails];
constexpr unsigned kHotSwaps = 7;
constexpr unsigned kFecDecCounters = 31;

class zerin_hub04_dev_info {
public:
	// Wall-clock nanoseconds; replaceable so that tests set the interval
	// between refreshes exactly.
	using clock_fn = int64_t (*)();

	explicit zerin_hub04_dev_info(clock_fn clock = nullptr);
	// A snapshot of a hub of this size that touches no hardware, for
	// building documents from values set by hand.
	zerin_hub04_dev_info(size_t num_xg, size_t num_ch);
	~zerin_hub04_dev_info();
	zerin_hub04_dev_info(const zerin_hub04_dev_info &) = delete;
	zerin_hub04_dev_info &operator=(const zerin_hub04_dev_info &) = delete;

	// False when the top window could not be mapped: nothing else works
	// then, and the action fails.
	bool ok() const { return top != nullptr; }
	void update();
	// The -i report on the console; 0.
	int print_dev_info();

	// The active hot-swap list: B for every revision after the first.
	const std::vector<t_hiv_info> &hiv_list(uint32_t rev) const { return rev == 0 ? hiv_info_a : hiv_info_b; }

	volatile uint32_t *top = nullptr;
	size_t num_xg = 0, num_ch = 0;
	double sys_clock_rate = 0, ch_ref_clock_rate = 0, xg_ref_clock_rate = 0, clay_ref_clock_rate = 0;

	std::vector<double> xg_clock_rate;
	std::vector<bool> xg_sfp_present, xg_link_active;
	std::vector<sfp_eth_i2c_info_t> xg_sfp_info;
	std::vector<uint32_t> xg_rx_soft_errors, xg_rx_crc_errors, xg_link_events, xg_rx_overflows;
	std::vector<uint32_t> xg_rx_packets, xg_tx_packets;
	std::vector<double> xg_rx_pkt_rate, xg_tx_pkt_rate;
	uint32_t cpu_tx_packets = 0, cpu_rx_packets = 0;

	std::vector<bool> ch_sfp_present; // per slot: 2c and 2c + 1
	std::vector<sfp_eth_i2c_info_t> ch_sfp_info;
	std::vector<bool> ch_lane_up;
	std::vector<double> ch_clock_rate;
	std::vector<bool> ch_link_active, ch_gt_locked;
	std::vector<uint32_t> ch_link_events, ch_rx_err_total;
	std::vector<uint32_t> ch_rx_soft_errors, ch_rx_hard_errors, ch_rx_crc_errors, ch_rx_overflows;
	std::vector<uint32_t> ch_rx_packets, ch_tx_packets;
	std::vector<double> ch_rx_pkt_rate, ch_tx_pkt_rate;

	std::vector<uint32_t> adder_in_packets, adder_unready_count, adder_throttle_count, adder_discard_count;

	double ps_temp = 0, pl_temp = 0;
	nlohmann::json config; // the identity record; null when absent
	hdc1010_dev env_sensor = {1, 0x40, "HDC1010"};
	std::vector<t_pwr_info> pwr_info;
	std::vector<t_hiv_info> hiv_info_a, hiv_info_b;
	std::vector<t_hiv_info> *hiv_info = &hiv_info_b;
	bool clock_locked = false;
	uint32_t cpld_version = 0, fpga_version = 0;
	uint16_t cpld_state = 0;
	uint8_t cpld_count = 0;
	uint16_t hw_stat = 0;
	bool mode_atx = false, mode_48v = false;
	double hub_power = 0;
	uint32_t hw_rev = 0;
	std::string hub_hw_rev = "A";
	double hub_temperature = 0, hub_env_humidity = 0;
	uint16_t sys_frame_time = 0;
	uint32_t ping_count = 0;
	uint64_t deadlock = 0;
	// fec crc_errors ... dec s2mm_sts_count, in the documents' order.
	uint32_t fec_dec[kFecDecCounters] = {};

	std::vector<int> xg_sfp_fd, ch_sfp_fd;
	int64_t last_update = 0;
	uint32_t clock_counts[4] = {};
	std::vector<uint32_t> xg_clock_counts, ch_clock_counts;

private:
	void size(size_t xg, size_t ch);
	void fill_lists();
	void open_sfp_buses();
	void read_config();
	void update_clocks(double dt, bool first);
	void update_ports(double dt, bool first);
	void update_chains(double dt, bool first);
	void update_rails();
	void update_cpld();
	void update_hot_swaps();
	void update_die_temps();
	void update_env();
	void update_counters();
	uint32_t rd(uint32_t off) const;

	clock_fn clock_;
	bool cpld_open_ = false;
};

// The fec and dec counters' names, in fec_dec's order, as the documents
// spell them (the "dec_" or "fec_" part is the object they go into).
struct fec_dec_counter {
	const char *unit; // "fec" or "dec"
	const char *name;
	bool error; // goes into the unit's "errors" object
};
extern const fec_dec_counter kFecDecNames[kFecDecCounters];
