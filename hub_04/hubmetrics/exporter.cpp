// The documents as metric families: names with the zerin_ prefix and base
// units, counters as counters (extended over the 32-bit wrap), gauges for
// the rest, one label per port, chain, slot or rail.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hub_04/hubmetrics/hubmetrics.h"

using nlohmann::json;

// Escapes a label value for the text exposition: backslash, double quote and newline become \\, \"
// and \n, and every other byte passes through, so a"b yields a\"b.
std::string prom_escape(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '"')
			out += "\\\"";
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	}
	return out;
}

namespace {

using labels = std::vector<std::pair<std::string, std::string>>;

// Joins the label pairs as name="value" separated by commas, without braces. render adds the
// braces only when this text is not empty, and no labels gives an empty string.
std::string label_text(const labels &l)
{
	std::string out;
	for (const auto &kv : l) {
		if (!out.empty())
			out += ',';
		out += kv.first + "=\"" + prom_escape(kv.second) + "\"";
	}
	return out;
}

// Shortest text that reads back as the same double.
std::string number(double v) { return json(v).dump(); }

// The span of a 32-bit counter, added to a counter's high part at each wrap.
constexpr uint64_t kWrap = 1ULL << 32;

} // namespace

// Families in the order they are first named.
class FamilyBuilder {
public:
	// Samples go into the caller's vector. The HubMetrics pointer gives counter() the wrap state,
	// which outlives each builder.
	FamilyBuilder(std::vector<metric_family> &out, HubMetrics *m) : out_(out), m_(m) {}

	void gauge(const std::string &name, const char *help, const labels &l, double v)
	{
		family(name, "gauge", help).samples.push_back({label_text(l), number(v)});
	}
	// A gauge from a JSON number or bool; left out when it is neither.
	void gauge(const std::string &name, const char *help, const labels &l, const json &v, double scale = 1)
	{
		// Booleans become 1 or 0 and numbers are multiplied by scale, so a humidity of 45 with
		// scale 0.01 gives 0.45. The null that member returns for a missing key adds nothing.
		if (v.is_boolean())
			gauge(name, help, l, v.get<bool>() ? 1.0 : 0.0);
		else if (v.is_number())
			gauge(name, help, l, v.get<double>() * scale);
	}
	// A 32-bit counter of the fabric, extended across its wrap; left out
	// when the value is not an unsigned number.
	void counter(const std::string &name, const char *help, const labels &l, const json &v)
	{
		if (!v.is_number_unsigned())
			return;
		uint64_t raw = v.get<uint64_t>();
		std::string lt = label_text(l);
		// Wrap state is keyed by the family name plus the label text, so each port, chain or error
		// kind keeps its own. The first sighting records the value with a high part of 0.
		auto it = m_->wraps_.find(name + "{" + lt + "}");
		if (it == m_->wraps_.end()) {
			it = m_->wraps_.emplace(name + "{" + lt + "}", HubMetrics::wrap_state{raw, 0}).first;
		} else {
			// Read every second, a 32-bit counter wraps at most once in
			// between: a smaller value is a wrap, not a restart.
			if (raw < it->second.last)
				it->second.high += raw < kWrap && it->second.last < kWrap ? kWrap : 0;
			it->second.last = raw;
		}
		// The value reported is the high part plus raw. With last 4294967290 and then raw 5, high
		// grows by 4294967296 and 4294967301 is reported. When either value is already 2^32 or
		// more, no wrap is added and the counter simply drops.
		family(name, "counter", help).samples.push_back({lt, std::to_string(it->second.high + raw)});
	}
	// A count that never wraps (the watchdog's fault counts).
	void plain_counter(const std::string &name, const char *help, const labels &l, uint64_t v)
	{
		family(name, "counter", help).samples.push_back({label_text(l), std::to_string(v)});
	}

private:
	// Finds a family by name with a linear scan, or appends a new one. The type and help of the
	// first call stay, and later samples of the same name join it, so families keep their
	// first-named order.
	metric_family &family(const std::string &name, const char *type, const char *help)
	{
		for (auto &f : out_)
			if (f.name == name)
				return f;
		out_.push_back({name, type, help, {}});
		return out_.back();
	}
	std::vector<metric_family> &out_;
	HubMetrics *m_;
};

namespace {

// A missing key or a parent that is not an object yields one shared null. Chains such as
// member(member(w, a), b) therefore never throw, and the gauge and counter calls then skip the
// value.
const json &member(const json &j, const std::string &key)
{
	static const json none;
	if (!j.is_object())
		return none;
	auto it = j.find(key);
	return it == j.end() ? none : *it;
}

// Anything that is not a string becomes an empty label value.
std::string text_of(const json &v) { return v.is_string() ? v.get<std::string>() : ""; }

// A module in a cage: its identity, and its diagnostics when it has them.
// 10G ports and chain slots are families of their own, each with its
// own labels ("port", or "chain" and "slot").
void sfp_metrics(FamilyBuilder &b, const char *kind, const labels &where, const json &sfp)
{
	std::string p = std::string("zerin_") + kind + "_sfp_";
	// present is emitted for every cage, 0 when the document has no object there. Every other SFP
	// family appears only for a module that is in the cage.
	b.gauge(p + "present", "An SFP module is in the cage (1) or not (0).", where, sfp.is_object() ? 1.0 : 0.0);
	if (!sfp.is_object())
		return;
	labels id = where;
	// The identity gauge carries the location labels plus four text labels; a missing text field
	// gives an empty value.
	id.insert(id.end(), {{"vendor", text_of(member(sfp, "mfg"))},
			     {"part", text_of(member(sfp, "pn"))},
			     {"revision", text_of(member(sfp, "rev"))},
			     {"serial", text_of(member(sfp, "sn"))}});
	b.gauge(p + "info", "The SFP module's identity, always 1.", id, 1.0);
	// Diagnostics are exported only when has_diag is the boolean true; a missing or non-boolean
	// has_diag counts as none.
	if (!member(sfp, "has_diag").is_boolean() || !member(sfp, "has_diag").get<bool>())
		return;
	b.gauge(p + "temperature_celsius", "SFP module temperature.", where, member(sfp, "temp"));
	b.gauge(p + "supply_volts", "SFP module supply voltage.", where, member(sfp, "vcc"));
	b.gauge(p + "tx_bias_amperes", "SFP transmitter bias current.", where, member(sfp, "tx_bias"));
	// Scaled by 1e-3, so a document value of 0.5 is exported as 0.0005.
	b.gauge(p + "tx_power_watts", "SFP transmit optical power.", where, member(sfp, "tx_power"), 1e-3);
	b.gauge(p + "rx_power_watts", "SFP receive optical power.", where, member(sfp, "rx_power"), 1e-3);
	b.gauge(p + "alarm_flags", "SFP alarm flag word (SFF-8472 bytes 112-113).", where, member(sfp, "alarm"));
	b.gauge(p + "warning_flags", "SFP warning flag word (SFF-8472 bytes 116-117).", where, member(sfp, "warn"));
}

// The fabric engines' counters: packets, errors and data-mover counts.
void engine_metrics(FamilyBuilder &b, const char *engine, const json &e)
{
	// Names follow the engine, as in zerin_fec_packets_total. Every key under errors becomes one
	// sample labelled with that key, in the JSON object's iteration order.
	std::string p = std::string("zerin_") + engine;
	auto name = [&](const char *suffix) { return p + suffix; };
	for (const char *dir : {"rx", "tx"})
		b.counter(name("_packets_total"), "Packets through the engine.", {{"direction", dir}},
			  member(e, std::string(dir) + "_packets"));
	const json &errors = member(e, "errors");
	if (errors.is_object())
		for (auto it = errors.begin(); it != errors.end(); ++it)
			b.counter(name("_errors_total"), "Errors counted by the engine, by kind.",
				  {{"error", it.key()}}, it.value());
	for (const char *c : {"mm2s_axis", "mm2s_cmd", "mm2s_sts", "s2mm_axis", "s2mm_cmd", "s2mm_sts"})
		b.counter(name("_datamover_total"), "Data-mover stream, command and status counts.", {{"counter", c}},
			  member(e, std::string(c) + "_count"));
}

// Strict "NUMBER UNIT" (or "NUMBERUNIT") display text; false for "-.-- V"
// and anything else that is not a number.
bool display_number(const json &cell, const char *unit, double *v)
{
	const json &t = member(cell, "text");
	if (!t.is_string())
		return false;
	std::string s = t.get<std::string>();
	size_t ul = strlen(unit);
	// The text must end in the unit and be longer than it, so "V" alone fails.
	if (s.size() <= ul || s.compare(s.size() - ul, ul, unit))
		return false;
	s.resize(s.size() - ul);
	// At most one space before the unit is removed.
	if (!s.empty() && s.back() == ' ')
		s.pop_back();
	char *end = nullptr;
	// strtod would skip leading blanks, so they are refused here to keep the match strict.
	if (s.empty() || isspace((unsigned char)s[0]))
		return false;
	double d = strtod(s.c_str(), &end);
	// The whole remainder must parse and be finite. "12.05 V" gives 12.05, while "-.-- V" leaves
	// strtod at the dash and fails.
	if (*end || !std::isfinite(d))
		return false;
	*v = d;
	return true;
}

// Rails and hot-swap controllers whose web cells are looked up by name prefix; a name missing from
// the document adds no sample.
const char *const kRails[] = {"SOM_1P8", "SOM_3P3", "SOM_12P0", "STBY_12P0", "SFP1_3P3", "SFP2_3P3", "SFP3_3P3"};
const char *const kHotSwap[] = {"MAIN", "CH1", "CH2", "CH3", "CH4", "CH5", "CH6"};

} // namespace

// Reads status.json one member at a time. A missing or mistyped member drops only its own samples.
void HubMetrics::take_status(const json &s, std::vector<metric_family> &out)
{
	FamilyBuilder b(out, this);
	const json &g = member(s, "global");
	b.gauge("zerin_die_temperature_celsius", "SoC die temperature.", {{"die", "ps"}}, member(g, "ps_temp"));
	b.gauge("zerin_die_temperature_celsius", "SoC die temperature.", {{"die", "pl"}}, member(g, "pl_temp"));
	b.gauge("zerin_board_temperature_celsius", "Board temperature (HDC1010).", {}, member(g, "hub_temperature"));
	b.gauge("zerin_board_humidity_ratio", "Board relative humidity, 0 to 1 (HDC1010).", {},
		member(g, "hub_env_humidity"), 0.01);
	for (const char *c : {"sys", "xg_ref", "ch_ref", "clay_ref"})
		b.gauge("zerin_clock_rate_hertz", "Measured clock rate.", {{"clock", c}},
			member(g, std::string(c) + "_clock_rate"));
	b.gauge("zerin_clock_locked", "The clock buffer is locked (1) or not (0).", {}, member(g, "clock_locked"));
	b.counter("zerin_chain_pings_total", "Chain ping answers counted by the fabric.", {}, member(g, "ping_count"));
	const json &cfg = member(s, "config");
	b.gauge("zerin_info", "The hub's identity, always 1.",
		{{"hw_rev", text_of(member(g, "hub_hw_rev"))},
		 {"serial", text_of(member(cfg, "serial"))},
		 {"model", text_of(member(cfg, "model"))},
		 {"revision", text_of(member(cfg, "revision"))},
		 {"label", text_of(member(cfg, "label"))}},
		1.0);

	engine_metrics(b, "fec", member(s, "fec"));
	engine_metrics(b, "dec", member(s, "dec"));

	const json &router = member(s, "router");
	const json &links = member(s, "links");
	// Ports are found by counting up from xg0 until the first missing index, so a gap hides every
	// later port. Their packet counts come from the router section under keys such as
	// xg0_rx_packets.
	for (int i = 0; member(links, "xg" + std::to_string(i)).is_object(); i++) {
		std::string x = "xg" + std::to_string(i), port = std::to_string(i);
		const json &l = member(links, x);
		for (const char *dir : {"rx", "tx"})
			b.counter("zerin_port_packets_total", "Packets through a 10G port.",
				  {{"port", port}, {"direction", dir}}, member(router, x + "_" + dir + "_packets"));
		const json &e = member(l, "errors");
		for (const char *k : {"rx_crc_errors", "rx_soft_errors", "rx_overflows"})
			b.counter("zerin_port_rx_errors_total", "Receive errors of a 10G port, by kind.",
				  {{"port", port}, {"error", k}}, member(e, k));
		b.gauge("zerin_port_clock_rate_hertz", "Measured clock rate of a 10G port.", {{"port", port}},
			member(l, "clock_rate"));
		b.gauge("zerin_port_link_up", "The 10G link is up (1) or down (0).", {{"port", port}},
			member(l, "link_active"));
		b.counter("zerin_port_link_events_total", "Link state changes of a 10G port.", {{"port", port}},
			  member(l, "link_events"));
		sfp_metrics(b, "port", {{"port", port}}, member(l, "sfp"));
	}
	// Chains are counted from ch0 the same way, stopping at the first missing one.
	for (int c = 0; member(links, "ch" + std::to_string(c)).is_object(); c++) {
		std::string x = "ch" + std::to_string(c), chain = std::to_string(c);
		const json &l = member(links, x);
		for (const char *dir : {"rx", "tx"})
			b.counter("zerin_chain_packets_total", "Packets through a chain's Aurora link.",
				  {{"chain", chain}, {"direction", dir}}, member(router, x + "_" + dir + "_packets"));
		const json &e = member(l, "errors");
		for (const char *k : {"rx_crc_errors", "rx_soft_errors", "rx_hard_errors", "rx_overflows"})
			b.counter("zerin_chain_rx_errors_total", "Receive errors of a chain's Aurora link, by kind.",
				  {{"chain", chain}, {"error", k}}, member(e, k));
		b.gauge("zerin_chain_clock_rate_hertz", "Measured clock rate of a chain's link.", {{"chain", chain}},
			member(l, "clock_rate"));
		b.gauge("zerin_chain_link_up", "The chain's Aurora link is up (1) or down (0).", {{"chain", chain}},
			member(l, "link_active"));
		b.gauge("zerin_chain_gt_locked", "The chain's transceiver is locked (1) or not (0).",
			{{"chain", chain}}, member(l, "gt_locked"));
		b.counter("zerin_chain_link_events_total", "Link state changes of a chain.", {{"chain", chain}},
			  member(l, "link_events"));
		// Each chain has two cages, numbered across the hub: chain 2 holds slots 4 and 5.
		for (int k = 0; k < 2; k++)
			sfp_metrics(b, "chain", {{"chain", chain}, {"slot", std::to_string(2 * c + k)}},
				    member(l, "sfp" + std::to_string(k)));
	}
	// The paths rbf0 to rbf5 have transmit counts only.
	for (int k = 0; k < 6; k++)
		b.counter("zerin_router_packets_total", "Packets through the router's other paths.",
			  {{"path", "rbf" + std::to_string(k)}, {"direction", "tx"}},
			  member(router, "rbf" + std::to_string(k) + "_tx_packets"));
	for (const char *path : {"fec", "dec", "cpu"})
		for (const char *dir : {"rx", "tx"})
			b.counter("zerin_router_packets_total", "Packets through the router's other paths.",
				  {{"path", path}, {"direction", dir}},
				  member(router, std::string(path) + "_" + dir + "_packets"));

	const json &adder = member(s, "adder");
	b.counter("zerin_adder_out_packets_total", "Packets out of the packet adder.", {},
		  member(adder, "out_packets"));
	// The adder's inputs are fixed at six chains, 0 to 5. Each has an in-packet count and three
	// error kinds, read from errors under keys such as ch0_unready_count.
	for (int k = 0; k < 6; k++) {
		std::string chain = std::to_string(k);
		b.counter("zerin_adder_in_packets_total", "Packets into the packet adder, by chain.",
			  {{"chain", chain}}, member(adder, "ch" + chain + "_in_packets"));
		for (const char *kind : {"unready", "throttle", "discard"})
			b.counter("zerin_adder_errors_total", "Packet adder input errors, by chain and kind.",
				  {{"chain", chain}, {"error", kind}},
				  member(member(adder, "errors"), "ch" + chain + "_" + kind + "_count"));
	}

	const json &dl = member(s, "deadlock");
	// One gauge per key of the deadlock object, labelled by that key. A value that is neither bool
	// nor number is skipped.
	if (dl.is_object())
		for (auto it = dl.begin(); it != dl.end(); ++it)
			b.gauge("zerin_deadlock", "A fabric path reports a deadlock (1) or not (0).",
				{{"path", it.key()}}, it.value());
}

// Turns the display text of web_status.json back into numbers. A cell whose text does not parse,
// such as a placeholder, adds no sample.
void HubMetrics::take_web(const json &w, std::vector<metric_family> &out)
{
	FamilyBuilder b(out, this);
	double v;
	for (const char *rail : kRails) {
		std::string r = rail;
		if (display_number(member(w, r + "_volts"), "V", &v))
			b.gauge("zerin_rail_volts", "Supply rail voltage.", {{"rail", r}}, v);
		// Current is shown in mA and exported in amperes: "250 mA" gives 0.25.
		if (display_number(member(w, r + "_mamps"), "mA", &v))
			b.gauge("zerin_rail_amperes", "Supply rail current.", {{"rail", r}}, v / 1000);
		if (display_number(member(w, r + "_watts"), "W", &v))
			b.gauge("zerin_rail_watts", "Supply rail power.", {{"rail", r}}, v);
	}
	for (const char *hs : kHotSwap) {
		std::string r = hs;
		// Only an integer stat in the hot-swap cell counts; a null state adds no sample.
		const json &state = member(member(w, r + "_status"), "stat");
		if (state.is_number_integer())
			b.gauge("zerin_hotswap_state",
				"Hot-swap controller state: 0 OK, 1 off, 2 warning, 3 short, 4 no answer or unknown.",
				{{"rail", r}}, state.get<double>());
		if (display_number(member(w, r + "_volts"), "V", &v))
			b.gauge("zerin_hotswap_volts", "Hot-swap controller source voltage.", {{"rail", r}}, v);
		if (display_number(member(w, r + "_amps"), "A", &v))
			b.gauge("zerin_hotswap_amperes", "Hot-swap controller current.", {{"rail", r}}, v);
		if (display_number(member(w, r + "_watts"), "W", &v))
			b.gauge("zerin_hotswap_watts", "Hot-swap controller power.", {{"rail", r}}, v);
		if (display_number(member(w, r + "_maxw"), "W", &v))
			b.gauge("zerin_hotswap_peak_watts", "Hot-swap controller peak power.", {{"rail", r}}, v);
	}
	if (display_number(member(w, "hub_power"), "W", &v))
		b.gauge("zerin_power_watts", "The hub's power, the sum of its rails.", {}, v);
	const json &mode = member(member(w, "power_mode"), "text");
	if (mode.is_string())
		b.gauge("zerin_power_mode", "The hub's supply: ATX, 48V or UNK, always 1.", {{"mode", mode}}, 1.0);
	b.gauge("zerin_version_info", "Fabric and CPLD versions, always 1.",
		{{"fpga", text_of(member(member(w, "fpga_version"), "text"))},
		 {"cpld", text_of(member(member(w, "cpld_version"), "text"))}},
		1.0);

	// The watchdog's fault counts, "GROUP_KEY_fail_cnt" with GROUP one
	// of its three ("pwr_ctrl_ch_1_fail_cnt").
	if (!w.is_object())
		return;
	for (auto it = w.begin(); it != w.end(); ++it) {
		const std::string &k = it.key();
		static const std::string tail = "_fail_cnt";
		// The key must end in _fail_cnt and leave at least one character between the group prefix
		// with its underscore and that suffix.
		if (k.size() <= tail.size() + 9 || k.compare(k.size() - tail.size(), tail.size(), tail))
			continue;
		// For pwr_ctrl_ch_1_fail_cnt the group is pwr_ctrl, and the channel is what lies between
		// position 9 and the suffix, ch_1.
		std::string group = k.substr(0, 8);
		if ((group != "pwr_ctrl" && group != "seq_ctrl" && group != "som_ctrl") || k[8] != '_')
			continue;
		const json &t = member(it.value(), "text");
		std::string txt = t.is_string() ? t.get<std::string>() : "";
		char *end = nullptr;
		// Only plain decimal text counts: a leading sign or blank is refused before strtoull, and
		// any trailing character after it.
		if (txt.empty() || !isdigit((unsigned char)txt[0]))
			continue;
		unsigned long long n = strtoull(txt.c_str(), &end, 10);
		if (*end)
			continue;
		// Exported as it stands, with no wrap tracking.
		b.plain_counter("zerin_cpld_faults_total",
				"Faults the CPLD watchdog counted on a channel since it started.",
				{{"group", group}, {"channel", k.substr(9, k.size() - 9 - tail.size())}}, n);
	}
}

// Checks the text before touching stored state. On any failure only the ok flag drops, and the
// document's earlier families and modification time stay exported.
bool HubMetrics::take(doc d, const std::string &text, double mtime, std::string *why)
{
	if (text.empty()) {
		*why = "empty";
		failed(d);
		return false;
	}
	json j = json::parse(text, nullptr, false);
	if (j.is_discarded()) {
		*why = "not JSON";
		failed(d);
		return false;
	}
	// The one member each document always has.
	if (!j.is_object() || !j.contains(d == STATUS ? "global" : "fpga_version")) {
		*why = "not a status document";
		failed(d);
		return false;
	}
	// Families are built afresh and replace the stored ones whole, so a member missing now
	// vanishes from the output. The wrap state in wraps_ persists across passes.
	std::vector<metric_family> fams;
	if (d == STATUS)
		take_status(j, fams);
	else
		take_web(j, fams);
	docs_[d] = {true, true, mtime, std::move(fams)};
	return true;
}

// Keeps the last families and modification time, so render still exports them next to a read_ok of
// 0.
void HubMetrics::failed(doc d) { docs_[d].ok = false; }

// Emits the two meta families first, then each document's families in document order. A family
// with no samples is left out entirely, including its HELP and TYPE lines.
std::string HubMetrics::render(double now) const
{
	static const char *const names[DOCS] = {"status.json", "web_status.json"};
	std::vector<metric_family> meta = {
		{"zerin_status_read_ok",
		 "gauge",
		 "The document was read and understood in the last pass (1) or not (0).",
		 {}},
		{"zerin_status_age_seconds",
		 "gauge",
		 "Seconds since the document behind the exported values was written.",
		 {}},
	};
	for (int d = 0; d < DOCS; d++) {
		std::string l = "document=\"" + std::string(names[d]) + "\"";
		meta[0].samples.push_back({l, docs_[d].ok ? "1" : "0"});
		// An age appears only once a document has been read at least once. It is rounded to
		// milliseconds and never negative, so 1.0004 s after the write it is exported as one
		// second.
		if (docs_[d].have)
			meta[1].samples.push_back(
				{l, number(std::max(0.0, std::round((now - docs_[d].mtime) * 1000) / 1000))});
	}
	std::string out;
	auto emit = [&](const metric_family &f) {
		if (f.samples.empty())
			return;
		out += "# HELP " + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n";
		for (const auto &s : f.samples)
			out += f.name + (s.labels.empty() ? "" : "{" + s.labels + "}") + " " + s.value + "\n";
	};
	for (const auto &f : meta)
		emit(f);
	for (int d = 0; d < DOCS; d++)
		for (const auto &f : docs_[d].families)
			emit(f);
	return out;
}
