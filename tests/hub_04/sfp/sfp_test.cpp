// SFP module access against the virtual hub's cages, in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/hal.h"
#include "hub_04/sfp/sfp.h"
#include "tests/hub_04/sfp/sfp_image.h"
#include "tests/support/capture.h"
#include "tests/support/hubtest.h"
#include "tests/support/inproc.h"

namespace {

using hubtest::capture;
using hubtest::Captured;
using hubtest::cyan;
using hubtest::green;
using hubtest::red;
using hubtest::yellow;

// Fixture for the cage XG1. `insert` loads a module image there, and the tests then read it
// through `fd`, a descriptor of the cage's bus that is opened once and reused for the rest of the
// test.
class Sfp : public inproc::HubTest {
protected:
	// Closes the descriptor only if the test opened one; `fd` stays -1 in tests that never insert
	// or open.
	void TearDown() override
	{
		if (fd >= 0)
			close(fd);
	}
	// A module in XG1 (bus 17), and a descriptor of its bus.
	void insert(const SfpImage &m, size_t len = 512)
	{
		// `SfpImage::insert` writes the first `len` bytes to a file and loads them with hubsim,
		// throwing on a nonzero status, so a `len` of 256 loads the A0h page alone.
		m.insert(hub(), "XG1", len);
		// The bus is opened on the first insert only, so loops that insert a new image each case
		// keep the same descriptor.
		if (fd < 0)
			fd = hal_i2c_open("/dev/i2c-17");
		ASSERT_GE(fd, 0);
	}
	// Stays -1 until the first insert, or until `Presence` opens the bus for an empty cage.
	int fd = -1;
};

TEST_F(Sfp, BusLookupByExactName)
{
	// Ethernet cage n is bus 16+n; n=1 gives /dev/i2c-17, the bus the fixture opens for XG1.
	for (unsigned n = 0; n < 4; n++)
		EXPECT_EQ("/dev/i2c-" + std::to_string(16 + n), zerinhub04_lookup_i2c_eth(n)) << n;
	// Channel c, side s is bus 20+2c+s; for example c=2, s=1 gives /dev/i2c-25.
	for (unsigned c = 0; c < 6; c++)
		for (int s = 0; s < 2; s++)
			EXPECT_EQ("/dev/i2c-" + std::to_string(20 + 2 * c + s), zerinhub04_lookup_i2c_ch(c, s));
	EXPECT_EQ(nullptr, zerinhub04_lookup_i2c_eth(4));
	// -1u is the largest unsigned value, so a huge index must be refused, not wrapped into range.
	EXPECT_EQ(nullptr, zerinhub04_lookup_i2c_eth(-1u));
	EXPECT_EQ(nullptr, zerinhub04_lookup_i2c_ch(6, 0));
	EXPECT_EQ(nullptr, zerinhub04_lookup_i2c_ch(0, 2));

	// Near misses on other adapters change nothing; the name decides,
	// not the bus number.
	std::string cls = hub().dir() + "/root/sys/class/i2c-adapter/";
	// Four near misses: the name plus " X" with its NUL (22 bytes), the name one letter short with
	// its NUL (19), the name without a NUL (19), and the right name with its NUL (20) under a
	// directory not named i2c-N.
	for (auto &[bus, name] : std::vector<std::pair<std::string, std::string>>{
		     {"i2c-40", std::string("XG2 SFP Diagnostics X", 22)},
		     {"i2c-41", std::string("XG2 SFP Diagnostic", 19)},
		     {"i2c-42", "XG2 SFP Diagnostics"},
		     {"x-i2c-43", std::string("XG2 SFP Diagnostics", 20)},
	     }) {
		// `system` returns 0 only if mkdir -p succeeded, and the of_node directory must exist
		// before bus_name can be written in it.
		ASSERT_EQ(0, system(("mkdir -p " + cls + bus + "/of_node").c_str()));
		hubtest::write_file(cls + bus + "/of_node/bus_name", name);
	}
	EXPECT_STREQ("/dev/i2c-17", zerinhub04_lookup_i2c_eth(1));
	// Moving the matching adapter to i2c-50 moves the answer there, so the bus number comes from
	// the directory whose name matches.
	ASSERT_EQ(0, rename((cls + "i2c-17").c_str(), (cls + "i2c-50").c_str()));
	EXPECT_STREQ("/dev/i2c-50", zerinhub04_lookup_i2c_eth(1));
	// Puts the adapter back under i2c-17, as the tree was before the test.
	ASSERT_EQ(0, rename((cls + "i2c-50").c_str(), (cls + "i2c-17").c_str()));
}

TEST_F(Sfp, Presence)
{
	struct {
		// The identifier byte, A0h offset 0, that the module is given.
		int id; // -1: no module
		bool present;
	} cases[] = {{-1, false}, {0x00, false}, {0xff, false}, {0x03, true}, {0x0d, true}};
	for (auto &c : cases) {
		// Each case starts from an empty cage, so no earlier module leaks into it.
		hub().sim({"sfp", "XG1", "remove"});
		if (c.id >= 0) {
			SfpImage m = SfpImage::sr_module();
			m.mem[0] = (uint8_t)c.id;
			insert(m);
		} else if (fd < 0) {
			fd = hal_i2c_open("/dev/i2c-17");
		}
		EXPECT_EQ(c.present, sfp_eth_i2c_is_present(fd)) << c.id;
	}
	// Once the module is made silent, presence reads false.
	hub().sim({"sfp", "XG1", "silent"});
	EXPECT_FALSE(sfp_eth_i2c_is_present(fd));
}

TEST_F(Sfp, IdentityStrings)
{
	struct {
		// Replaces the whole 16-byte manufacturer field, A0h offsets 20 to 35.
		std::string field; // 16 bytes at A0h 20
		const char *text;
	} cases[] = {
		{"FINISAR CORP.   ", "FINISAR CORP."},
		{"0123456789ABCDEF", "0123456789ABCDEF"},
		{"                ", ""},
		{"A B  C          ", "A B  C"},
		{std::string("ACME\0\0\0\0\0\0\0\0\0\0\0\0", 16), "ACME"},
		{std::string("ACME  \0\0\0\0\0\0\0\0\0\0", 16), "ACME"},
		{"ACME\t\r\n \v\f      ", "ACME"},
		{"  LEAD          ", "  LEAD"},
		// Bytes that are no text are kept as read.
		{"CAF\xc9 \xff          ", "CAF\xc9 \xff"},
	};
	// Trailing blanks, NULs and tab, CR, LF, VT and FF are trimmed from the end only; leading and
	// inner blanks are kept.
	for (auto &c : cases) {
		SfpImage m = SfpImage::sr_module();
		m.raw(20, c.field);
		insert(m);
		// 16 field bytes plus the terminator; the 'x' fill makes an unterminated result fail
		// `EXPECT_STREQ`.
		char out[17];
		memset(out, 'x', sizeof(out));
		// The return value is the trimmed length, for example 13 for "FINISAR CORP.".
		EXPECT_EQ((int)strlen(c.text), sfp_eth_i2c_read_str(fd, out, 20, 17)) << c.text;
		EXPECT_STREQ(c.text, out);
	}
	char rev[5];
	// The revision field is 4 bytes at offset 56, so 5 bytes hold it and the terminator; "A",
	// blank-padded by `text()`, reads back with length 1.
	EXPECT_EQ(1, sfp_eth_i2c_read_str(fd, rev, 56, 5));
	EXPECT_STREQ("A", rev);
	hub().sim({"sfp", "XG1", "remove"});
	// Once the cage is emptied, a read returns a negative value.
	EXPECT_LT(sfp_eth_i2c_read_str(fd, rev, 56, 5), 0);
}

TEST_F(Sfp, ModuleData)
{
	SfpImage m = SfpImage::sr_module();
	// Status at A2h 110 and the alarm and warning words at A2h 112 and 116 are zero in
	// `sr_module`, so the decoded flags can only come from these writes.
	m.bytes(256 + 110, {0x42});
	m.word(112, 0x8040);
	m.word(116, 0x2001);
	insert(m);
	sfp_eth_i2c_info_t info;
	// The 0x5a fill exposes any field that `get_info` leaves unwritten.
	memset(&info, 0x5a, sizeof(info));
	ASSERT_EQ(1, sfp_eth_i2c_get_info(fd, &info));
	EXPECT_STREQ("FINISAR CORP.", info.mfg);
	EXPECT_STREQ("FTLX8571D3BCL", info.pn);
	EXPECT_STREQ("A", info.rev);
	EXPECT_STREQ("AQG0V7B", info.sn);
	EXPECT_TRUE(info.has_diag);
	// A2h 96 holds 0x24 0x80: 36 whole degrees plus 0x80/256, which gives 36.5.
	EXPECT_DOUBLE_EQ(36.5, info.temp);
	// Raw readings in sr_module: vcc 0x80e8 = 33000 × 100 µV = 3.3 V; bias 0x0cb2 = 3250 × 2 µA =
	// 6.5 mA; tx 0x1770 = 6000 × 0.1 µW = 0.6 mW; rx 0x1388 = 5000 gives 0.5 mW.
	EXPECT_NEAR(3.3, info.vcc, 1e-9);
	EXPECT_NEAR(0.0065, info.tx_bias, 1e-12);
	EXPECT_NEAR(0.6, info.tx_power, 1e-9);
	EXPECT_NEAR(0.5, info.rx_power, 1e-9);
	EXPECT_EQ(0x42, info.stat);
	// Flag words are big-endian: 0x80 at 112 and 0x40 at 113 give 0x8040.
	EXPECT_EQ(0x8040, info.alarm);
	EXPECT_EQ(0x2001, info.warn);

	struct {
		uint16_t word;
		double celsius;
	} temps[] = {{0xff80, -0.5}, {0x8000, -128.0}, {0x7fff, 127.99609375}, {0x0000, 0.0}, {0x1901, 25.00390625}};
	for (auto &t : temps) {
		// Writes the live A2h bytes at 96 on device address 0x51 without reinserting the module,
		// so the next `get_info` on the same descriptor sees them.
		hub().sim({"sfp", "XG1", "set", "0x51", "96", std::to_string(t.word >> 8),
			   std::to_string(t.word & 0xff)});
		ASSERT_EQ(1, sfp_eth_i2c_get_info(fd, &info));
		EXPECT_DOUBLE_EQ(t.celsius, info.temp) << std::hex << t.word;
	}
}

// An externally calibrated module: the raw readings through the module's
// own constants. The same raw words as sr_module's, so identity constants
// must decode as the internal calibration does.
TEST_F(Sfp, ExternallyCalibratedModule)
{
	// Stores the float's bit pattern big-endian; `memcpy` takes the bits without type-punning
	// casts.
	auto put_float = [](SfpImage &m, size_t a2_off, float f) {
		uint32_t b;
		memcpy(&b, &f, sizeof(b));
		m.bytes(256 + a2_off, {(uint8_t)(b >> 24), (uint8_t)(b >> 16), (uint8_t)(b >> 8), (uint8_t)b});
	};
	const struct {
		const char *what;
		float rx4, rx3, rx2, rx1, rx0;
		// Slopes are unsigned 8.8 fixed point: 0x100 is 1.0, 0x180 is 1.5 and 0x080 is 0.5.
		uint16_t slopes[4]; // bias, tx power, temperature, vcc (8.8)
		int16_t offsets[4];
		double temp, vcc, bias, tx, rx;
	} cases[] = {
		{"identity", 0, 0, 0, 1, 0, {0x100, 0x100, 0x100, 0x100}, {0, 0, 0, 0}, 36.5, 3.3, 0.0065, 0.6, 0.5},
		{"constants",
		 0,
		 0,
		 1e-6f,
		 0.08f,
		 10,
		 {0x180, 0x080, 0x100, 0x100},
		 {-100, 200, -256, 100},
		 35.5,
		 3.31,
		 0.00955,
		 0.32,
		 (1e-6 * 5000 * 5000 + 0.08 * 5000 + 10) * 1e-4},
		{"no light below zero",
		 0,
		 0,
		 0,
		 -1,
		 0,
		 {0x100, 0, 0x100, 0x100},
		 {0, -5, 0, 0},
		 36.5,
		 3.3,
		 0.0065,
		 0,
		 0},
	};
	// Traced for "constants": bias 3250 × 1.5 − 100 = 4775, which is 9.55 mA; tx 6000 × 0.5 + 200
	// = 3200, which is 0.32 mW; temperature 0x2480 − 256 = 9088/256 = 35.5; vcc 33000 + 100 gives
	// 3.31 V. In "no light below zero", results that come out negative are reported as 0.
	for (const auto &c : cases) {
		SfpImage m = SfpImage::sr_module();
		m.bytes(92, {0x78}); // diagnostics, externally calibrated
		// The five rx coefficients run from Rx_PWR(4) at A2h 56 down to Rx_PWR(0) at 72, four
		// bytes each.
		put_float(m, 56, c.rx4);
		put_float(m, 60, c.rx3);
		put_float(m, 64, c.rx2);
		put_float(m, 68, c.rx1);
		put_float(m, 72, c.rx0);
		// Slope and offset pairs fill A2h 76 to 91 in `slopes[]` order: bias at 76/78, tx power
		// 80/82, temperature 84/86, vcc 88/90.
		for (int k = 0; k < 4; k++) {
			m.word(76 + 4 * k, c.slopes[k]);
			m.word(78 + 4 * k, (uint16_t)c.offsets[k]);
		}
		insert(m);
		sfp_eth_i2c_info_t info;
		ASSERT_EQ(1, sfp_eth_i2c_get_info(fd, &info)) << c.what;
		EXPECT_NEAR(c.temp, info.temp, 1e-9) << c.what;
		EXPECT_NEAR(c.vcc, info.vcc, 1e-9) << c.what;
		EXPECT_NEAR(c.bias, info.tx_bias, 1e-12) << c.what;
		EXPECT_NEAR(c.tx, info.tx_power, 1e-9) << c.what;
		// The rx coefficients are single floats, so the polynomial carries float rounding and the
		// tolerance is wider.
		EXPECT_NEAR(c.rx, info.rx_power, 1e-6) << c.what;
	}
}

TEST_F(Sfp, ModuleDataWithoutDiagnostics)
{
	sfp_eth_i2c_info_t info;
	// No diagnostics: not an error, the values stay zero.
	SfpImage m = SfpImage::sr_module();
	// 0x28 differs from sr_module's 0x68 only in bit 0x40, the bit this test clears to announce no
	// diagnostics.
	m.mem[92] = 0x28;
	insert(m);
	memset(&info, 0x5a, sizeof(info));
	EXPECT_EQ(1, sfp_eth_i2c_get_info(fd, &info));
	EXPECT_FALSE(info.has_diag);
	EXPECT_STREQ("AQG0V7B", info.sn);
	EXPECT_EQ(0.0, info.temp);
	EXPECT_EQ(0, info.warn);

	// Diagnostics promised but A2h silent.
	insert(SfpImage::sr_module(), 256);
	memset(&info, 0x5a, sizeof(info));
	// A2h unreadable gives 0, yet the identity is still filled in and the diagnostic values are
	// left at zero.
	EXPECT_EQ(0, sfp_eth_i2c_get_info(fd, &info));
	EXPECT_TRUE(info.has_diag);
	EXPECT_STREQ("FINISAR CORP.", info.mfg);
	EXPECT_EQ(0.0, info.vcc);

	// Identity unreadable: a zeroed record.
	hub().sim({"sfp", "XG1", "silent"});
	memset(&info, 0x5a, sizeof(info));
	EXPECT_EQ(0, sfp_eth_i2c_get_info(fd, &info));
	// After the 0x5a fill, a match with the value-initialized record shows that `get_info` zeroes
	// the whole record when the identity cannot be read.
	sfp_eth_i2c_info_t zero{};
	EXPECT_EQ(0, memcmp(&zero, &info, sizeof(info)));
}

TEST_F(Sfp, FlagReportShowsChangedWords)
{
	// Printed on every call; bias is shown in microamps, so 6.5 mA appears as 6500.00.
	const std::string diag = cyan("SFP XG1 Diag [°C]36.50 [V]3.30 TX[uA]6500.00 TX[mW]0.60 RX[mW]0.50");
	insert(SfpImage::sr_module());
	sfp_eth_i2c_info_t info{};
	// A word prints its lines only when it differs from the previous step: alarms in red, warnings
	// in yellow, status bits in green, bits 15 down to 6 only.
	struct {
		uint16_t alarm, warn;
		uint8_t stat;
		std::string err;
	} steps[] = {
		{0, 0, 0, diag},
		{0, 0x8000, 0, diag + yellow("SPF XG1 TEMP_HIGH  (36.50)")},
		// Unchanged: nothing but the trace.
		{0, 0x8000, 0, diag},
		// A changed word reports all its set bits.
		{0, 0x8040, 0, diag + yellow("SPF XG1 TEMP_HIGH  (36.50)") + yellow("SPF XG1 RXPOWER_LOW (0.50)")},
		{0x3c00, 0x8040, 0x46,
		 diag + red("SPF XG1 VCC_HIGH   (3.30)") + red("SPF XG1 VCC_LOW    (3.30)") +
			 red("SPF XG1 TXBIAS_HIGH (0.01)") + red("SPF XG1 TXBIAS_LOW (0.01)") +
			 green("SPF XG1 TX_DIS_OVR") + green("SPF XG1 TX_FAULT  ") + green("SPF XG1 RX_LOS    ")},
		// Bits 5-0 are not reported; a word cleared reports nothing.
		{0x3c00, 0x003f, 0x46, diag},
		{0x0300, 0x0000, 0x01,
		 diag + red("SPF XG1 TXPOWER_HIGH (0.60)") + red("SPF XG1 TXPOWER_LOW (0.60)") +
			 green("SPF XG1 DRDYn     ")},
	};
	for (auto &s : steps) {
		// Writes straight into the live A2h page at 0x51: status at 110, and the high byte then
		// the low byte of each flag word.
		hub().sim({"sfp", "XG1", "set", "0x51", "110", std::to_string(s.stat)});
		hub().sim({"sfp", "XG1", "set", "0x51", "112", std::to_string(s.alarm >> 8),
			   std::to_string(s.alarm & 0xff)});
		hub().sim({"sfp", "XG1", "set", "0x51", "116", std::to_string(s.warn >> 8),
			   std::to_string(s.warn & 0xff)});
		// The report goes to stderr only; stdout must stay empty.
		Captured c = capture([&] { EXPECT_EQ(1, sfp_eth_i2c_get_info_print(fd, "XG1", &info)); });
		EXPECT_EQ(s.err, c.err);
		EXPECT_EQ("", c.out);
	}
}

TEST_F(Sfp, FlagReportWithoutDiagnostics)
{
	SfpImage m = SfpImage::sr_module();
	// With byte 92 at zero there are no diagnostics; the print returns 0 and writes nothing, and a
	// silent module behaves the same.
	m.mem[92] = 0;
	insert(m);
	sfp_eth_i2c_info_t info{};
	Captured c = capture([&] { EXPECT_EQ(0, sfp_eth_i2c_get_info_print(fd, "CH0.1", &info)); });
	EXPECT_EQ("", c.err);
	hub().sim({"sfp", "XG1", "silent"});
	c = capture([&] { EXPECT_EQ(0, sfp_eth_i2c_get_info_print(fd, "CH0.1", &info)); });
	EXPECT_EQ("", c.err);
}

TEST_F(Sfp, DumpRows)
{
	SfpImage m = SfpImage::sr_module();
	struct {
		uint8_t diag_type;
		size_t image;
		size_t rows;
	} cases[] = {{0x68, 512, 32}, {0x28, 512, 16}, {0x40, 256, 16}};
	for (auto &c : cases) {
		m.mem[92] = c.diag_type;
		insert(m, c.image);
		Captured out = capture([&] { EXPECT_EQ(0, sfp_eth_i2c_print_hexdump(fd)); });
		EXPECT_EQ("", out.err);
		// Each row is 79 characters: an 8-digit offset, 2 spaces, two groups of 8 hex bytes (23
		// characters each) joined by 2 spaces, 2 spaces, 16 characters between bars, and a
		// newline.
		EXPECT_EQ(c.rows * 79, out.out.size()) << c.rows;
		EXPECT_EQ(c.rows, (size_t)std::count(out.out.begin(), out.out.end(), '\n'));
		EXPECT_EQ(0u,
			  out.out.find(
				  "00000000  03 04 07 10 00 00 00 00  00 00 00 06 67 00 00 00  |............g...|\n"));
		EXPECT_NE(std::string::npos,
			  out.out.find(
				  "00000010  08 03 00 00 46 49 4e 49  53 41 52 20 43 4f 52 50  |....FINISAR CORP|\n"));
		if (c.rows == 32) {
			EXPECT_NE(std::string::npos,
				  out.out.find("00000100  4e 00 f3 00 49 00 f8 00  00 00 00 00 00 00 "
					       "00 00  |N...I...........|\n"));
			EXPECT_NE(std::string::npos,
				  out.out.find("00000160  24 80 80 e8 0c b2 17 70  13 88 00 00 00 00 "
					       "00 00  |$......p........|\n"));
			// The row at offset 0x1f0 is the last one, the final 79 characters of the output.
			EXPECT_EQ(out.out.size() - 79, out.out.find("000001f0  "));
		}
	}
	// Identifier 0x00 or 0xff makes the dump return -1 without printing anything.
	for (uint8_t id : {0x00, 0xff}) {
		m.mem[0] = id;
		insert(m);
		Captured out = capture([&] { EXPECT_EQ(-1, sfp_eth_i2c_print_hexdump(fd)); });
		EXPECT_EQ("", out.out);
	}
	hub().sim({"sfp", "XG1", "remove"});
	EXPECT_EQ(-1, sfp_eth_i2c_print_hexdump(fd));
}

TEST(SfpText, CleanedForPublishing)
{
	struct {
		std::string in, out;
	} cases[] = {
		{"FINISAR CORP.", "FINISAR CORP."},
		{"", ""},
		{"CAF\xc3\xa9", "CAF??"},
		{"A\xff\x01~\x7f", "A??~?"},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.out, sfp_clean_str(c.in.c_str()));
}

} // namespace
