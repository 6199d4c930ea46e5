// The two status documents built from snapshots set by hand: no hardware.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "common/regs/cpld.h"
#include "hub_04/fabricmon/status_json.h"

namespace {

using nlohmann::json;

// Returns "<missing>" for an absent key, so a missing cell fails the comparison instead of looking
// like an empty text.
std::string text(const json &w, const std::string &key)
{
	if (!w.contains(key))
		return "<missing>";
	return w[key]["text"].get<std::string>();
}

// Every module gets the same diagnostics and alarm byte. Only the vendor name and has_diag vary
// between callers.
sfp_eth_i2c_info_t module(const char *mfg, bool diag)
{
	sfp_eth_i2c_info_t m = {};
	snprintf(m.mfg, sizeof(m.mfg), "%s", mfg);
	snprintf(m.pn, sizeof(m.pn), "SFP-10G-SR");
	m.has_diag = diag;
	m.temp = 31.25;
	m.rx_power = 0.5;
	m.tx_power = 0.61;
	m.alarm = 0x40;
	return m;
}

// Used wherever 48 V mode on revision B is wanted. HW_STAT_HI_VOLTAGE alone selects revision A, as
// HotSwapCellsByModeAndRevision relies on.
constexpr uint16_t kHwStat48vRevB = HW_STAT_HI_VOLTAGE | 0x1000;

TEST(StatusText, PacketRatesAndVersions)
{
	const struct {
		double rate;
		const char *want;
	} rates[] = {
		{0, "0.0 p/s"},		{1000, "1000.0 p/s"}, {1000.5, "1.00 kp/s"}, {1000000, "1000.00 kp/s"},
		{1500000, "1.50 Mp/s"},
	};
	// Rates up to 1000 print in p/s with one decimal, and 1000.5 already switches to kp/s. The
	// kp/s range runs up to 1000000, printed as "1000.00 kp/s", and larger rates go to Mp/s.
	for (const auto &r : rates)
		EXPECT_EQ(r.want, packet_rate_text(r.rate)) << r.rate;
	// With the top bit set, the remaining bits print as eight hex digits with "-dirty". Without
	// it, the word prints as eight hex digits.
	EXPECT_EQ("00000012-dirty", version_text(0x80000012));
	EXPECT_EQ("20201031", version_text(0x20201031));
}

TEST(StatusText, TextCellsStopAt1023Characters)
{
	std::string long_text(2000, 'x');
	// The same limit holds whether the text is passed whole or through a format.
	EXPECT_EQ(1023u, text_cell(long_text)["text"].get<std::string>().size());
	EXPECT_EQ(1023u, text_cell("%s", long_text.c_str())["text"].get<std::string>().size());
}

// Each rule of the hot-swap state, first match wins; the FET-on faults
// are seen even while the supply is present.
TEST(StatusText, HotSwapStates)
{
	const uint8_t ON = LTC4260_STATUS_FET_ON, PB = LTC4260_STATUS_POWER_BAD;
	const struct {
		bool valid;
		uint8_t status;
		double volts, watts;
		// A null state marks the case where no rule gives the supply a state, and its text is
		// empty.
		json state;
		const char *text;
	} cases[] = {
		{false, ON, 12, 10, 4, "COMM/FUSE"},
		{true, ON | LTC4260_STATUS_GPIO_IN | LTC4260_STATUS_BOARD_PRESENT, 12, 10, 0, "OK"},
		{true, ON | PB | LTC4260_STATUS_FET_SHORT, 12, 10, 3, "SHORT"},
		{true, ON | PB, 41, 10, 3, "SHORT"},
		{true, ON | PB, 12, 10, 2, "WARM"},
		{true, PB, 5, 0, 2, "WARM"},
		{true, ON | LTC4260_STATUS_OVERCURRENT, 12, 300, 2, "OC"},
		{true, ON | PB, 12, 250, 2, "240W!"},
		{true, ON | LTC4260_STATUS_UNDERVOLTAGE | LTC4260_STATUS_OVERVOLTAGE, 0, 0, 2, " UV OV"},
		{true, ON | LTC4260_STATUS_OVERCURRENT | LTC4260_STATUS_UNDERVOLTAGE, 0, 0, 2, "OC UV"},
		{true, ON | PB, 0, 0, nullptr, ""},
		{true, 0, 0, 0, 4, "UNK"},
		{true, PB, 0, 0, 1, "OFF"},
	};
	for (const auto &c : cases) {
		// Zeroed, so only validity, the status register, voltage and power differ between cases.
		t_hiv_info h = {};
		h.valid = c.valid;
		h.chip.registers[LTC4260_STATUS] = c.status;
		h.chip.source_voltage = c.volts;
		h.chip.power = c.watts;
		hot_swap_state st = hot_swap_status(h);
		EXPECT_EQ(c.state, st.state) << c.text;
		EXPECT_EQ(c.text, st.text);
	}
}

TEST(StatusDocuments, ModulesAbsentPresentAndWithoutDiagnostics)
{
	zerin_hub04_dev_info d(4, 6);
	d.xg_sfp_present[1] = true;
	d.xg_sfp_info[1] = module("ACME", true);
	d.xg_sfp_present[2] = true;
	d.xg_sfp_info[2] = module("PLAIN", false);
	// A module that is gone keeps its last record, which is not shown.
	d.xg_sfp_info[3] = module("GONE", true);

	// A link's sfp entry is null whenever its present flag is false, even if a record is stored,
	// as for xg3.
	json s = d;
	EXPECT_TRUE(s["links"]["xg0"]["sfp"].is_null());
	EXPECT_TRUE(s["links"]["xg3"]["sfp"].is_null());
	const json &m = s["links"]["xg1"]["sfp"];
	// The serialised module record has 13 fields.
	EXPECT_EQ(13u, m.size());
	EXPECT_EQ("ACME", m["mfg"]);
	EXPECT_EQ(0x40, m["alarm"]);
	EXPECT_EQ(false, s["links"]["xg2"]["sfp"]["has_diag"]);

	json w = web_status(d, kHwStat48vRevB, {});
	EXPECT_EQ("", text(w, "xg0_mfg"));
	EXPECT_EQ("", text(w, "xg3_info"));
	EXPECT_EQ("ACME", text(w, "xg1_mfg"));
	// The info line has one decimal for each value, so 0.61 shows as 0.6. It is empty for a module
	// without diagnostics.
	EXPECT_EQ("RP:0.5 TP:0.6 °C:31.2", text(w, "xg1_info"));
	EXPECT_EQ("PLAIN", text(w, "xg2_mfg"));
	EXPECT_EQ("", text(w, "xg2_info"));
}

TEST(StatusDocuments, SeventhChainStandsInForXg2AndXg3)
{
	// With seven chains, chain 6 slot 1 (slot 2·6+1 = 13) stands in for XG3. XG2's module and link
	// cells are blanked, with link false even though xg_link_active[2] is set.
	zerin_hub04_dev_info d(4, 7);
	d.xg_sfp_present[2] = true;
	d.xg_sfp_info[2] = module("PORT", true);
	d.xg_link_active[2] = true;
	d.ch_sfp_present[13] = true;
	d.ch_sfp_info[13] = module("SLOT13", true);
	d.ch_lane_up[13] = true;

	json w = web_status(d, kHwStat48vRevB, {});
	EXPECT_EQ("", text(w, "xg2_mfg"));
	EXPECT_EQ(json({{"link", false}}), w["xg2_link"]);
	EXPECT_EQ("SLOT13", text(w, "xg3_mfg"));
	EXPECT_EQ("SLOT13", text(w, "ch13_mfg"));
	EXPECT_EQ(json({{"link", true}}), w["xg3_link"]);
	// Port cells the chain does not stand in for stay the port's.
	EXPECT_EQ("0 pkts", text(w, "xg2_rx_packets"));
}

TEST(StatusDocuments, HotSwapCellsByModeAndRevision)
{
	zerin_hub04_dev_info d(4, 6);
	d.hiv_info_a[0].valid = true;
	d.hiv_info_a[0].chip.source_voltage = 12.25;
	d.hiv_info_b[0].valid = false;

	// Revision A reads hiv_info_a. Revision B reads hiv_info_b, whose invalid entry shows "-.-- V"
	// and state 4. ATX mode emits none of these supply cells.
	json rev_a = web_status(d, HW_STAT_HI_VOLTAGE, {});
	EXPECT_EQ("12.25 V", text(rev_a, "MAIN_volts"));
	json rev_b = web_status(d, kHwStat48vRevB, {});
	EXPECT_EQ("-.-- V", text(rev_b, "MAIN_volts"));
	EXPECT_EQ(json({{"stat", 4}}), rev_b["MAIN_status"]);

	json atx = web_status(d, HW_STAT_ATX, {});
	for (const char *n : {"MAIN", "CH1", "CH6"})
		for (const char *suffix : {"_status", "_fault", "_volts", "_amps", "_watts", "_maxw"})
			EXPECT_FALSE(atx.contains(std::string(n) + suffix)) << n << suffix;
	EXPECT_TRUE(rev_b.contains("CH6_maxw"));
}

TEST(StatusDocuments, BoardCellsAndSignals)
{
	zerin_hub04_dev_info d(4, 6);
	d.fpga_version = 0x80000012;
	d.cpld_version = 0x300;
	d.cpld_state = 0x1a;
	d.cpld_count = 2;
	d.mode_48v = true;
	d.hub_power = 42.5;
	d.pwr_info[0].volts = 1.8;
	// The "hub_power" signal collides with the board's own cell, to show which of the two wins.
	signal_cells sig = {{"pwr_ctrl_ch_1_fail_cnt", text_cell("%u", 1u)}, {"hub_power", text_cell("spoof")}};

	json w = web_status(d, kHwStat48vRevB, sig);
	// Versions print as eight hex digits, the CPLD state as two upper-case hex digits and the
	// count as two digits.
	EXPECT_EQ("00000012-dirty", text(w, "fpga_version"));
	EXPECT_EQ("00000300", text(w, "cpld_version"));
	EXPECT_EQ("1A", text(w, "cpld_state"));
	EXPECT_EQ("02", text(w, "cpld_count"));
	EXPECT_EQ("48V", text(w, "power_mode"));
	EXPECT_EQ("1.80 V", text(w, "SOM_1P8_volts"));
	EXPECT_EQ("1", text(w, "pwr_ctrl_ch_1_fail_cnt"));
	// The CPLD cells come after the signals.
	EXPECT_EQ("42.50W", text(w, "hub_power"));
}

TEST(StatusDocuments, ConfigNullWhenEmptyAndDeadlockBits)
{
	zerin_hub04_dev_info d(4, 6);
	// Null, an empty object and an array all serialise as a null config.
	for (json cfg : {json(nullptr), json::object(), json::array()}) {
		d.config = cfg;
		EXPECT_TRUE(json(d)["config"].is_null()) << cfg;
	}
	d.config = {{"serial", "0042"}};
	EXPECT_EQ("0042", json(d)["config"]["serial"]);

	// The deadlock object has one boolean per named bit, 43 in all, whichever bits are set.
	d.deadlock = 1ull << 28 | 1ull << 43 | 1ull << 0;
	json dl = json(d)["deadlock"];
	EXPECT_EQ(43u, dl.size());
	EXPECT_EQ(true, dl["net_mm2s"]);
	EXPECT_EQ(true, dl["rbf_tx6"]);
	EXPECT_EQ(false, dl["fec_mm2s_sts"]);
}

// Whatever bytes a module holds, the documents stay valid UTF-8 JSON.
TEST(StatusDocuments, ModuleBytesNeverBreakTheDocuments)
{
	zerin_hub04_dev_info d(4, 6);
	d.xg_sfp_present[0] = true;
	// Bytes that are not valid UTF-8 become '?' each, while valid UTF-8 such as the config label
	// passes through unchanged.
	d.xg_sfp_info[0] = module("\xff\xfe\x80vendor", true);
	d.config = {{"label", "caf\xc3\xa9"}};
	std::string status = document_text(json(d));
	std::string web = document_text(web_status(d, kHwStat48vRevB, {}));
	EXPECT_EQ("???vendor", json::parse(status)["links"]["xg0"]["sfp"]["mfg"]);
	EXPECT_EQ("???vendor", json::parse(web)["xg0_mfg"]["text"]);
	// UTF-8 is written as it is, and the text ends at the brace.
	EXPECT_NE(std::string::npos, status.find("caf\xc3\xa9"));
	EXPECT_EQ('}', status.back());
	// The document is indented by four spaces and ends at the closing brace, with no trailing
	// newline.
	EXPECT_EQ("{\n    \"", status.substr(0, 7));
}

} // namespace
