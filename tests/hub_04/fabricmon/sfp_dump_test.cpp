// fabricmon -d DEVICE end to end against a virtual hub with module images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/hub_04/sfp/sfp_image.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::green;
using hubtest::Hub;
using hubtest::red;

const std::string kBin = hubtest::bin_dir() + "/fabricmon";
const std::string kBanner = "[VTRL] " + kBin + " r300\n";

// Counts newline characters, which is the number of dump rows: a full two-page image gives 32 rows
// of 16 bytes, a single page gives 16.
size_t rows(const std::string &s) { return std::count(s.begin(), s.end(), '\n'); }

// The device name maps to a bus number: XG0 to XG3 are i2c-16 to i2c-19, and chain c slot s is
// i2c-(20 + 2c + s). For example, CH0.1 is 21 and CH5.0 is 20 + 10 + 0 = 30. A /dev/i2c-N path is
// used as given.
TEST(SfpDump, PortNamesAndPaths)
{
	Hub hub;
	SfpImage m = SfpImage::sr_module();
	for (const char *cage : {"XG0", "XG3", "CH0.1", "CH5.0"})
		m.insert(hub, cage);
	struct {
		const char *device, *path;
	} cases[] = {
		{"XG0", "/dev/i2c-16"},	  {"XG3", "/dev/i2c-19"},	  {"CH0.1", "/dev/i2c-21"},
		{"CH5.0", "/dev/i2c-30"}, {"/dev/i2c-21", "/dev/i2c-21"}, {"--dump=XG0", "/dev/i2c-16"},
	};
	// The journal is cleared only after the modules are inserted, so the empty-journal check below
	// sees nothing but what the dump runs wrote.
	hub.clear_journal();
	for (auto &c : cases) {
		std::vector<std::string> args = {kBin};
		// A spelling that starts with '-', such as "--dump=XG0", is already a whole option and
		// goes in alone; every other spelling needs "-d" before it.
		if (c.device[0] != '-')
			args.push_back("-d");
		args.push_back(c.device);
		auto r = hub.run(args);
		EXPECT_EQ(0, r.status) << c.device;
		// The banner is the only other stderr line, so err must match exactly.
		EXPECT_EQ(kBanner + green(std::string("Opening ") + c.path + "..."), r.err);
		EXPECT_EQ(32u, rows(r.out)) << c.device;
		// A position of 0 means these rows are the very start of the output, not merely somewhere
		// in it.
		EXPECT_EQ(
			0u,
			r.out.find("00000000  03 04 07 10 00 00 00 00  00 00 00 06 67 00 00 00  |............g...|\n"
				   "00000010  08 03 00 00 46 49 4e 49  53 41 52 20 43 4f 52 50  |....FINISAR CORP|\n"
				   "00000020  2e 20 20 20 00 00 90 65  46 54 4c 58 38 35 37 31  |.   ...eFTLX8571|\n"))
			<< r.out;
		// This row lies beyond offset 256, so it proves the second page is dumped after the first.
		EXPECT_NE(
			std::string::npos,
			r.out.find("00000160  24 80 80 e8 0c b2 17 70  13 88 00 00 00 00 00 00  |$......p........|\n"));
	}
	// Reading a module writes nothing.
	EXPECT_EQ("", hub.journal());

	// Quiet keeps the dump and drops the information line.
	auto q = hub.run({kBin, "-v-1", "-d", "XG0"});
	EXPECT_EQ(0, q.status);
	EXPECT_EQ(kBanner, q.err);
	EXPECT_EQ(32u, rows(q.out));
}

TEST(SfpDump, ModuleWithoutDiagnostics)
{
	Hub hub;
	SfpImage m = SfpImage::sr_module();
	// Inserted with 256, the image stops at one page: 16 rows of 16 bytes, and no row at offset
	// 0x100.
	m.insert(hub, "CH2.1", 256);
	auto r = hub.run({kBin, "-d", "CH2.1"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(16u, rows(r.out));
	EXPECT_EQ(std::string::npos, r.out.find("00000100"));
}

TEST(SfpDump, UnparsableDevices)
{
	Hub hub;
	// The hint depends only on the prefix. A name starting "XG" gets the XG hint and one starting
	// "CH" gets the chain hint, even when the number is overflowing, negative or trailed by junk.
	// Anything else, including lower case, a leading space and the empty string, gets the full
	// list.
	const std::string xg = "! [not XG0/1/2/3]", ch = "! [not CH0/1/.../5.0/1]",
			  any = "! [not /dev/i2c-x, XG0/1/2/3, CH0/1/.../5.0/1]";
	struct {
		const char *device;
		const std::string &hint;
	} cases[] = {
		{"XG", xg},	{"XGa", xg},	{"XG-1", xg},	       {"XG+1", xg},	{"XG 1", xg},
		{"XG1x", xg},	{"XG1.0", xg},	{"XG99999999999", xg}, {"CH", ch},	{"CH1", ch},
		{"CH1.", ch},	{"CH.1", ch},	{"CHa.b", ch},	       {"CH1.1x", ch},	{"CH1,1", ch},
		{"CH-1.0", ch}, {"CH1.-1", ch}, {"CH1.0.0", ch},       {"", any},	{"foo", any},
		{"xg0", any},	{"ch0.1", any}, {"/dev/i2c", any},     {"i2c-16", any}, {" XG0", any},
	};
	for (auto &c : cases) {
		auto r = hub.run({kBin, "-d", c.device});
		EXPECT_EQ(1, r.status) << c.device;
		EXPECT_EQ(kBanner + red(std::string("Cant parse ") + c.device + c.hint), r.err) << c.device;
		EXPECT_EQ("", r.out);
	}
}

TEST(SfpDump, NothingToDump)
{
	Hub hub;
	SfpImage blank = SfpImage::sr_module();
	// A first byte of 0xff is read as no module in the cage.
	blank.mem[0] = 0xff;
	blank.insert(hub, "XG2");
	SfpImage::sr_module().insert(hub, "XG3");
	// "silent" with no count never answers, so XG3 fails the presence check like an empty cage.
	ASSERT_EQ(0, hub.hubsim({"sfp", "XG3", "silent"}).status);
	SfpImage::sr_module().insert(hub, "CH0.0");
	// Answers the presence check, then falls silent.
	ASSERT_EQ(0, hub.hubsim({"sfp", "CH0.0", "silent", "1"}).status);

	// Names past the last port or slot fail in the lookup, before any open, so no "Opening" line
	// is printed. XG1 simply has no module inserted.
	struct {
		const char *device;
		std::string err;
	} cases[] = {
		{"XG4", red("zerinhub04_lookup_i2c() failed!")},
		{"CH6.0", red("zerinhub04_lookup_i2c() failed!")},
		{"CH0.2", red("zerinhub04_lookup_i2c() failed!")},
		{"/dev/i2c-99", green("Opening /dev/i2c-99...") + red("Failed to open /dev/i2c-99!")},
		{"XG1", green("Opening /dev/i2c-17...") + red("No SFP present on /dev/i2c-17!")},
		{"XG2", green("Opening /dev/i2c-18...") + red("No SFP present on /dev/i2c-18!")},
		{"XG3", green("Opening /dev/i2c-19...") + red("No SFP present on /dev/i2c-19!")},
		{"CH0.0", green("Opening /dev/i2c-20...") + red("Failed to read SFP on /dev/i2c-20!")},
	};
	for (auto &c : cases) {
		auto r = hub.run({kBin, "-d", c.device});
		EXPECT_EQ(1, r.status) << c.device;
		EXPECT_EQ(kBanner + c.err, r.err) << c.device;
		EXPECT_EQ("", r.out) << c.device;
	}

	// The same cages answer again once their modules do.
	ASSERT_EQ(0, hub.hubsim({"sfp", "XG3", "answer"}).status);
	EXPECT_EQ(0, hub.run({kBin, "-d", "XG3"}).status);
}

TEST(SfpDump, NoCageAdaptersAtAll)
{
	// A hub whose platform lists no I2C adapters: the lookup fails cleanly.
	Hub hub;
	SfpImage::sr_module().insert(hub, "XG0");
	// A return above zero proves the adapter directory existed, so the failures below come from
	// its absence.
	ASSERT_LT(0, std::filesystem::remove_all(hub.dir() + "/root/sys/class/i2c-adapter"));
	for (const char *device : {"XG0", "CH0.1"}) {
		auto r = hub.run({kBin, "-d", device});
		EXPECT_EQ(1, r.status) << device;
		EXPECT_EQ(kBanner + red("zerinhub04_lookup_i2c() failed!"), r.err) << device;
		EXPECT_EQ("", r.out) << device;
	}
}

} // namespace
