// The CPLD commands and the checksum block, against the virtual hub's
// CPLD: what they shift, what ends up in the user flash, what they return.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "jbi/cpld_cmd.h"
#include "jbi/jbi_jtag.h"
#include "tests/jbi/jtag_harness.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
using namespace jtagtest;

// The board's user flash, read and written as the file it is.
std::vector<uint32_t> ufm(const Hub &hub, uint32_t addr, size_t n)
{
	// Word address `addr` is byte offset addr × 4 in the ufm file; words are read in host byte
	// order.
	std::vector<uint32_t> w(n);
	int fd = open((hub.dir() + "/ufm").c_str(), O_RDONLY);
	EXPECT_EQ((ssize_t)(n * 4), pread(fd, w.data(), n * 4, addr * 4));
	close(fd);
	return w;
}

// Writes the file directly, without JTAG, to set flash contents before a test.
void put_ufm(const Hub &hub, uint32_t addr, const std::vector<uint32_t> &w)
{
	int fd = open((hub.dir() + "/ufm").c_str(), O_WRONLY);
	EXPECT_EQ((ssize_t)(w.size() * 4), pwrite(fd, w.data(), w.size() * 4, addr * 4));
	close(fd);
}

std::string model(const Hub &hub, const std::string &key) { return hub.field({"jtag"}, key); }

// Decodes the child's JTAG trace and splits its clocks into scans; any decode error fails the
// test.
std::vector<Scan> scans(const ChildRun &r)
{
	std::string error;
	auto ev = decode(r.trace, &error);
	EXPECT_EQ("", error);
	return scans_of(clocks_of(ev));
}

std::vector<unsigned> instructions(const std::vector<Scan> &s)
{
	std::vector<unsigned> ir;
	// A pass through IRCAPTURE without shifting (on the way to IRPAUSE) loads nothing.
	for (const Scan &x : s)
		if (x.ir && !x.tdi.empty())
			ir.push_back((unsigned)value_of(x.tdi));
	return ir;
}

// Bit lengths of the data-register scans, in shift order.
std::vector<size_t> dr_lengths(const std::vector<Scan> &s)
{
	std::vector<size_t> n;
	for (const Scan &x : s)
		if (!x.ir)
			n.push_back(x.tdi.size());
	return n;
}

// The block as written: header words, then the payload little-endian.
std::vector<uint32_t> block_words(const std::string &payload, uint16_t crc)
{
	// An 8-byte header plus the payload rounded up to whole words and zero-padded; "hello" gives 8
	// + 8 = 16 bytes, four words.
	std::vector<uint8_t> b(8 + (payload.size() + 3) / 4 * 4, 0);
	b[0] = 1;
	b[2] = crc & 0xff;
	b[3] = crc >> 8;
	// The length is little-endian at bytes 4 and 5. With an empty payload and CRC 0xffff, word 0
	// is 0xFFFF0001 and word 1 is 0.
	b[4] = payload.size() & 0xff;
	b[5] = payload.size() >> 8;
	memcpy(b.data() + 8, payload.data(), payload.size());
	std::vector<uint32_t> w(b.size() / 4);
	for (size_t i = 0; i < w.size(); i++)
		w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 3] << 24;
	return w;
}

struct BlockRead {
	int rc;
	std::string text;
};

BlockRead read_block(const Hub &hub, ChildRun *run = nullptr)
{
	// Runs in a child process; the child keeps the int result first and then the text, so `kept`
	// holds the `sizeof(int)` bytes of rc followed by the string.
	auto r = in_child(hub.dir(), [] {
		static char dest[FLASH_BLOCK_MAX + 1];
		// Filled with 0x55 and sized one byte past a block, so `strnlen` stops at the terminator
		// the call writes, or at the buffer's end.
		memset(dest, 0x55, sizeof(dest));
		int rc = read_flash_checksum_block(0x200, dest);
		keep_value(rc);
		keep(dest, strnlen(dest, sizeof(dest)));
		return 0;
	});
	EXPECT_EQ(0, r.status) << r.err;
	// `std::min` keeps the substring start inside `kept` even if fewer bytes than an int came
	// back.
	BlockRead b{r.kept_as<int>(), std::string(r.kept.begin() + std::min(r.kept.size(), sizeof(int)), r.kept.end())};
	if (run)
		*run = std::move(r);
	return b;
}

// Runs in a child like `read_block` and returns what `write_flash_checksum_block` returned: the
// payload length on success, or an error code.
int write_block(const Hub &hub, const std::string &payload, ChildRun *run = nullptr)
{
	auto r = in_child(hub.dir(), [&] {
		keep_value(write_flash_checksum_block(0x200, payload.data(), (int)payload.size()));
		return 0;
	});
	EXPECT_EQ(0, r.status) << r.err;
	int rc = r.kept_as<int>();
	if (run)
		*run = std::move(r);
	return rc;
}

TEST(CpldCrc, Ccitt)
{
	// 0x29B1 is the CRC-16/CCITT-FALSE check value for "123456789"; no input at all leaves the
	// initial value 0xFFFF.
	EXPECT_EQ(0x29B1, crc16((const uint8_t *)"123456789", 9));
	EXPECT_EQ(0xFFFF, crc16(nullptr, 0));
}

TEST(CpldPinMap, EntriesAndLookup)
{
	ASSERT_NE(nullptr, get_iomap(0, 3));
	EXPECT_STREQ("unused pad", get_iomap(0, 3)->name);
	// Only device 0 has a map; pads below 0 and above 80 give nullptr, while pad 80 gives an entry
	// with index 0 and no name.
	EXPECT_EQ(nullptr, get_iomap(1, 3));
	EXPECT_EQ(nullptr, get_iomap(0, -1));
	EXPECT_EQ(nullptr, get_iomap(0, 81));
	int pins = 0;
	// Each entry's index equals its position, and 52 names are I/O pins.
	for (int i = 0; i < MAXV_MBGA68_PADS; i++) {
		EXPECT_EQ(i, maxv_mbga68_io_map[i].index);
		pins += strncmp(maxv_mbga68_io_map[i].name, "I/O pin ", 8) == 0;
	}
	EXPECT_EQ(52, pins);
	EXPECT_STREQ("I/O pin G2", get_iomap(0, 0)->name);
	EXPECT_STREQ("I/O pin G6", get_iomap(0, 66)->name);
	EXPECT_STREQ("I/O pin J2", get_iomap(0, 79)->name);
	EXPECT_EQ(0, get_iomap(0, 80)->index);
	EXPECT_EQ(nullptr, get_iomap(0, 80)->name);
}

TEST(CpldCommands, Idcode)
{
	Hub hub;
	auto read_id = [&] {
		return in_child(hub.dir(), [] {
			uint32_t id = 0;
			int rc = read_cmd_code(CPLD_IR_IDCODE, &id);
			keep_value(id);
			return rc;
		});
	};
	auto r = read_id();
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ(0x0310A0DDu, r.kept_as<uint32_t>());
	// Changing the model's IDCODE changes what is read, so the value comes from the scan.
	ASSERT_EQ(0, hub.hubsim({"jtag", "idcode", "0x12345678"}).status);
	EXPECT_EQ(0x12345678u, read_id().kept_as<uint32_t>());
}

// Which instructions and data scans each command shifts, and whether it
// hands the port back.
TEST(CpldCommands, InstructionSequences)
{
	// `ir`: the instruction values in shift order; `dr`: the data-scan lengths; `released`:
	// whether the last trace event hands the port back.
	struct Case {
		const char *name;
		std::function<int()> fn;
		std::vector<unsigned> ir;
		std::vector<size_t> dr;
		bool released;
	} cases[] = {
		{"read_cmd_code",
		 [] {
			 uint32_t v;
			 return read_cmd_code(CPLD_IR_IDCODE, &v);
		 },
		 {0x006},
		 {32},
		 true},
		{"write_device ufm",
		 [] {
			 uint32_t w[2] = {1, 2};
			 return write_device(0x10, w, 2, 1);
		 },
		 {0x199, 0x203, 0x2F4, 0x166, 0x3FF},
		 {23, 32, 32},
		 true},
		{"write_device isc",
		 [] {
			 uint32_t w[1] = {1};
			 return write_device(0x10, w, 1, 0);
		 },
		 {0x2CC, 0x203, 0x2F4, 0x201, 0x3FF},
		 {23, 32},
		 true},
		{"read_device ufm",
		 [] {
			 uint32_t w[3];
			 return read_device(0x10, w, 3, 1);
		 },
		 {0x199, 0x203, 0x205, 0x166, 0x3FF},
		 {23, 32, 32, 32},
		 true},
		{"erase_device",
		 [] { return erase_device(0x10, 1); },
		 {0x199, 0x203, 0x2F2, 0x166, 0x3FF},
		 {23},
		 false},
		{"read_io",
		 [] {
			 uint8_t p[80];
			 return read_io(p, 80);
		 },
		 {0x005, 0x3FF},
		 {240},
		 true},
		{"force_sram_download",
		 [] { return force_sram_download(); },
		 {0x001, 0x203, 0x205, 0x201, 0x3FF},
		 {23, 16},
		 true},
	};
	for (const Case &c : cases) {
		Hub hub;
		auto r = in_child(hub.dir(), c.fn);
		ASSERT_EQ(0, r.status) << c.name << r.err;
		std::string error;
		auto ev = decode(r.trace, &error);
		EXPECT_EQ("", error);
		auto clocks = clocks_of(ev);
		// Five clocks with TMS high reach Test-Logic-Reset from any TAP state, and the 0 then
		// moves to Run-Test/Idle.
		EXPECT_EQ("111110", tms_string(clocks).substr(0, 6)) << c.name << ": starts with a TAP reset";
		auto s = scans_of(clocks);
		EXPECT_EQ(c.ir, instructions(s)) << c.name;
		EXPECT_EQ(c.dr, dr_lengths(s)) << c.name;
		EXPECT_EQ(c.released, !ev.empty() && ev.back().kind == Event::RELEASE) << c.name;
		// Every command, even erase, which keeps the port, leaves the TAP in IDLE.
		EXPECT_EQ("IDLE", model(hub, "tap")) << c.name;
	}
}

TEST(CpldCommands, AddressIsShiftedMostSignificantBitFirst)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		uint32_t w[1];
		return read_device(0x200, w, 1, 1);
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto s = scans(r);
	ASSERT_GE(s.size(), 3u);
	// Scan 0 is the first instruction, scan 1 loads 0x203, and scan 2 carries the address.
	ASSERT_EQ(0x203u, value_of(s[1].tdi));
	// 0x200 in 23 bits has bit 9 set, the 14th bit shifted when the most significant bit goes
	// first.
	EXPECT_EQ("0000000"
		  "0000001000000000",
		  bit_string(s[2].tdi));
	// After the one word read, the flash address has moved on by one.
	EXPECT_EQ("0x201", model(hub, "address"));
}

TEST(CpldCommands, WordsProgramOnlyClearBitsAndReadBack)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		// Programming only clears bits: 0xF0F01234 followed by 0x0F0FFFFF leaves their AND,
		// 0x00001234. Word 3 is never written and stays 0xffffffff.
		uint32_t a[3] = {0xF0F01234, 0x80000001, 0x00000000};
		uint32_t b[1] = {0x0F0FFFFF};
		uint32_t back[4] = {0, 0, 0, 0};
		int rc = write_device(0x10, a, 3, 1);
		rc |= write_device(0x10, b, 1, 1);
		rc |= read_device(0x10, back, 4, 1);
		keep(back, sizeof(back));
		// The configuration-flash variant leaves the user flash alone.
		uint32_t c[1] = {0};
		// Word 0x13 is word 3 of the user flash, which still reads 0xffffffff after this
		// configuration-flash write.
		rc |= write_device(0x13, c, 1, 0);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ((std::vector<uint32_t>{0x00001234, 0x80000001, 0, 0xffffffff}), ufm(hub, 0x10, 4));
	EXPECT_EQ(0x00001234u, r.kept_as<uint32_t>(0));
	EXPECT_EQ(0x80000001u, r.kept_as<uint32_t>(1));
	EXPECT_EQ(0u, r.kept_as<uint32_t>(2));
	EXPECT_EQ(0xffffffffu, r.kept_as<uint32_t>(3));
}

// What each instruction leaves the TAP doing after its IR scan (from IDLE,
// stopping in IRPAUSE as every command does): the clocks and the sleep.
TEST(CpldCommands, PauseAfterEachInstruction)
{
	// From IDLE: 1100 reaches Shift-IR; ten clocks shift the 10-bit instruction, with TMS 1 on the
	// last to reach Exit1-IR; the final 0 enters Pause-IR.
	const std::string scan = "1100"
				 "0000000001"
				 "0";
	// 110 goes from the pause state through Update to IDLE, then three clocks are spent there.
	const std::string idle3 = "110"
				  "000";
	struct {
		unsigned ir;
		std::string tms;
		double min_s;
	} cases[] = {
		{CPLD_IR_IDCODE, scan + idle3, 0},
		{CPLD_IR_BYPASS, scan + idle3, 0},
		{CPLD_IR_ADDRESS, scan, 0},
		{CPLD_IR_ISC_ENABLE, scan + idle3, 0.010},
		{CPLD_IR_ISC_DISABLE, scan + idle3, 0.010},
		{CPLD_IR_ERASE, scan + idle3 + "000" + "11010", 0.350},
	};
	for (auto &c : cases) {
		Hub hub;
		unsigned ir = c.ir;
		auto r = in_child(hub.dir(), [ir] {
			jbi_init_jtag();
			jbi_set_irstop_state(JTAG_IRPAUSE);
			int rc = jbi_goto_jtag_state(JTAG_IDLE);
			// Marks bracket the clocks of `ir_cmd` alone; stamps time it for the sleep check.
			mark();
			stamp();
			rc |= ir_cmd(ir);
			stamp();
			mark();
			return rc;
		});
		ASSERT_EQ(0, r.status) << r.err;
		std::string error;
		auto ev = decode(r.trace, &error);
		EXPECT_EQ("", error);
		EXPECT_EQ(c.tms, tms_string(clocks_between(ev, r.marks[0], r.marks[1]))) << std::hex << c.ir;
		EXPECT_GE(r.times[1] - r.times[0], c.min_s) << std::hex << c.ir;
	}
	// Each programmed word: its scan, back to IDLE, 3 clocks, 100 us there.
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		uint32_t w[3] = {1, 2, 3};
		return write_device(0x10, w, 3, 1);
	});
	ASSERT_EQ(0, r.status) << r.err;
	std::string error;
	// Per word: 100 reaches Shift-DR, 31 zeros and a final 1 shift the 32 bits, 0 pauses, then
	// `idle3`.
	std::string word = "100" + std::string(31, '0') + "1" + "0" + idle3;
	EXPECT_NE(std::string::npos,
		  tms_string(clocks_of(decode(r.trace, &error))).find(idle3 + word + word + word + scan));
}

TEST(CpldCommands, EraseClearsTheSectorOfTheAddressAndKeepsThePort)
{
	Hub hub;
	// Zeros are planted at both edges; the erase at 0x345 clears 0x200 through 0x7ff but leaves
	// 0x1ff at zero.
	put_ufm(hub, 0x1ff, {0, 0, 0});
	put_ufm(hub, 0x7ff, {0});
	auto r = in_child(hub.dir(), [] {
		stamp();
		int rc = erase_device(0x345, 1);
		stamp();
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ((std::vector<uint32_t>{0, 0xffffffff, 0xffffffff}), ufm(hub, 0x1ff, 3));
	EXPECT_EQ(0xffffffffu, ufm(hub, 0x7ff, 1)[0]);
	EXPECT_GE(r.times[1] - r.times[0], 0.350);
	std::string error;
	auto ev = decode(r.trace, &error);
	ASSERT_FALSE(ev.empty());
	// The trace ends with a clock, not a release, so erase keeps the port.
	EXPECT_EQ(Event::CLOCK, ev.back().kind);
}

TEST(CpldBlock, EmptyPayloadIsTwoWords)
{
	Hub hub;
	ASSERT_EQ(0, write_block(hub, ""));
	// Marker 1 and CRC 0xFFFF for no bytes, then a length word of 0; the next word stays erased.
	EXPECT_EQ((std::vector<uint32_t>{0xFFFF0001, 0, 0xffffffff}), ufm(hub, 0x200, 3));
	auto b = read_block(hub);
	EXPECT_EQ(0, b.rc);
	EXPECT_EQ("", b.text);
}

TEST(CpldBlock, FiveBytesAreFourWordsWrittenAndTwoThenFiveRead)
{
	Hub hub;
	ChildRun w;
	ASSERT_EQ(5, write_block(hub, "hello", &w));
	EXPECT_EQ(block_words("hello", crc16((const uint8_t *)"hello", 5)), ufm(hub, 0x200, 4));
	EXPECT_EQ(0xffffffffu, ufm(hub, 0x204, 1)[0]);
	auto ws = scans(w);
	// Two address scans: one for the erase, one for the write, which is followed by the four block
	// words.
	EXPECT_EQ((std::vector<size_t>{23, 23, 32, 32, 32, 32}), dr_lengths(ws)) << "erase, then write";
	EXPECT_EQ("0x204", model(hub, "address"));

	ChildRun r;
	auto b = read_block(hub, &r);
	EXPECT_EQ(5, b.rc);
	EXPECT_EQ("hello", b.text);
	// Header first, two words, then a second addressed read of five words, which leaves the
	// address at 0x205.
	EXPECT_EQ((std::vector<size_t>{23, 32, 32, 23, 32, 32, 32, 32, 32}), dr_lengths(scans(r)));
	EXPECT_EQ("0x205", model(hub, "address"));
}

TEST(CpldBlock, BadBlocksAreReportedAndLeaveNoPayload)
{
	Hub hub;
	// Never written: the marker reads 0xffff.
	ChildRun r;
	auto b = read_block(hub, &r);
	EXPECT_EQ(FLASH_EMARKER, b.rc);
	EXPECT_EQ("", b.text);

	// A length of 4097: refused after the header, without a second read.
	put_ufm(hub, 0x200, {0x00000001, 0x00001001});
	b = read_block(hub, &r);
	EXPECT_EQ(FLASH_ELENGTH, b.rc);
	EXPECT_EQ((std::vector<size_t>{23, 32, 32}), dr_lengths(scans(r)));

	// One payload bit flipped.
	ASSERT_EQ(11, write_block(hub, "hello world"));
	// Bit 10 of word 0x203 lies inside "hello world"'s bytes 4 to 7, so the CRC no longer matches.
	hub.set("ufm", 0x203, ufm(hub, 0x203, 1)[0] ^ 0x00000400);
	b = read_block(hub);
	EXPECT_EQ(FLASH_ECRC, b.rc);
	EXPECT_EQ("", b.text);
}

TEST(CpldBlock, LongestLengthFieldIsRead)
{
	Hub hub;
	std::string payload(4096, 'x');
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = (char)('a' + i % 26);
	// Written with `put_ufm`, not `write_block`; 4096 is one below the 4097 refused above.
	put_ufm(hub, 0x200, block_words(payload, crc16((const uint8_t *)payload.data(), 4096)));
	auto b = read_block(hub);
	EXPECT_EQ(4096, b.rc);
	EXPECT_EQ(payload, b.text);
}

TEST(CpldBlock, FullPayloadRoundTripsAndOneByteMoreIsRefusedBeforeTheErase)
{
	Hub hub;
	std::string payload(FLASH_PAYLOAD_MAX, ' ');
	// ' ' + i % 90 stays within 0x20 to 0x79, so there is no NUL and `read_block`'s `strnlen`
	// takes the whole payload.
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = (char)(' ' + i % 90);
	ASSERT_EQ(FLASH_PAYLOAD_MAX, write_block(hub, payload));
	auto before = ufm(hub, 0x200, 0x600);

	ChildRun r;
	EXPECT_EQ(FLASH_ESIZE, write_block(hub, payload + "!", &r));
	// The size is checked before any JTAG clocking.
	EXPECT_TRUE(r.trace.empty()) << "the CPLD was touched";
	EXPECT_EQ(before, ufm(hub, 0x200, 0x600));
	auto b = read_block(hub);
	EXPECT_EQ(FLASH_PAYLOAD_MAX, b.rc);
	EXPECT_EQ(payload, b.text);
}

// A JTAG step that fails (here: a workspace too small for the layer's
// buffers) comes back as FLASH_EDEVICE, never as a length, and the write
// then leaves the flash alone.
TEST(CpldBlock, DeviceFailureIsNotALength)
{
	Hub hub;
	ASSERT_EQ(5, write_block(hub, "hello"));
	auto before = ufm(hub, 0x200, 4);
	auto r = in_child(hub.dir(), [] {
		static unsigned char tiny[16];
		jbi_workspace = tiny;
		jbi_workspace_size = sizeof(tiny);
		char dest[FLASH_BLOCK_MAX + 1];
		keep_value(read_flash_checksum_block(0x200, dest));
		keep_value(write_flash_checksum_block(0x200, "bye", 3));
		keep_value(read_io((uint8_t *)dest, 80));
		return 0;
	});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ(FLASH_EDEVICE, r.kept_as<int>(0));
	EXPECT_EQ(FLASH_EDEVICE, r.kept_as<int>(1));
	// `read_io` passes the JTAG layer's own error code through unchanged.
	EXPECT_EQ(JBIC_OUT_OF_MEMORY, r.kept_as<int>(2));
	EXPECT_EQ(before, ufm(hub, 0x200, 4));
}

TEST(CpldCommands, ReadIoSamplesThePads)
{
	Hub hub;
	const std::pair<int, int> set[] = {{0, 5}, {3, 7}, {42, 1}, {79, 2}};
	for (auto &p : set)
		ASSERT_EQ(0, hub.hubsim({"jtag", "pad", std::to_string(p.first), std::to_string(p.second)}).status);
	auto r = in_child(hub.dir(), [] {
		uint8_t pads[80];
		memset(pads, 0xee, sizeof(pads));
		int rc = read_io(pads, 80);
		keep(pads, sizeof(pads));
		// A zero-length read returns -1, kept after the 80 pad bytes.
		keep_value(read_io(pads, 0));
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	ASSERT_EQ(80 + sizeof(int), r.kept.size());
	// Pads that were set read back their values and all others read 0; the 0xee fill would show
	// any pad left unwritten.
	for (int p = 0; p < 80; p++) {
		int want = 0;
		for (auto &s : set)
			if (s.first == p)
				want = s.second;
		EXPECT_EQ(want, r.kept[p]) << "pad " << p;
	}
	int none;
	memcpy(&none, r.kept.data() + 80, sizeof(int));
	EXPECT_EQ(-1, none);
}

TEST(CpldCommands, ConfigurationReload)
{
	Hub hub;
	// The model counts reloads: 0 on a fresh hub, 1 after one `force_sram_download`, which takes
	// at least 10 ms.
	EXPECT_EQ("0", model(hub, "reloads"));
	auto r = in_child(hub.dir(), [] {
		stamp();
		int rc = force_sram_download();
		stamp();
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ("1", model(hub, "reloads"));
	EXPECT_GE(r.times[1] - r.times[0], 0.010);
}

TEST(CpldCommands, DebugLines)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		// Level 3 turns on the trace lines; some go to stderr and some to stdout.
		JBI_PROG_DBG = 3;
		uint32_t w[1] = {0x12345678};
		int rc = write_device(0x200, w, 1, 1);
		rc |= read_device(0x200, w, 1, 1);
		rc |= erase_device(0x200, 1);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_NE(std::string::npos, r.err.find("\twrite_device(0200, 1)\n"));
	EXPECT_NE(std::string::npos, r.out.find("\t\twriting data[00] = 12345678\n"));
	// 1e6a2c48 is 0x12345678 with its 32 bits in reverse order.
	EXPECT_NE(std::string::npos, r.err.find("\t\ttdi_data = 1e6a2c48\n"));
	EXPECT_NE(std::string::npos, r.err.find("\tread_device(0200, 1)\n"));
	EXPECT_NE(std::string::npos, r.out.find("\t\ttdo_data[00] = 12345678\n"));
	EXPECT_NE(std::string::npos, r.err.find("\terase_device(0200)\n"));
}

} // namespace
