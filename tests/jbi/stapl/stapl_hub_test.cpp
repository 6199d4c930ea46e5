// Whole programs, assembled with jbcasm and run with jbcplay against a
// virtual hub: the IDCODE, user-flash words read, verified and programmed,
// and the clocks they make, decoded independently of the JTAG layer.
#include "tests/jbi/jtag_harness.h"
#include "tests/jbi/stapl/stapl_testutil.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
using namespace jtagtest;

// Path of a bundled listing under STAPL_PROGRAMS_DIR, set at build time.
std::string listing(const std::string &name) { return std::string(STAPL_PROGRAMS_DIR) + "/" + name; }

// Fixture: a virtual hub that jbcplay drives, plus a temporary directory for the assembled files.
class StaplHub : public ::testing::Test {
protected:
	Hub hub;
	hubtest::TempDir tmp;
	// The listing assembled by jbcasm.
	std::string build(const std::string &name)
	{
		// Assembles the listing into <tmp>/<name>.jbc; a jbcasm failure is recorded as a test
		// failure but the path is still returned, so later steps then fail on a missing file.
		std::string out = tmp.path + "/" + name + ".jbc";
		auto r = hubtest::run({"jbcasm", listing(name), out});
		EXPECT_EQ(0, r.status) << r.err;
		return out;
	}
	// Reads one field of the hub's simulated JTAG model, such as the TAP state or the flash access
	// mode.
	std::string model(const std::string &key) { return hub.field({"jtag"}, key); }
};

TEST_F(StaplHub, ReadsAndChecksTheIdcode)
{
	std::string f = build("idcode.lst");
	// -e makes jbcplay print exports, and SHOW=1 in the init list turns on the program's own
	// IDCODE line.
	auto r = hub.run({"jbcplay", "-e", f, "READ_IDCODE", "SHOW=1"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("Export: key = \"IDCODE\", 32 bits, value = HEX 0310A0DD\nIDCODE 784 41181\nSuccess\n", r.out);
	EXPECT_EQ("", r.err);
	EXPECT_EQ("IDLE", model("tap"));
	// Another version of the device passes the mask; another device does not.
	hub.hubsim({"jtag", "idcode", "0x1310A0DD"});
	EXPECT_EQ("Success\n", hub.run({"jbcplay", f, "read_idcode"}).out);
	hub.hubsim({"jtag", "idcode", "0x0310A0DC"});
	// A device that fails the mask is a STAPL exit code, not an error: status 0, with the text on
	// stdout.
	r = hub.run({"jbcplay", f, "read_idcode"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("Reading IDCODE failure\n", r.out);
}

TEST_F(StaplHub, ReadsAndVerifiesUserFlashWords)
{
	const uint32_t words[] = {0x11223344, 0x55667788, 0xDEADBEEF, 0x0BADF00D};
	// The four words go to user-flash addresses 16..19, which the listing reads by default.
	for (int i = 0; i < 4; i++)
		hub.set("ufm", 16 + i, words[i]);
	std::string f = build("ufm.lst");
	auto r = hub.run({"jbcplay", f, "VERIFY"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("Success\n", r.out);
	EXPECT_EQ("none", model("mode")); // flash access left
	r = hub.run({"jbcplay", "-e", f, "READ"});
	// The 128-bit export is printed from the top bit down, so the word read last (address 19)
	// comes first and the word from address 16 last.
	EXPECT_EQ("Export: key = \"WORDS\", 128 bits, value = HEX 0BADF00DDEADBEEF5566778811223344\nSuccess\n", r.out);
	// One word further on the words do not match.
	r = hub.run({"jbcplay", f, "VERIFY", "ADDRESS=17"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("Device verify failure\n", r.out);
	// Changing one bit of one word is enough to fail verify at the default address.
	hub.set("ufm", 18, 0xDEADBEEE);
	EXPECT_EQ("Device verify failure\n", hub.run({"jbcplay", f, "VERIFY"}).out);
}

TEST_F(StaplHub, ProgramsUserFlashWords)
{
	hub.set("ufm", 0x40, 0);
	std::string f = build("ufm.lst");
	auto r = hub.run({"jbcplay", f, "PROGRAM", "ADDRESS=64"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("Success\n", r.out);
	// ADDRESS=64 is the 0x40 set to 0 just before, so a value other than 0 shows the sector was
	// erased before the write.
	EXPECT_EQ(0x12345678u, hub.get("ufm", 64)); // erased first, then programmed
	EXPECT_EQ(0xCAFEF00Du, hub.get("ufm", 65));
	// Only two words are programmed, so the third keeps the erased value of all ones.
	EXPECT_EQ(0xFFFFFFFFu, hub.get("ufm", 66));
}

TEST_F(StaplHub, ClocksOfAVerify)
{
	// jbi_execute runs in a child process against the hub so its JTAG clocks are recorded to a
	// trace, which is then decoded here without the JTAG layer.
	std::string path = build("ufm.lst");
	std::string data = hubtest::read_file(path);
	std::vector<uint8_t> f(data.begin(), data.end());
	auto run = in_child(hub.dir(), [&] {
		long addr;
		int code = -1, ver;
		int rc = jbi_execute(f.data(), (long)f.size(), nullptr, 0, "VERIFY", nullptr, 1, &addr, &code, &ver);
		// keep_value hands values to the parent in order; kept_as(0) is rc and kept_as(1) the exit
		// code.
		keep_value(rc);
		keep_value(code);
		return 0;
	});
	ASSERT_EQ(0, run.status) << run.err;
	EXPECT_EQ(0, run.kept_as<int>(0));
	// rc 0 with exit code 11 is the format-2 "Device verify failure": the fresh hub's flash does
	// not hold the expected words.
	EXPECT_EQ(11, run.kept_as<int>(1)); // blank flash
	std::string error;
	auto clocks = clocks_of(decode(run.trace, &error));
	ASSERT_EQ("", error);
	// A fresh process: reset to IDLE first.
	EXPECT_EQ("111110", tms_string(clocks).substr(0, 6));
	std::vector<unsigned> ir;
	std::vector<size_t> dr;
	// IR scans are kept by the value shifted in and DR scans by length only; IR scans without TDI
	// bits are skipped.
	for (const Scan &s : scans_of(clocks)) {
		if (s.ir && !s.tdi.empty())
			ir.push_back((unsigned)value_of(s.tdi));
		else if (!s.ir)
			dr.push_back(s.tdi.size());
	}
	// These sequences pin the exact instructions and DR lengths the ufm listing produces for
	// VERIFY, so a change to the listing or to the JTAG layer shows up here.
	EXPECT_EQ((std::vector<unsigned>{0x199, 0x203, 0x205, 0x166, 0x3FF}), ir);
	EXPECT_EQ((std::vector<size_t>{23, 32, 32, 32, 32}), dr);
	// The reset flag: five TMS = 1 and one TMS = 0 at the very end.
	EXPECT_EQ("111110", tms_string(clocks).substr(clocks.size() - 6));
}

// A hand-written format-1 program: two ones of PREDR padding, three bits of PREIR padding taken
// from PRE, one bit of POSTDR padding, and stop states IDLE after IR and DRPAUSE after DR.
TEST_F(StaplHub, PaddingAndStopStates)
{
	auto f = stapltest::assemble(R"(
.format 1
.boolean IR[10] = $006
.boolean PRE[4] = #0100
.boolean D[8] = $A5
.boolean C[8]
	PUSH 2
	PAD PREDR		; ones
	PUSH 3
	PUSH 1
	PADA PREIR, PRE		; PRE[3..1] = 010
	PUSH 1
	PAD POSTDR
	IRSTOP IDLE
	DRSTOP DRPAUSE
	PUSH 10
	PUSH 0
	IRSCAN IR
	PUSH 8
	PUSH 0
	PUSH 0
	DRSWAP D, C
	PUSH 0
	EXIT
)");
	auto run = in_child(hub.dir(), [&] {
		long addr;
		int code = -1, ver;
		keep_value(jbi_execute(f.data(), (long)f.size(), nullptr, 0, nullptr, nullptr, 0, &addr, &code, &ver));
		// The final TAP state is kept to confirm that DRSTOP DRPAUSE took effect after the DR
		// scan.
		keep_value(jbi_jtag_state);
		return 0;
	});
	ASSERT_EQ(0, run.status) << run.err;
	EXPECT_EQ(0, run.kept_as<int>(0));
	EXPECT_EQ(JTAG_DRPAUSE, run.kept_as<int>(1));
	std::string error;
	auto scans = scans_of(clocks_of(decode(run.trace, &error)));
	ASSERT_EQ("", error);
	// Padding and stop-state instructions add no scans of their own, so only the IR scan and the
	// DR swap appear.
	ASSERT_EQ(2u, scans.size());
	EXPECT_TRUE(scans[0].ir);
	EXPECT_EQ("010"
		  "0110000000",
		  bit_string(scans[0].tdi)); // preamble first, then 0x006 LSB first
	EXPECT_FALSE(scans[1].ir);
	// The leading "11" is the PREDR padding of two ones and the trailing "1" the single POSTDR
	// bit.
	EXPECT_EQ("11"
		  "10100101"
		  "1",
		  bit_string(scans[1].tdi)); // 0xA5 LSB first between the padding
}

TEST_F(StaplHub, FormatOneProgramWithExports)
{
	std::string f = build("arith.lst");
	// --exports with no action: format 1 runs anyway, printing the warning on stderr; the 289-bit
	// export prints the top 288 bits as 72 hex digits and bit 0 on a line of its own.
	auto r = hub.run({"jbcplay", "--exports", f});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("Export: key = \"FACTORIAL\", value = 3628800\n"
		  "Export: key = \"BITS\", 289 bits, value = HEX\n" +
			  std::string(72, '0') + "\n1\nN! = 3628800\nSuccess\n",
		  r.out);
	EXPECT_EQ("no action specified for Jam STAPL file.\n", r.err);
	// "X" is an arbitrary action, ignored by format 1, while N=5 from the init list replaces the
	// default and gives 5! = 120.
	r = hub.run({"jbcplay", f, "X", "N=5"});
	EXPECT_EQ("N! = 120\nSuccess\n", r.out);
}

TEST_F(StaplHub, MostInstructionsOnce)
{
	auto r = hub.run({"jbcplay", "-e", build("ops.lst"), "ANY"});
	EXPECT_EQ(0, r.status) << r.err;
	// ops.lst exercises most opcodes; the expected output is the program's own print, an empty
	// PRINT line and its one export.
	EXPECT_EQ("ops 64\n\nExport: key = \"J\", value = 36\nSuccess\n", r.out);
}

TEST_F(StaplHub, InfoAndUsercode)
{
	std::string f = build("ufm.lst");
	// --info needs no hub: it prints the CRC check, format, notes and, for format 2, each action
	// with its description and procedures.
	auto r = hubtest::run({"jbcplay", "--info", f});
	EXPECT_EQ(0, r.status) << r.err;
	std::string out = r.out;
	// The report must begin with the CRC line; its values depend on the assembled bytes and are
	// not compared.
	EXPECT_EQ(0u, out.find("CRC: stored 0x")) << out;
	EXPECT_NE(std::string::npos, out.find(": ok\nformat: 2\nnote: USERCODE = \"0000CAFE\"\n"
					      "actions: 3, procedures: 5\n"
					      "action: VERIFY \"Verify four words of user flash\"\n"
					      "    procedure: read\n    procedure: verify\n"
					      "action: READ \"Read four words of user flash\"\n"
					      "    procedure: read\n    procedure: export\n"
					      "action: PROGRAM \"Erase the sector and program two words\"\n"
					      "    procedure: program\n"))
		<< out;
	// --usercode prints the USERCODE note as a lower-case 0x number; -i gives the same report as
	// --info, and format 1 has no action lines.
	r = hubtest::run({"jbcplay", "--usercode", build("arith.lst")});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("0x00a1b2c3\n", r.out);
	r = hubtest::run({"jbcplay", "-i", build("arith.lst")});
	EXPECT_EQ(0, r.status);
	EXPECT_NE(std::string::npos, r.out.find("format: 1\nnote: USERCODE = \"00A1B2C3\"\n")) << r.out;
	EXPECT_EQ(std::string::npos, r.out.find("action"));
}

TEST_F(StaplHub, CommandFailures)
{
	std::string f = build("ufm.lst");
	std::string data = hubtest::read_file(f);
	// Flipping bit 6 of byte 100 breaks the CRC: --info reports it on stdout, while running
	// reports it on stderr, both with status 9.
	data[100] ^= 0x40;
	std::string bad = tmp.path + "/bad.jbc";
	hubtest::write_file(bad, data);
	auto r = hubtest::run({"jbcplay", "--info", bad});
	EXPECT_EQ(9, r.status);
	EXPECT_NE(std::string::npos, r.out.find("CRC mismatch")) << r.out;
	r = hub.run({"jbcplay", bad, "VERIFY"});
	EXPECT_EQ(9, r.status);
	EXPECT_EQ("CRC mismatch", r.err);
	// A non-byte-code file makes --info exit 2, and --usercode then prints all ones, with its
	// status left unchecked.
	hubtest::write_file(bad, std::string(52, 'J'));
	EXPECT_EQ(2, hubtest::run({"jbcplay", "--info", bad}).status);
	EXPECT_EQ("0xffffffff\n", hubtest::run({"jbcplay", "--usercode", bad}).out);
	r = hub.run({"jbcplay", f, "ERASE"});
	EXPECT_EQ(24, r.status);
	EXPECT_EQ("action \"ERASE\" is not supported for " + f + "\n", r.err);
	// A missing file, an init entry without '=', and no arguments at all each end with status 255.
	r = hub.run({"jbcplay", tmp.path + "/none.jbc", "VERIFY"});
	EXPECT_EQ(255, r.status);
	EXPECT_EQ(255, hubtest::run({"jbcplay", "--info", tmp.path + "/none.jbc"}).status);
	EXPECT_EQ(255, hubtest::run({"jbcplay", f, "VERIFY", "NOEQUALS"}).status);
	EXPECT_EQ(255, hubtest::run({"jbcplay"}).status);
}

TEST_F(StaplHub, AssemblerNamesTheLineOfTheFirstError)
{
	std::string lst = tmp.path + "/bad.lst";
	hubtest::write_file(lst, ".format 2\n.integer X\n\tPUSHV Y\n\tFOO\n");
	auto r = hubtest::run({"jbcasm", lst, tmp.path + "/bad.jbc"});
	EXPECT_EQ(1, r.status);
	EXPECT_NE(std::string::npos, r.err.find(lst + ", line 3: undeclared variable 'Y'")) << r.err;
	hubtest::write_file(lst, ".format 2\n\tJMP nowhere\n\n");
	r = hubtest::run({"jbcasm", lst, tmp.path + "/bad.jbc"});
	EXPECT_EQ(1, r.status);
	// Label names are reported in upper case, so "nowhere" shows as NOWHERE.
	EXPECT_NE(std::string::npos, r.err.find("line 2: undefined label 'NOWHERE'")) << r.err;
	// A listing that does not exist also gives status 1.
	r = hubtest::run({"jbcasm", tmp.path + "/none.lst", tmp.path + "/bad.jbc"});
	EXPECT_EQ(1, r.status);
}

} // namespace
