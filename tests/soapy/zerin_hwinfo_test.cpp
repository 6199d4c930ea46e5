// Discovery and hardware info of the "zerin" device through the SoapySDR
// runtime, one client process per virtual hub.
#include <SoapySDR/Logger.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
using Fields = std::map<std::string, std::string>;

// zerin_probe loads the SoapySDR module in a process of its own, so each Hub gets a fresh reading
// of the hardware identity.
const std::string kProbe = hubtest::bin_dir() + "/zerin_probe";

hubtest::Result probe(const Hub &hub, std::vector<std::string> args)
{
	// The probe binary is placed in front of the arguments, so callers pass only the subcommand
	// and its arguments.
	args.insert(args.begin(), kProbe);
	return hub.run(args, {{"SOAPY_SDR_PLUGIN_PATH", HUB_SOAPY_MODULE_DIR}});
}

// The results of 'find', or the one map of 'info'.
std::vector<Fields> parse(const std::string &out)
{
	// One map is built per result. Output with no lines gives an empty vector, and "--" lines that
	// follow one another open no empty maps.
	std::vector<Fields> maps;
	std::istringstream in(out);
	std::string line;
	// A new map is opened only when the next non-separator line arrives, so the first line of
	// output starts one.
	bool fresh = true;
	while (std::getline(in, line)) {
		if (line == "--") {
			fresh = true;
			continue;
		}
		if (fresh)
			maps.emplace_back();
		fresh = false;
		// With no '=' in the line, eq is npos. The whole line then becomes the key, and since npos
		// + 1 wraps to 0, the whole line is also the value.
		auto eq = line.find('=');
		maps.back()[line.substr(0, eq)] = line.substr(eq + 1);
	}
	return maps;
}

void write_record(const Hub &hub, const std::string &json)
{
	// The identity record is written through the idflash tool. A failure stops only this helper,
	// which is why each caller goes on to check its own results.
	auto r = hub.run({hubtest::bin_dir() + "/idflash", "w", json});
	ASSERT_EQ(0, r.status) << r.err;
}

// Each case pairs a setup step that shapes the virtual hub with the info fields it should produce.
// Fields not named in expect go unchecked.
struct InfoCase {
	const char *name;
	std::function<void(const Hub &)> setup;
	Fields expect;
};

class ZerinInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(ZerinInfo, HardwareKeyAndInfo)
{
	Hub hub;
	GetParam().setup(hub);
	auto r = probe(hub, {"info"});
	ASSERT_EQ(0, r.status) << r.out << r.err;
	auto maps = parse(r.out);
	ASSERT_EQ(1u, maps.size());
	Fields &got = maps[0];
	// The count of 8 includes the "key" line that the probe prints before the info map.
	EXPECT_EQ(8u, got.size()) << r.out; // seven info keys and the hardware key
	// "type" belongs only to discovery results and must not appear in hardware info.
	EXPECT_EQ(0u, got.count("type"));
	// The firmware string is the same in every case, since no setup touches it.
	EXPECT_EQ("2020.11.0.1-0-53c84bf", got["firmware"]);
	for (auto &kv : GetParam().expect)
		EXPECT_EQ(kv.second, got[kv.first]) << kv.first;
}

// Where no record is present, as in NoRecord, the hardware key, revision and label all show the
// same placeholder and the serial is all zeros.
const InfoCase kInfoCases[] = {
	{"NoRecord",
	 [](const Hub &) {},
	 {{"label", "ZERIN-HUB-Uninitialized"},
	  {"revision", "ZERIN-HUB-Uninitialized"},
	  {"key", "ZERIN-HUB-Uninitialized"},
	  {"serial", "ZH4U000000"},
	  {"som", "zu9eg"}}},
	{"Record",
	 [](const Hub &h) {
		 write_record(h, R"({"serial":"ZH4U000123","model":"hub04","revision":"b","label":"l1"})");
	 },
	 {{"key", "HUB04-B"}, {"revision", "HUB04-B"}, {"serial", "ZH4U000123"}, {"label", "l1"}}},
	{"RecordWithoutModelOrRevision",
	 [](const Hub &h) { write_record(h, R"({"serial":"S"})"); },
	 {{"key", "-"}, {"label", ""}, {"serial", "S"}}},
	{"FabricDirtyRrh",
	 [](const Hub &h) {
		 // Top words 0x00, 0x04 and 0x0c together make up the fpga string. Compared with
		 // FabricSdr, a high bit in word 0x00 adds "-dirty", and word 0x0c chooses between the
		 // "rrh" and "sdr" suffixes.
		 h.set("top", 0x00, 0x80000001);
		 h.set("top", 0x04, 0x21020a0b);
		 h.set("top", 0x0c, 0x10000);
	 },
	 {{"fpga", "2021.02.a.b-1-dirty-rrh"}}},
	{"FabricSdr",
	 [](const Hub &h) {
		 h.set("top", 0x00, 0x0053c84b);
		 h.set("top", 0x04, 0x20110302);
		 h.set("top", 0x0c, 0x20000);
	 },
	 {{"fpga", "2020.11.3.2-53c84b-sdr"}}},
	{"CpldDirty",
	 [](const Hub &h) {
		 // As with the fabric, the cpld string gets "-dirty" when the high bit is set and is
		 // otherwise the plain hex value.
		 h.sim({"line", "cpld_fw", "0x80000012"});
	 },
	 {{"cpld", "12-dirty"}}},
	{"CpldClean",
	 [](const Hub &h) {
		 h.sim({"line", "cpld_fw", "0x1a"});
	 },
	 {{"cpld", "1a"}}},
	{"SomZu6eg",
	 [](const Hub &h) {
		 h.sim({"line", "soc_idcode", "0x04739093"});
	 },
	 {{"som", "zu6eg"}}},
	{"SomOther",
	 [](const Hub &h) {
		 // Any idcode other than the known ones reads as "unknown", while the default simulated
		 // line reads as zu9eg.
		 h.sim({"line", "soc_idcode", "0x04711093"});
	 },
	 {{"som", "unknown"}}},
	// The node answers the address last written; a reader that may not
	// write it must not take a stale answer for the board's.
	{"SomNodeNotWritable",
	 [](const Hub &h) {
		 h.sim({"line", "config_reg_addr", "0xffca0040"});
		 h.sim({"line", "config_reg_ro", "1"});
	 },
	 {{"som", "unknown"}}},
};

// Each instance is named after its case so that failures can be identified.
INSTANTIATE_TEST_SUITE_P(Cases, ZerinInfo, testing::ValuesIn(kInfoCases),
			 [](const testing::TestParamInfo<InfoCase> &i) { return std::string(i.param.name); });

struct FindCase {
	const char *args;
	size_t results;
};

class ZerinFind : public testing::TestWithParam<FindCase> {};

// Discovery returns the device only if every filter key it knows matches exactly. Keys it does not
// know, such as colour, are ignored.
TEST_P(ZerinFind, FiltersOnTypeSerialRevision)
{
	Hub hub;
	write_record(hub, R"({"serial":"ZH4U000123","model":"hub04","revision":"b"})");
	auto r = probe(hub, {"find", GetParam().args});
	ASSERT_EQ(0, r.status) << r.out << r.err;
	auto maps = parse(r.out);
	ASSERT_EQ(GetParam().results, maps.size()) << r.out;
	if (maps.empty())
		return;
	Fields &m = maps[0];
	// Each discovery result carries all eight identity keys.
	for (const char *key : {"type", "serial", "revision", "label", "firmware", "fpga", "cpld", "som"})
		EXPECT_EQ(1u, m.count(key)) << key;
	EXPECT_EQ("zerin", m["type"]);
	EXPECT_EQ("ZH4U000123", m["serial"]);
	EXPECT_EQ("HUB04-B", m["revision"]);
}

const FindCase kFindCases[] = {
	{"type=zerin", 1},
	{"type=other", 0},
	{"serial=ZH4U000123", 1},
	{"serial=ZH4U000124", 0},
	{"revision=HUB04-B", 1},
	{"revision=hub04-b", 0},
	{"type=zerin,serial=ZH4U000123,revision=HUB04-B,colour=blue", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZerinFind, testing::ValuesIn(kFindCases));

// A window that cannot be mapped fails construction, naming it.
TEST(ZerinMake, UnmappableWindowIsNamed)
{
	Hub hub;
	// Removing the name file of uio4 leaves the dec_dmover window with nothing to map, so making
	// the device fails.
	ASSERT_EQ(0, remove((hub.dir() + "/root/sys/class/uio/uio4/name").c_str()));
	auto r = probe(hub, {"info"});
	EXPECT_EQ(1, r.status) << r.err;
	EXPECT_NE(std::string::npos, r.out.find("error: ")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("uio_zerinhub04_dec_dmover")) << r.out;
}

// Where the JTAG layer would end a tool, the application lives on: the
// identity keeps its defaults and the cause is logged as an error.
TEST(ZerinJtag, PortHeldByTheHeaderKeepsDefaults)
{
	Hub hub;
	write_record(hub, R"({"serial":"ZH4U000123","model":"hub04","revision":"b"})");
	hub.sim({"jtag", "busy", "on"});
	auto r = probe(hub, {"info"});
	ASSERT_EQ(0, r.status) << r.out << r.err;
	auto maps = parse(r.out);
	ASSERT_EQ(1u, maps.size());
	// With the JTAG port busy, the serial, key and som keep the NoRecord defaults even though a
	// record was written.
	EXPECT_EQ("ZH4U000000", maps[0]["serial"]);
	EXPECT_EQ("ZERIN-HUB-Uninitialized", maps[0]["key"]);
	EXPECT_EQ("zu9eg", maps[0]["som"]);
	EXPECT_NE(std::string::npos, r.err.find(std::to_string((int)SOAPY_SDR_ERROR) + " timeout waiting for JTAG"))
		<< r.err;
}

TEST(ZerinJtag, TopWindowMissingStillDiscovers)
{
	Hub hub;
	// uio0 is the top window here. Discovery still lists the device, with fpga set to "unknown",
	// and logs the mapping failure.
	ASSERT_EQ(0, remove((hub.dir() + "/root/sys/class/uio/uio0/name").c_str()));
	auto r = probe(hub, {"find", "type=zerin"});
	ASSERT_EQ(0, r.status) << r.out << r.err;
	auto maps = parse(r.out);
	ASSERT_EQ(1u, maps.size());
	EXPECT_EQ("unknown", maps[0]["fpga"]);
	EXPECT_EQ("ZH4U000000", maps[0]["serial"]);
	EXPECT_NE(std::string::npos, r.err.find(std::to_string((int)SOAPY_SDR_ERROR) + " failed to map regs")) << r.err;
}

} // namespace
