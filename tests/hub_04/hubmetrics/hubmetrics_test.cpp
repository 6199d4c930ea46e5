// hubmetrics' core: documents in, exposition out; the 32-bit wrap, and bad
// documents that leave the last good values in place.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "hub_04/hubmetrics/hubmetrics.h"

namespace {

using nlohmann::json;
const size_t npos = std::string::npos;

// Builds a minimal status document: a few global fields, a single router counter whose raw value
// each test chooses, one link with a null SFP, and a config serial that holds a double quote and a
// backslash so that label escaping can be checked.
json status_with(uint64_t xg0_rx)
{
	json s = {{"global", {{"ps_temp", 40.5}, {"clock_locked", true}, {"hub_hw_rev", "B"}}},
		  {"router", {{"xg0_rx_packets", xg0_rx}}},
		  {"links", {{"xg0", {{"link_active", true}, {"sfp", nullptr}}}}},
		  {"config", {{"serial", "ZH\"4\\"}}}};
	return s;
}

// The value of the one sample that starts with 'series '.
std::string sample(const std::string &text, const std::string &series)
{
	size_t at = text.find("\n" + series + " ");
	if (at == npos)
		return "<none>";
	// Skips the leading newline, the name and the space to reach the value, which runs up to the
	// next newline. For example, "\nfoo 12\n" with series "foo": found at 0, so at = 0 + 3 + 2 =
	// 5, and the value is "12".
	at += series.size() + 2;
	return text.substr(at, text.find('\n', at) - at);
}

const std::string kRx = "zerin_port_packets_total{port=\"0\",direction=\"rx\"}";

TEST(HubMetrics, CounterCarriesOnAcrossTheWrap)
{
	HubMetrics m;
	std::string why;
	uint64_t prev = 0;
	// raw is the 32-bit counter that is fed in; want is the 64-bit total expected after it. A raw
	// value below the previous one adds one wrap of 2^32, and an equal one adds none. For example,
	// 0xfffffff8 then 0x10 gives 4294967296 + 16 = 4294967312.
	struct Step {
		uint64_t raw, want;
	} steps[] = {
		{0xfffffff0u, 0xfffffff0u},
		{0xfffffff8u, 0xfffffff8u},
		{0x10, (1ULL << 32) + 0x10}, // wrapped once
		{0x10, (1ULL << 32) + 0x10}, // no change is no wrap
		{0xfffffff0u, (1ULL << 32) + 0xfffffff0u},
		{0x5, (2ULL << 32) + 0x5},
	};
	for (const Step &s : steps) {
		// Take and render share the same time here. Besides matching want, the rendered total must
		// never fall below the one before it, which prev carries between steps.
		ASSERT_TRUE(m.take(HubMetrics::STATUS, status_with(s.raw).dump(), 100, &why)) << why;
		std::string v = sample(m.render(100), kRx);
		EXPECT_EQ(std::to_string(s.want), v) << std::hex << s.raw;
		EXPECT_GE(std::stoull(v), prev);
		prev = std::stoull(v);
	}
}

TEST(HubMetrics, BadDocumentsKeepTheLastGoodValues)
{
	HubMetrics m;
	std::string why;
	// Pretty-printing with an indent of 4 makes the half-written case below a document cut off in
	// the middle of a multi-line text.
	std::string good = status_with(1234).dump(4);
	ASSERT_TRUE(m.take(HubMetrics::STATUS, good, 1000, &why));
	// Rendered half a second after the take at 1000, so the age reads "0.5".
	std::string before = m.render(1000.5);
	EXPECT_EQ("1234", sample(before, kRx));
	EXPECT_EQ("1", sample(before, "zerin_status_read_ok{document=\"status.json\"}"));
	EXPECT_EQ("0.5", sample(before, "zerin_status_age_seconds{document=\"status.json\"}"));

	struct Case {
		std::string text, why;
	} cases[] = {
		{"", "empty"},
		{good.substr(0, good.size() / 2), "not JSON"}, // half written
		{"<html>not found</html>", "not JSON"},
		{"[1, 2]", "not a status document"},
		{"{\"fec\": {}}", "not a status document"},
		{std::string("{\"global\": \"\xff\"}"), "not JSON"}, // not UTF-8
	};
	// Each bad text is refused with exactly the reason in its case. The counter keeps its last
	// good 1234 while read_ok drops to 0.
	for (const Case &c : cases) {
		EXPECT_FALSE(m.take(HubMetrics::STATUS, c.text, 2000, &why)) << c.text;
		EXPECT_EQ(c.why, why) << c.text;
		std::string after = m.render(1010);
		EXPECT_EQ("1234", sample(after, kRx)) << c.text;
		EXPECT_EQ("0", sample(after, "zerin_status_read_ok{document=\"status.json\"}"));
		// Age counts from the last good take at 1000, not from the refused takes at 2000, so at
		// 1010 it reads "10.0".
		EXPECT_EQ("10.0", sample(after, "zerin_status_age_seconds{document=\"status.json\"}"));
	}
	// Values of the wrong kind are left out, not guessed.
	json odd = status_with(1);
	// A string counter and a null temperature still count as a readable document (read_ok is 1),
	// but they produce no sample. The rx series disappears instead of keeping 1234, and the
	// temperature family is left out entirely.
	odd["router"]["xg0_rx_packets"] = "12";
	odd["global"]["ps_temp"] = nullptr;
	ASSERT_TRUE(m.take(HubMetrics::STATUS, odd.dump(), 3000, &why));
	std::string text = m.render(3000);
	EXPECT_EQ("<none>", sample(text, kRx));
	EXPECT_EQ(npos, text.find("zerin_die_temperature_celsius"));
	EXPECT_EQ("1", sample(text, "zerin_status_read_ok{document=\"status.json\"}"));
}

TEST(HubMetrics, NothingReadYet)
{
	HubMetrics m;
	// With only failures recorded, render emits just the read_ok family, with both documents at 0
	// and no age samples.
	m.failed(HubMetrics::STATUS);
	m.failed(HubMetrics::WEB);
	EXPECT_EQ("# HELP zerin_status_read_ok The document was read and understood in the last pass (1) or not (0).\n"
		  "# TYPE zerin_status_read_ok gauge\n"
		  "zerin_status_read_ok{document=\"status.json\"} 0\n"
		  "zerin_status_read_ok{document=\"web_status.json\"} 0\n",
		  m.render(5));
}

TEST(HubMetrics, DisplayCellsAndLabels)
{
	HubMetrics m;
	std::string why;
	// text cells carry units, or placeholders such as "x.xx V" and "-.-- V" that yield no sample.
	// stat carries the hotswap state, where null yields nothing. A fail_cnt key is split into a
	// group label and a channel label, while member_x and a count of "-1" produce no sample.
	json w = {{"fpga_version", {{"text", "00000012-dirty"}}},
		  {"cpld_version", {{"text", "00000300"}}},
		  {"SOM_1P8_volts", {{"text", "1.80 V"}}},
		  {"SOM_1P8_mamps", {{"text", "950.00 mA"}}},
		  {"SOM_3P3_volts", {{"text", "x.xx V"}}},
		  {"MAIN_volts", {{"text", "-.-- V"}}},
		  {"MAIN_status", {{"stat", 4}}},
		  {"CH1_status", {{"stat", nullptr}}},
		  {"hub_power", {{"text", "27.08W"}}},
		  {"pwr_ctrl_ch_1_fail_cnt", {{"text", "7"}}},
		  {"som_ctrl_12p0_main_fail_cnt", {{"text", "0"}}},
		  {"member_x", {{"text", "5"}}},
		  {"seq_ctrl_host_fail_cnt", {{"text", "-1"}}}};
	ASSERT_TRUE(m.take(HubMetrics::WEB, w.dump(), 10, &why)) << why;
	ASSERT_TRUE(m.take(HubMetrics::STATUS, status_with(1).dump(), 10, &why)) << why;
	std::string t = m.render(10);
	EXPECT_EQ("1.8", sample(t, "zerin_rail_volts{rail=\"SOM_1P8\"}"));
	// "950.00 mA" becomes 0.95 amperes, milliamps divided by 1000.
	EXPECT_EQ("0.95", sample(t, "zerin_rail_amperes{rail=\"SOM_1P8\"}"));
	EXPECT_EQ("<none>", sample(t, "zerin_rail_volts{rail=\"SOM_3P3\"}"));
	EXPECT_EQ("<none>", sample(t, "zerin_hotswap_volts{rail=\"MAIN\"}"));
	EXPECT_EQ("4.0", sample(t, "zerin_hotswap_state{rail=\"MAIN\"}"));
	EXPECT_EQ("<none>", sample(t, "zerin_hotswap_state{rail=\"CH1\"}"));
	EXPECT_EQ("27.08", sample(t, "zerin_power_watts"));
	EXPECT_EQ("7", sample(t, "zerin_cpld_faults_total{group=\"pwr_ctrl\",channel=\"ch_1\"}"));
	EXPECT_EQ("0", sample(t, "zerin_cpld_faults_total{group=\"som_ctrl\",channel=\"12p0_main\"}"));
	EXPECT_EQ(npos, t.find("member_x"));
	EXPECT_EQ(npos, t.find("channel=\"host\""));
	EXPECT_EQ("1.0", sample(t, "zerin_version_info{fpga=\"00000012-dirty\",cpld=\"00000300\"}"));
	// The quote and the backslash in the serial are escaped inside the label value.
	EXPECT_NE(npos, t.find("serial=\"ZH\\\"4\\\\\""));
	EXPECT_NE(npos, t.find("\n# TYPE zerin_cpld_faults_total counter\n"));
}

} // namespace
