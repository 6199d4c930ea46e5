// clkbufcfg end to end against a virtual hub: what it says, its exit
// status, and what the journal shows it wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "clk/clkbufcfg.h"
#include "tests/support/background.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
using hubtest::Result;

const std::string kBin = hubtest::bin_dir() + "/clkbufcfg";

// Puts the binary path in front of the options, so each test lists only what it passes, and runs
// the program through the hub with a default limit of 30 seconds.
Result clk(const Hub &hub, std::vector<std::string> args, double timeout_s = 30)
{
	args.insert(args.begin(), kBin);
	return hub.run(args, {}, timeout_s);
}

// Stderr with its colour codes removed, so expectations can be written as plain "<err> ..." or
// "[VTRL] ..." text.
std::string plain(const Result &r) { return hubtest::strip_colour(r.err); }

// Removes the leading spaces of the simulator's padded field, so "   0x05" compares as "0x05". A
// field of only spaces makes find_first_not_of return npos, and then substr throws
// std::out_of_range.
std::string chip(const Hub &hub, const std::string &key)
{
	std::string v = hub.field({"si534x"}, key);
	return v.substr(v.find_first_not_of(' '));
}

// The buffer out of reset, as after a start.
void release(const Hub &hub) { hub.sim({"line", "clkbuf_reset", "0"}); }

// Only the buffer's writes (address 0x69 on i2c-0), in the order the journal recorded them.
std::vector<std::string> buffer_writes(const Hub &hub) { return hub.journal_lines("i2c-0:0x69 W"); }

// Formats one buffer write the way the journal records it, with lowercase hex, the address padded
// to four digits and the value to two. For example, bufw(0x0B24, 0xC0) gives "i2c-0:0x69 W 0x0b24
// 0xc0".
std::string bufw(uint32_t addr, uint32_t val)
{
	char s[64];
	snprintf(s, sizeof(s), "i2c-0:0x69 W 0x%04x 0x%02x", addr, val);
	return s;
}

TEST(Clkbufcfg, StartLoadsTheBuiltInPlanThenPulsesTheFabricResets)
{
	Hub hub;
	hub.sim({"si534x", "design_id", "FACTORY0"});
	// The simulated chip starts with a design ID other than the plan's, so the pre-config info
	// shows FACTORY0 and the post-config info shows the loaded ZHUB04B1.
	auto r = clk(hub, {"-s"});
	ASSERT_EQ(0, r.status) << r.err;
	std::string e = plain(r);
	// A position of 0 means the banner block opens stderr, rather than appearing somewhere later
	// in it.
	EXPECT_EQ(0u, e.find("[VTRL] " + kBin +
			     " r300\n[VTRL] CPLD F/W: 00000300\n"
			     "[VTRL] Enabling SiT5346 On-board reference\n"
			     "[VTRL] Opening clock buffer device /dev/i2c-0 ...\n"
			     "[VTRL] Clock buffer is ready...\n[VTRL] Pre-config info:\n"))
		<< e;
	for (const char *line :
	     {"[VTRL] \tDesign ID            = FACTORY0\n", "[VTRL] Active NVM Bank = 03 (1)\n",
	      "[VTRL] Loading Si5344 rev B settings...\n[VTRL] Post-config info:\n",
	      "[VTRL] Loaded DESIGN_ID = ZHUB04B1\n[VTRL] Clock buffer settings loaded successfully.\n"})
		EXPECT_NE(std::string::npos, e.find(line)) << line << e;
	EXPECT_EQ(std::string::npos, e.find("<warn>")) << e;

	// Every row of the plan, in order, then nothing else to the buffer.
	auto w = buffer_writes(hub);
	// The buffer must see every table row exactly once and in table order. ASSERT stops the test
	// before w[i] is indexed past a short journal.
	ASSERT_EQ((size_t)SI5345_REVB_REG_CONFIG_NUM_REGS, w.size());
	for (int i = 0; i < SI5345_REVB_REG_CONFIG_NUM_REGS; i++)
		ASSERT_EQ(bufw(si5345_revb_registers[i].address, si5345_revb_registers[i].value), w[i]) << i;
	EXPECT_EQ("ZHUB04B1", chip(hub, "design_id"));
	// The oscillator at word 0, pull 0, output enabled.
	EXPECT_EQ((std::vector<std::string>{"i2c-1:0x61 W 0x0 0x0000", "i2c-1:0x61 W 0x1 0x0400",
					    "i2c-1:0x61 W 0x2 0x0000", "i2c-1:0x61 W 0x1 0x0400"}),
		  hub.journal_lines("i2c-1:0x61 W"));
	// The fabric reset pulse sets 0x84 and 0x94 in top, then clears them, in that order and only
	// once.
	EXPECT_EQ((std::vector<std::string>{"top W 0x84 0x1f", "top W 0x94 0xff", "top W 0x84 0x0", "top W 0x94 0x0"}),
		  hub.journal_lines("top W"));
	// After a good start, the chip has no pending interrupt and reports lock.
	EXPECT_EQ("0", chip(hub, "irq"));
	EXPECT_EQ("1", chip(hub, "locked"));
}

TEST(Clkbufcfg, StartFailures)
{
	// Revision 0 silicon is refused before any buffer write, with status 95. A register stuck at
	// 0x0235 takes all rows and then fails the readback, with status 104.
	const struct {
		const char *name;
		std::vector<std::string> sim; // si534x settings
		int status;
		const char *says;
		size_t writes; // to the buffer
	} cases[] = {
		{"revision A silicon",
		 {"dev_rev", "0"},
		 95,
		 "<err> Si5344 Silicon revision (0) not supported, aborting\n",
		 0},
		{"a register that does not take its value",
		 {"stuck", "0x0235"},
		 104,
		 "<err> Bad readback detected. Check your system!\n",
		 (size_t)SI5345_REVB_REG_CONFIG_NUM_REGS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Hub hub;
		std::vector<std::string> set = {"si534x"};
		set.insert(set.end(), c.sim.begin(), c.sim.end());
		// The sim command is "si534x" followed by the case's key and value, for example {"si534x",
		// "dev_rev", "0"}.
		hub.sim(set);
		auto r = clk(hub, {"-s"});
		EXPECT_EQ(c.status, r.status);
		EXPECT_NE(std::string::npos, plain(r).find(c.says)) << plain(r);
		EXPECT_EQ(c.writes, buffer_writes(hub).size());
		// Neither failure reaches the fabric reset pulse, so the fabric is not reset on top of a
		// half-loaded buffer.
		EXPECT_EQ(0u, hub.journal_lines("top W").size()) << "no fabric reset after a failed start";
	}
}

TEST(Clkbufcfg, PlanFileTakesOnlyThirteenCharacterLines)
{
	// A row counts only as 13 characters ending in CR LF, such as "0x0B24,0xC0\r\n". In the first
	// case, the comment, the header, the LF-only repeat of 0x0949 and the short "0x05,0x1" row are
	// skipped, which leaves 3 writes.
	const struct {
		const char *name;
		std::string text;
		std::vector<std::string> writes;
		const char *says;
	} cases[] = {
		{"CR LF, with header and comments",
		 "# a comment line\r\nAddress,Data\r\n0x0B24,0xC0\r\n0x0B25,0x00\r\n0x0949,0x0B\r\n0x0949,0x0B\n"
		 "0x05,0x1\r\n",
		 {bufw(0x0B24, 0xC0), bufw(0x0B25, 0x00), bufw(0x0949, 0x0B)},
		 "[VTRL] Wrote 3 registers from input file.\n"},
		{"LF only: nothing, and a warning",
		 "Address,Data\n0x0B24,0xC0\n0x0B25,0x00\n",
		 {},
		 "[VTRL] Wrote 0 registers from input file.\n<warn> No regs written; are you sure this is the right "
		 "file ("},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Hub hub;
		std::string file = hub.dir() + "/plan.txt";
		hubtest::write_file(file, c.text);
		auto r = clk(hub, {"-f", file});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_NE(std::string::npos, plain(r).find(c.says)) << plain(r);
		EXPECT_EQ(c.writes, buffer_writes(hub));
		// Loading from a file still ends with the four fabric reset writes, even when the file
		// wrote nothing.
		EXPECT_EQ(4u, hub.journal_lines("top W").size());
	}

	// At level 3 every line read is shown, also those that are not used.
	{
		Hub hub;
		std::string file = hub.dir() + "/plan.txt";
		hubtest::write_file(file, "# a comment line\r\n0x0B24,0xC0\r\n0x0B25,0x00\n");
		// At level 3, the comment line and the LF-only line are echoed as <dbg> too, although they
		// are not written.
		auto r = clk(hub, {"-v", "3", "-f", file});
		EXPECT_EQ(0, r.status) << r.err;
		for (const char *line : {"<dbg> # a comment line\n", "<dbg> 0x0B24,0xC0\n", "<dbg> 0x0B25,0x00\n"})
			EXPECT_NE(std::string::npos, plain(r).find(line)) << line;
	}

	// A plan that cannot be read is an error, and the buffer keeps its plan.
	Hub hub;
	// A missing plan gives status 106 and an errno message. Neither the buffer nor the fabric is
	// touched.
	auto r = clk(hub, {"-f", hub.dir() + "/missing.txt"});
	EXPECT_EQ(106, r.status);
	EXPECT_NE(std::string::npos, plain(r).find("<err> failed opening " + hub.dir() +
						   "/missing.txt for r: (2 No such file or directory)"))
		<< plain(r);
	EXPECT_TRUE(buffer_writes(hub).empty());
	EXPECT_TRUE(hub.journal_lines("top W").empty());
}

TEST(Clkbufcfg, RegisterReadWriteOfBufferAndOscillator)
{
	Hub hub;
	// Takes the buffer out of reset first, so register access reaches the chip.
	release(hub);
	// -w takes hex without a 0x prefix. Stdout echoes the address and the data, both padded to
	// four digits.
	auto w = clk(hub, {"-w", "0b24", "c0"});
	EXPECT_EQ(0, w.status) << w.err;
	EXPECT_EQ("wr: addr=0x0b24 data=0x00c0\n", w.out);
	EXPECT_EQ(std::vector<std::string>{bufw(0x0B24, 0xC0)}, buffer_writes(hub));

	auto r = clk(hub, {"-r", "0x0b24"});
	EXPECT_EQ(0, r.status);
	// The read prints the data padded to two digits, not four as the write echo does.
	EXPECT_EQ("rd: addr=0x0b24 data=0xc0\n", r.out);

	// With 0x0949 stuck, writing 3 reads back 0x0f. The message shows both values and their xor,
	// 0x0f ^ 0x03 = 0x0c, and the exit status is 255.
	hub.sim({"si534x", "stuck", "0x0949"});
	auto bad = clk(hub, {"-w", "949", "3"});
	EXPECT_EQ(255, bad.status);
	EXPECT_NE(std::string::npos, plain(bad).find("data mismatch! is:0f shb:03 xor:0c")) << plain(bad);
	EXPECT_NE(std::string::npos, plain(bad).find("<err> SPI write failed.\n")) << plain(bad);

	// The oscillator: 16-bit words, the address's low byte.
	auto ow = clk(hub, {"-o", "-w", "100", "1234"});
	EXPECT_EQ(0, ow.status) << ow.err;
	EXPECT_EQ(std::vector<std::string>{"i2c-1:0x61 W 0x0 0x1234"}, hub.journal_lines("i2c-1:0x61 W"));
	auto orr = clk(hub, {"-o", "-r", "0"});
	EXPECT_EQ(0, orr.status) << "a successful read exits 0, whatever the word";
	// The read of register 0 returns the word just written, padded to four digits.
	EXPECT_EQ("rd: addr=0x0000 data=0x1234\n", orr.out);
	hub.sim({"sit5356", "silent", "1"});
	// When the oscillator stops answering, the read fails with a non-zero status and prints
	// nothing on stdout.
	auto gone = clk(hub, {"-o", "-r", "2"});
	EXPECT_NE(0, gone.status);
	EXPECT_NE(std::string::npos, plain(gone).find("<err> failed osc_rd\n")) << plain(gone);
	EXPECT_EQ("", gone.out);
}

TEST(Clkbufcfg, RegisterDumpIsFourKilobytes)
{
	Hub hub;
	release(hub);
	std::string file = hub.dir() + "/dump.bin";
	auto r = clk(hub, {"-D", file});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_NE(std::string::npos, plain(r).find("[VTRL] Register dump written to " + file + ". \n"));
	std::string d = hubtest::read_file(file);
	// The dump is the full 4096-byte register space. The checks read single fixed offsets, and
	// 0x026B starts the eight-character design ID that the plan loaded.
	ASSERT_EQ(4096u, d.size());
	EXPECT_EQ(0x44, (uint8_t)d[0x0002]);
	EXPECT_EQ(0x53, (uint8_t)d[0x0003]);
	EXPECT_EQ("ZHUB04B1", d.substr(0x026B, 8));
	EXPECT_EQ(0x02, (uint8_t)d[0x0536]);

	// A dump path in a missing directory fails with 106, the same status as a plan file that
	// cannot be opened.
	auto bad = clk(hub, {"-D", hub.dir() + "/no/such/dir"});
	EXPECT_EQ(106, bad.status);
	EXPECT_NE(std::string::npos, plain(bad).find("<err> failed opening " + hub.dir() + "/no/such/dir for w: (2 "));
}

TEST(Clkbufcfg, InputSelection)
{
	const struct {
		const char *arg;
		const char *in_sel, *mode;
		const char *says;
	} cases[] = {
		{"2", "0x05", "0x00", "[VTRL] Clock Selected: REF\n"},
		{"0", "0x01", "0x00", "[VTRL] Clock Selected: LOC\n"},
		{"7", "0x01", "0x02", "[VTRL] Clock Selected: unknown\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		Hub hub;
		release(hub);
		hub.sim({"si534x", "switch_mode", "0x02"});
		auto r = clk(hub, {"-I", c.arg});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_NE(std::string::npos, plain(r).find(c.says)) << plain(r);
		EXPECT_EQ(c.in_sel, chip(hub, "in_sel"));
		EXPECT_EQ(c.mode, chip(hub, "switch_mode"));
	}
}

TEST(Clkbufcfg, OutputsQueryAndSet)
{
	Hub hub;
	release(hub);
	// An all-ones mask is a query. It lists each output with its mask bit, name and state, and
	// writes nothing to the buffer.
	auto q = clk(hub, {"-O", "ffffffff"});
	EXPECT_EQ(0, q.status);
	std::string e = plain(q);
	EXPECT_NE(std::string::npos, e.find("[VTRL] mask 0x00000001 = NONE, state = disabled\n"
					    "[VTRL] mask 0x00000002 = B230_0, state = enabled\n"))
		<< e;
	EXPECT_NE(std::string::npos, e.find("[VTRL] mask 0x00000200 = FB (Zero-Delay), state = disabled\n")) << e;
	// Exactly ten "mask 0x" lines, one per output, from mask 0x00000001 to 0x00000200.
	EXPECT_EQ(10u, hubtest::count(e, "[VTRL] mask 0x"));
	EXPECT_TRUE(buffer_writes(hub).empty());

	// 0 is no request at all.
	auto none = clk(hub, {"-O", "0"});
	EXPECT_EQ(0, none.status);
	EXPECT_TRUE(buffer_writes(hub).empty());

	// Output 8 on, outputs 2-7 off; 1 stays on.
	auto s = clk(hub, {"-O", "102"});
	EXPECT_EQ(0, s.status) << s.err;
	auto w = buffer_writes(hub);
	std::vector<std::string> want = {bufw(0x0112, 0x07), bufw(0x0117, 0x07), bufw(0x011C, 0x07), bufw(0x0121, 0x07),
					 bufw(0x0126, 0x07), bufw(0x012B, 0x07), bufw(0x0130, 0x00)};
	EXPECT_EQ(want, w);
}

TEST(Clkbufcfg, InfoStatusRestartAndStop)
{
	Hub hub;
	release(hub);
	auto i = clk(hub, {"-i"});
	EXPECT_EQ(0, i.status);
	EXPECT_NE(std::string::npos, plain(i).find("[VTRL] \tPart Number          = Si5344\n")) << plain(i);
	EXPECT_NE(std::string::npos, plain(i).find("[VTRL] Clock Selected: LOC\n")) << plain(i);

	auto t = clk(hub, {"-t"});
	EXPECT_EQ(0, t.status);
	EXPECT_NE(std::string::npos, plain(t).find("[VTRL]  CLK Switch Mode: auto revert\n"));

	auto x = clk(hub, {"-x"});
	EXPECT_EQ(0, x.status) << x.err;
	EXPECT_NE(std::string::npos, plain(x).find("[VTRL] Issued soft reset.\n"));
	// The simulator counts soft resets, so exactly one -x gives 1.
	EXPECT_EQ("1", chip(hub, "soft_resets"));

	hub.sim({"si534x", "lol", "1"});
	auto tl = clk(hub, {"-t"});
	// With loss of lock set, -t exits 62.
	EXPECT_EQ(62, tl.status);

	hub.sim({"si534x", "lol", "0"});
	auto s = clk(hub, {"-S"});
	// -S exits 62 even with loss of lock cleared, and the simulated reset line then reads 1.
	EXPECT_EQ(62, s.status) << "62: the lock is gone, as a held buffer's is";
	EXPECT_NE(std::string::npos, plain(s).find("[VTRL] Clock buffers held in hardware RESET.\n"));
	EXPECT_EQ("0x00000001\n", hub.hubsim({"line", "clkbuf_reset"}).out);
}

TEST(Clkbufcfg, LockWaitTimesOut)
{
	Hub hub;
	release(hub);
	hub.sim({"si534x", "lol", "1"});
	auto r = clk(hub, {"-T"});
	EXPECT_EQ(62, r.status);
	// -T polls for lock while loss of lock stays set, then times out with 62 and reports the lock
	// and irq values it last saw.
	EXPECT_NE(std::string::npos, plain(r).find("<warn> timeout waiting for lock(0), irq(1)\n")) << plain(r);
}

TEST(Clkbufcfg, AuxiliaryClockingByHardwareRevision)
{
	const struct {
		std::vector<std::string> args;
		// hw_stat is placed in CPLD register 0x07 to pick the hardware revision.
		uint32_t hw_stat;
		int status;
		const char *in_sel, *mode;
		// In the case table, 0x0000 is the revision that refuses -a: alone it exits 161, and with
		// -s the start succeeds and only warns. out8_on expects exactly one 0x02 write to output
		// 8's register. top10 is the single value expected at top 0x10, or -1 for no write.
		bool out8_on; // output 8 powered up (it starts down)
		int top10;    // -1: not written
		const char *says;
	} cases[] = {
		{{"-a", "slave"}, 0x1000, 0, "0x05", "0x00", true, 0, ""},
		{{"-a", "Master"}, 0x2000, 0, "0x07", "0x00", true, 1, ""},
		{{"-a", "n"}, 0x1000, 0, "0x01", "0x02", false, 1, ""},
		{{"-a", "s"},
		 0x0000,
		 161,
		 "0x01",
		 "0x02",
		 false,
		 -1,
		 "Auxiliary clock input is not supported in rev A"},
		{{"-s", "-a", "s"}, 0x0000, 0, "0x01", "0x02", false, -1, "rev B or newer required.\n"},
	};
	for (const auto &c : cases) {
		// The trace name uses the first two arguments. Every case has at least two.
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		Hub hub;
		release(hub);
		hub.set("cpld", 0x07, c.hw_stat);
		// Output 8's config register is preset to 0x03, so output 8 starts down and a power-up
		// shows as its own write.
		hub.sim({"si534x", "0x0130", "0x03"});
		auto r = clk(hub, c.args);
		EXPECT_EQ(c.status, r.status) << r.err;
		EXPECT_NE(std::string::npos, plain(r).find(c.says)) << plain(r);
		EXPECT_EQ(c.in_sel, chip(hub, "in_sel"));
		EXPECT_EQ(c.mode, chip(hub, "switch_mode"));
		EXPECT_EQ(c.out8_on, hubtest::count(hub.journal(), bufw(0x0130, 0x02)) == 1);
		auto tw = hub.journal_lines("top W 0x10 ");
		if (c.top10 < 0)
			EXPECT_TRUE(tw.empty());
		else
			EXPECT_EQ(std::vector<std::string>{"top W 0x10 0x" + std::to_string(c.top10)}, tw);
	}

	Hub hub;
	// An unknown -a mode exits 255, reporting in the file+line internal failure form.
	auto bad = clk(hub, {"-a", "x"});
	EXPECT_EQ(255, bad.status);
	EXPECT_NE(std::string::npos, plain(bad).find("<err> clk/clkbufcfg+")) << plain(bad);
}

TEST(Clkbufcfg, NvmBurnOnlyWithTheMagic)
{
	Hub hub;
	// With the wrong -n value nothing is burned and no write reaches 0x00e3. -s still decides the
	// exit status, which is 0.
	auto wrong = clk(hub, {"-s", "-n", "12345678"});
	EXPECT_EQ(0, wrong.status) << "-s exits 0";
	EXPECT_NE(std::string::npos, plain(wrong).find("[VTRL] Aborting due to improper magic."));
	EXPECT_EQ("0", chip(hub, "nvm_burns"));
	EXPECT_TRUE(hub.journal_lines("i2c-0:0x69 W 0x00e3").empty());

	// The correct value with an empty plan (/dev/null) burns once, and the simulator's NVM bank
	// becomes 0x0f.
	auto burn = clk(hub, {"-f", "/dev/null", "-n", "5b3d91c7"});
	EXPECT_EQ(0, burn.status) << burn.err;
	EXPECT_EQ("1", chip(hub, "nvm_burns"));
	EXPECT_EQ("0x0f", chip(hub, "nvm_bank"));
	EXPECT_NE(std::string::npos,
		  plain(burn).find("[VTRL] [VTRL] NVM Flashed. You can remove power if you'd like.\n"));
}

TEST(Clkbufcfg, MonitorServicesInterruptsLockAndModules)
{
	Hub hub;
	// The monitor runs in the background. ZERIN_SIM points it at this hub's directory, because no
	// hub.run wrapper sets that up here.
	hubtest::Background mon({kBin, "-m"}, {{"ZERIN_SIM", hub.dir()}});
	ASSERT_NE(std::string::npos, mon.wait_err("[VTRL] entering monitor mode\n", 10)) << mon.err();
	// Clears the journal after the monitor's startup, so the later checks count only what the
	// monitor does in response.
	hub.clear_journal();

	hub.sim({"si534x", "lol", "1"});
	// Loss of lock must raise the interrupt, be decoded as the lol bit and be reported as lost.
	size_t at = mon.wait_err("[VTRL] lost lock!\n", 5);
	ASSERT_NE(std::string::npos, at) << mon.err();
	EXPECT_NE(std::string::npos, mon.err().find("[VTRL] irq detected!\n[VTRL] lol hold irq 02 bit 1\n"))
		<< mon.err();
	hub.sim({"si534x", "lol", "0"});
	// Searching from the position of "lost lock" keeps an earlier line from matching "reacquired".
	ASSERT_NE(std::string::npos, mon.wait_err("[VTRL] reacquired lock!\n", 5, at)) << mon.err();

	// A module in a host port: the 10G transceivers are reset, once.
	hub.set("top", 0x8c, 0x100);
	for (int i = 0; i < 50 && hub.journal_lines("top W 0x84 0x0").empty(); i++)
		hubtest::pause_s(0.1);
	// The transceiver reset sets 0x84 and clears it once. 0x94 is only cleared.
	EXPECT_EQ((std::vector<std::string>{"top W 0x84 0x1f", "top W 0x84 0x0"}), hub.journal_lines("top W 0x84"));
	EXPECT_EQ((std::vector<std::string>{"top W 0x94 0x0"}), hub.journal_lines("top W 0x94"));

	mon.signal(SIGINT);
	// SIGINT ends the monitor with 62, after it has held the buffers in reset.
	EXPECT_EQ(62, mon.wait_exit(5));
	EXPECT_NE(std::string::npos, mon.err().find("[VTRL] Clock buffers held in hardware RESET.\n"));
}

TEST(Clkbufcfg, OptionHandling)
{
	const struct {
		std::vector<std::string> args;
		int status;
		const char *err; // in stderr, colours removed
		// Each case gives the exit status, the error text and whether usage goes to stdout. -z is
		// the one refused option that still exits 0.
		bool usage;
	} cases[] = {
		{{"-q"}, 255, "<err> option -q is missing a required arg\n", true},
		{{"-z"}, 0, "option `-z' is invalid\n", true},
		{{"-v", "7"}, 255, "<err> unknown verbosity level requested(7), [0-4]\n", false},
		{{"-w", "0b24"}, 255, "<err> option -w is missing its DATA argument: -w ADDR DATA\n", true},
		{{"-r"}, 255, "<err> option -r is missing a required arg\n", true},
		{{"-I", "two"}, 255, "<err> invalid clock input 'two'", false},
		{{"-O", "fffffffff"}, 255, "<err> invalid value 'fffffffff' for option -O", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		Hub hub;
		auto r = clk(hub, c.args);
		EXPECT_EQ(c.status, r.status);
		EXPECT_NE(std::string::npos, plain(r).find(c.err)) << plain(r);
		EXPECT_EQ(c.usage, r.out.find("usage: " + kBin + " [options]\n") != std::string::npos) << r.out;
		// A bad command line never reaches the hardware, so the journal stays empty.
		EXPECT_EQ("", hub.journal());
	}
}

TEST(Clkbufcfg, HelpVersionQuietAndVerbose)
{
	Hub hub;
	auto h = clk(hub, {"-h"});
	EXPECT_EQ(0, h.status);
	const std::string rule(80, '=');
	// The full help text must match exactly, including the irregular indentation of the -d line.
	EXPECT_EQ(rule + "\nusage: " + kBin +
			  " [options]\n  options:\n"
			  "    -h, --help            : show this help dialog\n"
			  "    -v, --verbose         : enables debug prints\n"
			  "    -q, --quiet           : prints only on failure\n"
			  "        --version         : show version info\n" +
			  rule +
			  "\n    -a, --aux  master     : set the hub up for synchronous clocking \n"
			  "                -d, --dev  DEVPATH    : use this dev rather than default /dev/i2c-0\n"
			  "    -f, --file FILE       : load clk config register values from file\n"
			  "    -n, --nvm MAGIC       : flash clk buffer NVM with current settings\n"
			  "                            WARNING: NVM only has two write cycles EVER\n"
			  "                            WARNING: Make sure you mean it\n" +
			  rule +
			  "\n    -D, --regdump FILE    : dump clock buffer register settings to FILE (BIN)\n"
			  "    -w, --write ADDR DATA : write hex data to clk config register\n"
			  "    -r, --read  ADDR      : read value of clk config register\n" +
			  rule +
			  "\n    -I, --input <clk>     : select a clock input (0-3 or 4=auto)\n"
			  "    -O, --output <mask>   : write a mask which enables/disables clock outputs\n"
			  "    -s, --start           : <dfl> start clock buffer. returns 0\n"
			  "    -S, --stop            : hold clock buffer in hardware reset\n"
			  "    -R, --restart,        : issue soft restart command and wait for lock\n"
			  "    -T, --clkstatus       : polls for lock signal\n"
			  "    -t, --status          : prints current oof, lol, and lock signal status\n"
			  "    -i, --info            : print information about settings and quit\n" +
			  rule + "\n",
		  h.out);

	auto v = clk(hub, {"--version"});
	EXPECT_EQ(0, v.status);
	// --version writes its lines to stderr, not stdout.
	EXPECT_EQ("[VTRL] " + kBin +
			  " r300\n[VTRL] VeskServices Working Copy Rev: 0-53c84bf \n"
			  "[VTRL] VeskServices Last Changed Rev: 0-772abb7 \n"
			  "[VTRL] VeskServices Last Changed    : Sat Oct 31 21:49:14 2020 -0500 \n",
		  v.err);
	auto qv = clk(hub, {"--quiet", "--version"});
	EXPECT_EQ(0, qv.status);
	// --quiet suppresses the version lines too.
	EXPECT_EQ("", qv.err);

	// Quiet keeps failures only: a start says nothing.
	auto q = clk(hub, {"--quiet", "-s"});
	EXPECT_EQ(0, q.status);
	EXPECT_EQ("", q.err);

	// A single -v enables the debug dump of the parsed settings and the cleanup trace.
	auto d = clk(hub, {"-t", "-v"});
	EXPECT_EQ(0, d.status);
	std::string e = plain(d);
	EXPECT_NE(std::string::npos, e.find("<dbg> ReturnStatus    = 0x00000001\n")) << e;
	EXPECT_NE(std::string::npos,
		  e.find("<dbg> vtrl_dbg        = 0x00000001\n<dbg> si534x_dbg      = 0x00000000\n"));
	EXPECT_NE(std::string::npos, e.find("<dbg> target_dev      = /dev/i2c-0\n"));
	EXPECT_NE(std::string::npos, e.find("<dbg> cleanup(0)\n"));
}

TEST(Clkbufcfg, BusThatCannotBeOpened)
{
	Hub hub;
	auto r = clk(hub, {"-d", "/dev/i2c-9", "-r", "0"});
	// A bus that cannot be opened exits 1, not 255.
	EXPECT_EQ(1, r.status);
	EXPECT_NE(std::string::npos, plain(r).find("<err> Failed to open the bus: CODE -1\n")) << plain(r);
}

} // namespace
