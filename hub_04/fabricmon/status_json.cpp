/*
 * Turns device and module readings into the JSON the status loop publishes. to_json builds the
 * nested raw document (global readings, fec and dec counters, router and adder counters, per-link
 * objects, deadlock flags, config). web_status flattens the same data into one object of display
 * cells keyed by name, each a small object such as {"text": ...} or {"link": ...}, using
 * hot_swap_status to classify each hot-swap controller. document_text serialises either document,
 * and DocumentWriter replaces the file by writing a temporary file beside it and renaming it over,
 * warning once when writes to a path start failing and once when they recover.
 */
#include "hub_04/fabricmon/status_json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/fd.h"
#include "common/hal.h"
#include "common/regs/cpld.h"

using nlohmann::json;

namespace {

// Bits of the deadlock word the documents name; bit 28 and 44-63 are not.
const struct {
	// name becomes the key in the "deadlock" object and bit is the shift into d.deadlock; each
	// entry is read on its own, so gaps in the bit numbers need no entry.
	const char *name;
	unsigned bit;
} kDeadlockBits[] = {
	{"net_mm2s", 0},       {"net_s2mm", 1},	      {"fec_rx", 2},	     {"fec_tx", 3},
	{"xgig_rx1", 4},       {"xgig_rx2", 5},	      {"xgig_tx1", 6},	     {"xgig_tx2", 7},
	{"vesk_rx1", 8},       {"vesk_rx2", 9},	      {"vesk_rx3", 10},	     {"vesk_rx4", 11},
	{"vesk_rx5", 12},      {"vesk_rx6", 13},      {"vesk_rx7", 14},	     {"vesk_tx1", 15},
	{"vesk_tx2", 16},      {"vesk_tx3", 17},      {"vesk_tx4", 18},	     {"vesk_tx5", 19},
	{"vesk_tx6", 20},      {"vesk_tx7", 21},      {"fec_s2mm_cmd", 22},  {"fec_s2mm_axis", 23},
	{"fec_s2mm_sts", 24},  {"fec_mm2s_cmd", 25},  {"fec_mm2s_axis", 26}, {"fec_mm2s_sts", 27},
	{"dec_s2mm_cmd", 29},  {"dec_s2mm_axis", 30}, {"dec_s2mm_sts", 31},  {"dec_mm2s_cmd", 32},
	{"dec_mm2s_axis", 33}, {"dec_mm2s_sts", 34},  {"dec_rx", 35},	     {"dec_tx", 36},
	{"rbf_rx", 37},	       {"rbf_tx1", 38},	      {"rbf_tx2", 39},	     {"rbf_tx3", 40},
	{"rbf_tx4", 41},       {"rbf_tx5", 42},	      {"rbf_tx6", 43},
};

// Builds numbered keys, e.g. key("xg", 2, "_rx_packets") gives "xg2_rx_packets" and key("ch", 0,
// "") gives "ch0".
std::string key(const char *prefix, size_t n, const char *suffix) { return prefix + std::to_string(n) + suffix; }

json link_cell(bool v) { return json{{"link", v}}; }

// An empty cage becomes JSON null; a present module is converted by the to_json overload below.
json sfp_or_null(bool present, const sfp_eth_i2c_info_t &info) { return present ? json(info) : json(nullptr); }

// The identity strings as published: printable ASCII, whatever the module
// holds.
std::string summary(const sfp_eth_i2c_info_t &m)
{
	// Formats receive power, transmit power and temperature to one decimal each, e.g. 0.52, 0.61
	// and 41.3 give "RP:0.5 TP:0.6 °C:41.3".
	char buf[128];
	snprintf(buf, sizeof(buf), "RP:%.1f TP:%.1f °C:%.1f", m.rx_power, m.tx_power, m.temp);
	return buf;
}

// Three cells per SFP slot: manufacturer blank for an empty cage, readings blank unless the module
// is present and has diagnostics, and the lane's link state.
void slot_cells(json &w, const std::string &prefix, bool present, const sfp_eth_i2c_info_t &m, bool lane)
{
	w[prefix + "_mfg"] = text_cell(present ? sfp_clean_str(m.mfg) : "");
	w[prefix + "_info"] = text_cell(present && m.has_diag ? summary(m) : "");
	w[prefix + "_link"] = link_cell(lane);
}

// kFecDecNames and d.fec_dec are walked by the same index; entries of other units are skipped, and
// error counters go into a nested "errors" object, which is present even when empty.
json fec_dec_object(const zerin_hub04_dev_info &d, const char *unit)
{
	json o = json::object(), errors = json::object();
	for (unsigned n = 0; n < kFecDecCounters; n++) {
		const fec_dec_counter &c = kFecDecNames[n];
		if (strcmp(c.unit, unit))
			continue;
		(c.error ? errors : o)[c.name] = d.fec_dec[n];
	}
	o["errors"] = errors;
	return o;
}

// Returns the first entry matching both unit and name; 0 when none does, the same as a counter
// that reads 0.
uint32_t fec_dec_value(const zerin_hub04_dev_info &d, const char *unit, const char *name)
{
	for (unsigned n = 0; n < kFecDecCounters; n++)
		if (!strcmp(kFecDecNames[n].unit, unit) && !strcmp(kFecDecNames[n].name, name))
			return d.fec_dec[n];
	return 0;
}

} // namespace

void to_json(json &j, const sfp_eth_i2c_info_t &m)
{
	// Identity strings are cleaned with sfp_clean_str as on the console; the flag words go out as
	// stored.
	j = json{
		{"mfg", sfp_clean_str(m.mfg)},
		{"pn", sfp_clean_str(m.pn)},
		{"rev", sfp_clean_str(m.rev)},
		{"sn", sfp_clean_str(m.sn)},
		{"has_diag", m.has_diag},
		{"temp", m.temp},
		{"vcc", m.vcc},
		{"tx_bias", m.tx_bias},
		{"tx_power", m.tx_power},
		{"rx_power", m.rx_power},
		{"alarm", m.alarm},
		{"warn", m.warn},
		{"stat", m.stat},
	};
}

void to_json(json &j, const zerin_hub04_dev_info &d)
{
	j = json::object();
	j["global"] = json{
		{"ps_temp", d.ps_temp},
		{"pl_temp", d.pl_temp},
		{"hub_temperature", d.hub_temperature},
		{"hub_env_humidity", d.hub_env_humidity},
		{"sys_clock_rate", d.sys_clock_rate},
		{"xg_ref_clock_rate", d.xg_ref_clock_rate},
		{"ch_ref_clock_rate", d.ch_ref_clock_rate},
		{"clay_ref_clock_rate", d.clay_ref_clock_rate},
		{"sys_frame_time", (int)d.sys_frame_time},
		{"hub_hw_rev", d.hub_hw_rev},
		{"ping_count", d.ping_count},
		{"clock_locked", d.clock_locked},
	};
	j["fec"] = fec_dec_object(d, "fec");
	j["dec"] = fec_dec_object(d, "dec");

	json router = json::object();
	for (size_t i = 0; i < d.num_xg; i++) {
		router[key("xg", i, "_rx_packets")] = d.xg_rx_packets[i];
		router[key("xg", i, "_tx_packets")] = d.xg_tx_packets[i];
	}
	for (size_t c = 0; c < d.num_ch; c++) {
		router[key("ch", c, "_rx_packets")] = d.ch_rx_packets[c];
		router[key("ch", c, "_tx_packets")] = d.ch_tx_packets[c];
	}
	// The rbf counters reuse adder_in_packets, so rbfK_tx_packets here equals chK_in_packets in
	// the adder object.
	for (size_t k = 0; k < d.adder_in_packets.size(); k++)
		router[key("rbf", k, "_tx_packets")] = d.adder_in_packets[k];
	router["fec_tx_packets"] = fec_dec_value(d, "fec", "tx_packets");
	router["fec_rx_packets"] = fec_dec_value(d, "fec", "rx_packets");
	router["dec_tx_packets"] = fec_dec_value(d, "dec", "tx_packets");
	router["dec_rx_packets"] = fec_dec_value(d, "dec", "rx_packets");
	router["cpu_tx_packets"] = d.cpu_tx_packets;
	router["cpu_rx_packets"] = d.cpu_rx_packets;
	j["router"] = router;

	json adder = json::object(), adder_errors = json::object();
	adder["out_packets"] = fec_dec_value(d, "dec", "adder_packets");
	// The three adder error arrays are indexed up to the size of adder_in_packets, so each must
	// hold at least that many entries.
	for (size_t k = 0; k < d.adder_in_packets.size(); k++) {
		adder[key("ch", k, "_in_packets")] = d.adder_in_packets[k];
		adder_errors[key("ch", k, "_unready_count")] = d.adder_unready_count[k];
		adder_errors[key("ch", k, "_throttle_count")] = d.adder_throttle_count[k];
		adder_errors[key("ch", k, "_discard_count")] = d.adder_discard_count[k];
	}
	adder["errors"] = adder_errors;
	j["adder"] = adder;

	json links = json::object();
	for (size_t i = 0; i < d.num_xg; i++)
		links[key("xg", i, "")] = json{
			{"errors",
			 {{"rx_crc_errors", d.xg_rx_crc_errors[i]},
			  {"rx_soft_errors", d.xg_rx_soft_errors[i]},
			  {"rx_overflows", d.xg_rx_overflows[i]}}},
			{"clock_rate", d.xg_clock_rate[i]},
			{"link_active", (bool)d.xg_link_active[i]},
			{"link_events", d.xg_link_events[i]},
			{"sfp", sfp_or_null(d.xg_sfp_present[i], d.xg_sfp_info[i])},
		};
	// Chain c owns SFP slots 2c and 2c+1, e.g. ch3 reports slots 6 and 7 as sfp0 and sfp1.
	for (size_t c = 0; c < d.num_ch; c++)
		links[key("ch", c, "")] = json{
			{"errors",
			 {{"rx_crc_errors", d.ch_rx_crc_errors[c]},
			  {"rx_soft_errors", d.ch_rx_soft_errors[c]},
			  {"rx_hard_errors", d.ch_rx_hard_errors[c]},
			  {"rx_overflows", d.ch_rx_overflows[c]}}},
			{"clock_rate", d.ch_clock_rate[c]},
			{"link_active", (bool)d.ch_link_active[c]},
			{"link_events", d.ch_link_events[c]},
			{"gt_locked", (bool)d.ch_gt_locked[c]},
			{"sfp0", sfp_or_null(d.ch_sfp_present[2 * c], d.ch_sfp_info[2 * c])},
			{"sfp1", sfp_or_null(d.ch_sfp_present[2 * c + 1], d.ch_sfp_info[2 * c + 1])},
		};
	j["links"] = links;

	json deadlock = json::object();
	// One bool per named bit, e.g. dec_s2mm_cmd is (deadlock >> 29) & 1; bits without a name are
	// dropped.
	for (const auto &b : kDeadlockBits)
		deadlock[b.name] = (bool)((d.deadlock >> b.bit) & 1);
	j["deadlock"] = deadlock;

	// Null, an empty object or an empty array all publish as null; any other config, a scalar
	// included, is copied as it is.
	bool empty = d.config.is_null() || ((d.config.is_object() || d.config.is_array()) && d.config.empty());
	j["config"] = empty ? json(nullptr) : d.config;
}

// Cells carry at most 1023 characters; the formatting overloads below fill a 1024-byte buffer,
// which snprintf also cuts at 1023 characters.
json text_cell(const std::string &text) { return json{{"text", text.substr(0, 1023)}}; }

json text_cell(const char *fmt, uint32_t v)
{
	char buf[1024];
	snprintf(buf, sizeof(buf), fmt, v);
	return text_cell(std::string(buf));
}

json text_cell(const char *fmt, uint64_t v)
{
	char buf[1024];
	snprintf(buf, sizeof(buf), fmt, (unsigned long)v);
	return text_cell(std::string(buf));
}

json text_cell(const char *fmt, double v)
{
	char buf[1024];
	snprintf(buf, sizeof(buf), fmt, v);
	return text_cell(std::string(buf));
}

json text_cell(const char *fmt, const char *s)
{
	char buf[1024];
	snprintf(buf, sizeof(buf), fmt, s);
	return text_cell(std::string(buf));
}

// Thresholds are strict: 2500000 gives "2.50 Mp/s", exactly 1000000 gives "1000.00 kp/s", 1500
// gives "1.50 kp/s" and 999.9 gives "999.9 p/s".
std::string packet_rate_text(double r)
{
	char buf[64];
	if (r > 1000000)
		snprintf(buf, sizeof(buf), "%.2f Mp/s", r / 1e6);
	else if (r > 1000.0)
		snprintf(buf, sizeof(buf), "%.2f kp/s", r / 1000);
	else
		snprintf(buf, sizeof(buf), "%.1f p/s", r);
	return buf;
}

// The top bit marks a dirty build and is left out of the hex, e.g. 0x8000abcd gives
// "0000abcd-dirty" and 0x1234 gives "00001234".
std::string version_text(uint32_t v)
{
	char buf[32];
	if (v & 0x80000000u)
		snprintf(buf, sizeof(buf), "%08x-dirty", v & 0x7fffffffu);
	else
		snprintf(buf, sizeof(buf), "%08x", v);
	return buf;
}

// Checks run in a fixed order and the first match wins: no valid reading is 4 COMM/FUSE; a status
// byte that, ignoring GPIO_IN and BOARD_PRESENT, is exactly FET_ON is 0 OK; a FET short or a
// source above 40 V is 3 SHORT; then the FET-on faults; then 2 WARM for any positive source
// voltage; then UNK when power-bad is clear and OFF when it is set.
hot_swap_state hot_swap_status(const t_hiv_info &h)
{
	const uint8_t s = h.chip.registers[LTC4260_STATUS];
	const double v = h.chip.source_voltage, p = h.chip.power;
	if (!h.valid)
		return {4, "COMM/FUSE"};
	if ((s & ~(LTC4260_STATUS_GPIO_IN | LTC4260_STATUS_BOARD_PRESENT)) == LTC4260_STATUS_FET_ON)
		return {0, "OK"};
	if (s & LTC4260_STATUS_FET_SHORT)
		return {3, "SHORT"};
	if (v > 40.0)
		return {3, "SHORT"};

	// The FET-on faults come before WARM: with the supply present (V > 0)
	// an overcurrent would otherwise only ever show as WARM.
	hot_swap_state fet = {nullptr, ""};
	// Later faults replace or extend the text: OC replaces "240W!", while UV and OV append, e.g.
	// FET on with OC and UV gives 2 "OC UV", and 250 W with OV gives 2 "240W! OV".
	if (s & LTC4260_STATUS_FET_ON) {
		if (p > 240.0)
			fet = {2, "240W!"};
		if (s & LTC4260_STATUS_OVERCURRENT)
			fet = {2, "OC"};
		if (s & LTC4260_STATUS_UNDERVOLTAGE)
			fet = {2, fet.text + " UV"};
		if (s & LTC4260_STATUS_OVERVOLTAGE)
			fet = {2, fet.text + " OV"};
		if (!fet.state.is_null())
			return fet;
	}
	if (v > 0.0)
		return {2, "WARM"};
	// FET on with no fault and no positive source voltage: fet still holds its null state and
	// empty text, and that is what is returned.
	if (s & LTC4260_STATUS_FET_ON)
		return fet;
	if (!(s & LTC4260_STATUS_POWER_BAD))
		return {4, "UNK"};
	return {1, "OFF"};
}

json web_status(const zerin_hub04_dev_info &d, uint16_t hw_stat, const signal_cells &signals)
{
	json w = json::object();
	for (size_t i = 0; i < d.num_xg; i++) {
		std::string p = key("xg", i, "");
		w[p + "_link"] = link_cell(d.xg_link_active[i]);
		const sfp_eth_i2c_info_t &m = d.xg_sfp_info[i];
		w[p + "_mfg"] = text_cell(d.xg_sfp_present[i] ? sfp_clean_str(m.mfg) : "");
		w[p + "_info"] = text_cell(d.xg_sfp_present[i] && m.has_diag ? summary(m) : "");
		w[p + "_clock_rate"] = text_cell("%.2f MHz", d.xg_clock_rate[i] / 1e6);
		w[p + "_rx_errors"] = text_cell("%u", d.xg_rx_soft_errors[i]);
		w[p + "_crc_errors"] = text_cell("%u", d.xg_rx_crc_errors[i]);
		w[p + "_overflows"] = text_cell("%u", d.xg_rx_overflows[i]);
		w[p + "_evt_count"] = text_cell("%u", d.xg_link_events[i]);
		w[p + "_rx_packets"] = text_cell("%u pkts", d.xg_rx_packets[i]);
		w[p + "_tx_packets"] = text_cell("%u pkts", d.xg_tx_packets[i]);
		w[p + "_rx_pkt_rate"] = text_cell(packet_rate_text(d.xg_rx_pkt_rate[i]));
		w[p + "_tx_pkt_rate"] = text_cell(packet_rate_text(d.xg_tx_pkt_rate[i]));
	}
	for (size_t c = 0; c < d.num_ch; c++) {
		for (size_t s = 2 * c; s < 2 * c + 2; s++) {
			// For chain 6 the loop covers slots 12 and 13, and the extra call writes them again as
			// xg2 and xg3 (s - 10). Because this runs after the 10G loop, it replaces the _mfg,
			// _info and _link cells that loop wrote for xg2 and xg3, so those show the chain
			// slot's module and lane state.
			slot_cells(w, key("ch", s, ""), d.ch_sfp_present[s], d.ch_sfp_info[s], d.ch_lane_up[s]);
			// The seventh chain's slots are the cages of XG2 and XG3.
			if (c == 6)
				slot_cells(w, key("xg", s - 10, ""), d.ch_sfp_present[s], d.ch_sfp_info[s],
					   d.ch_lane_up[s]);
		}
		std::string p = key("ch", c, "");
		w[key("aurora", c, "_link")] = link_cell(d.ch_link_active[c]);
		w[p + "_clock_rate"] = text_cell("%.2f MHz", d.ch_clock_rate[c] / 1e6);
		w[p + "_gt_locked"] = text_cell(d.ch_gt_locked[c] ? "Lock" : "Unlk");
		w[p + "_evt_count"] = text_cell("%u", d.ch_link_events[c]);
		w[p + "_rx_packets"] = text_cell("%u pkts", d.ch_rx_packets[c]);
		w[p + "_tx_packets"] = text_cell("%u pkts", d.ch_tx_packets[c]);
		w[p + "_rx_err_count"] = text_cell("%u", d.ch_rx_err_total[c]);
		w[p + "_rx_soft_err_count"] = text_cell("%u", d.ch_rx_soft_errors[c]);
		w[p + "_rx_hard_err_count"] = text_cell("%u", d.ch_rx_hard_errors[c]);
		w[p + "_rx_crc_err_count"] = text_cell("%u", d.ch_rx_crc_errors[c]);
		w[p + "_rx_overflows"] = text_cell("%u", d.ch_rx_overflows[c]);
		w[p + "_rx_pkt_rate"] = text_cell(packet_rate_text(d.ch_rx_pkt_rate[c]));
		w[p + "_tx_pkt_rate"] = text_cell(packet_rate_text(d.ch_tx_pkt_rate[c]));
	}

	w["ps_temp"] = text_cell("%.1f C", d.ps_temp);
	w["pl_temp"] = text_cell("%.1f C", d.pl_temp);
	w["sys_clock_rate"] = text_cell("%.2f MHz", d.sys_clock_rate / 1e6);
	w["xg_ref_clock_rate"] = text_cell("%.2f MHz", d.xg_ref_clock_rate / 1e6);
	w["ch_ref_clock_rate"] = text_cell("%.2f MHz", d.ch_ref_clock_rate / 1e6);
	w["clay_ref_clock_rate"] = text_cell("%.2f MHz", d.clay_ref_clock_rate / 1e6);
	for (const t_pwr_info &r : d.pwr_info) {
		w[r.name + "_volts"] = text_cell("%.2f V", r.volts);
		w[r.name + "_mamps"] = text_cell("%.2f mA", r.current);
		w[r.name + "_watts"] = text_cell("%.2f W", r.watts);
	}
	// Hot-swap cells appear only when the HW_STAT_ATX bit is clear; which controllers are listed
	// follows the HW_STAT_HW_REV field of hw_stat.
	if (!(hw_stat & HW_STAT_ATX)) {
		for (const t_hiv_info &h : d.hiv_list(field_get(HW_STAT_HW_REV, hw_stat))) {
			hot_swap_state st = hot_swap_status(h);
			w[h.name + "_status"] = json{{"stat", st.state}};
			w[h.name + "_fault"] = text_cell(st.text);
			// A controller without a valid reading shows dashes in place of each number.
			w[h.name + "_volts"] =
				h.valid ? text_cell("%2.2f V", h.chip.source_voltage) : text_cell("-.-- V");
			w[h.name + "_amps"] = h.valid ? text_cell("%2.2f A", h.chip.current) : text_cell("-.-- A");
			w[h.name + "_watts"] = h.valid ? text_cell("%2.2f W", h.chip.power) : text_cell("-.-- W");
			w[h.name + "_maxw"] = h.valid ? text_cell("%2.2f W", h.chip.peak_power) : text_cell("-.-- W");
		}
	}
	w["hub_temperature"] = text_cell("%.1f", d.hub_temperature);
	w["hub_hw_rev"] = text_cell(d.hub_hw_rev);
	w["hub_humidity"] = text_cell("%.1f", d.hub_env_humidity);

	// Signal cells are added after the cells above, so one with the same key replaces them; the
	// cells after this loop in turn replace a signal with one of their keys.
	for (const auto &s : signals)
		w[s.first] = s.second;

	w["clkLock"] = json{{"lock", d.clock_locked}};
	w["hub_power"] = text_cell("%.2fW", d.hub_power);
	// ATX wins when both mode flags are set; neither set gives UNK.
	w["power_mode"] = text_cell(d.mode_atx ? "ATX" : d.mode_48v ? "48V" : "UNK");
	w["cpld_state"] = text_cell("%02X", (uint32_t)d.cpld_state);
	w["cpld_count"] = text_cell("%02X", (uint32_t)d.cpld_count);
	w["cpld_version"] = text_cell(version_text(d.cpld_version));
	w["fpga_version"] = text_cell(version_text(d.fpga_version));
	return w;
}

// Indented by four spaces; non-ASCII text such as the degree sign of the info cells is written as
// UTF-8, not escaped.
std::string document_text(const json &doc)
{
	// Bytes that are not UTF-8 would make the library refuse the whole
	// document; they become U+FFFD instead.
	return doc.dump(4, ' ', false, json::error_handler_t::replace);
}

int DocumentWriter::write(const char *platform_path, const json &doc)
{
	std::string path = hal_path(platform_path);
	// The temporary file is hidden in the same directory, e.g. /a/b/s.json becomes
	// /a/b/.s.json.XXXXXX, so the rename stays on one file system; with no slash at all, rfind's
	// npos + 1 is 0 and the name becomes ".s.json.XXXXXX" in the current directory.
	std::string tmp = path.substr(0, path.rfind('/') + 1) + "." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
	std::string text = document_text(doc);
	int err = 0;
	{
		unique_fd fd(mkstemp(&tmp[0]));
		if (!fd) {
			err = errno;
		} else {
			// mkstemp creates the file readable by its owner only; 0644 lets other readers open
			// the published document.
			fchmod(fd.get(), 0644);
			const char *p = text.data();
			size_t left = text.size();
			// Partial writes continue from where they stopped, EINTR retries, and a write that
			// returns 0 counts as EIO so the loop cannot spin.
			while (left && !err) {
				ssize_t n = ::write(fd.get(), p, left);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					err = n < 0 ? errno : EIO;
				else
					p += n, left -= (size_t)n;
			}
			// The rename replaces the document only after every byte is written, so readers see
			// either the old file or the new one; on any error the temporary file is removed.
			if (!err && rename(tmp.c_str(), path.c_str()) < 0)
				err = errno;
			if (err)
				unlink(tmp.c_str());
		}
	}
	// operator[] starts each path at false, so the first failure for a path warns, repeats stay
	// silent, and the first success after a failure logs once; the return is 0 or the negated
	// errno.
	bool &failing = failing_[platform_path];
	if (err && !failing)
		con_warn("cannot write %s: %s", platform_path, strerror(err));
	else if (!err && failing)
		con_info("writing %s again", platform_path);
	failing = err != 0;
	return -err;
}
