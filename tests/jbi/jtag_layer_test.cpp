// The JTAG layer, checked on the clocks it gives the master register and
// on what the CPLD model behind it saw.
#include <gtest/gtest.h>

#include "common/hal.h"
#include "common/uio.h"
#include "jbi/jbi_jtag.h"
#include "tests/jbi/jtag_harness.h"
#include "tests/support/hubtest.h"

namespace {

using hubtest::Hub;
using namespace jtagtest;

// The whole stderr line is checked in BusyPortEndsTheProcessAfterAboutASecond, between the red
// colour codes that the error print adds.
const std::string kTimeout =
	"timeout waiting for JTAG - check SW1.1 off and J7 not actively accessed by external device";

// A decode error fails the current test through EXPECT_EQ but does not stop it, so the caller
// still goes on with whatever events decode returned.
std::vector<Event> decoded(const ChildRun &r)
{
	std::string error;
	std::vector<Event> ev = decode(r.trace, &error);
	EXPECT_EQ("", error);
	return ev;
}

// A line of `hubsim jtag DIR`.
std::string model(const Hub &hub, const std::string &key) { return hub.field({"jtag"}, key); }

// Bits go out least significant first. 0x06 then 0x00 scans as 0110000000, the string that
// IrScanFromIdleIsFifteenClocksEndingInIrpause checks.
const unsigned char kIdcodeIr[] = {0x06, 0x00};
// 0xff gives eight ones and the low two bits of 0x03 give two more, so a ten-bit scan of this
// array is all ones.
const unsigned char kBypassIr[] = {0xff, 0x03};

TEST(JtagLayer, FirstScanTakesThePortResetsAndEntersFromIdle)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		jbi_set_irstop_state(JTAG_IRPAUSE);
		return jbi_do_irscan(10, kBypassIr, 0);
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto ev = decoded(r);
	ASSERT_GE(ev.size(), 3u);
	// The port is polled (after a millisecond) and taken with bits 2 and 4 clear.
	EXPECT_EQ(Event::POLL, ev[0].kind);
	EXPECT_EQ(Event::TAKE, ev[1].kind);
	EXPECT_EQ(0u, ev[1].value & 0x14);
	// Reset, one clock in IDLE, IDLE -> IRSHIFT, ten bits, pause.
	auto clocks = clocks_of(ev);
	// Twenty-two clocks in all: five TMS-high clocks and a low one for reset and IDLE, one held in
	// IDLE, four to IRSHIFT, ten shifted bits with TMS high on the last to leave the shift, and
	// one low clock into IRPAUSE.
	EXPECT_EQ("111110"
		  "0"
		  "1100"
		  "0000000001"
		  "0",
		  tms_string(clocks));
	std::string tdi;
	// The IR shift clocks are indices 11 to 20: after the 6 reset clocks, 1 idle clock and 4 move
	// clocks.
	for (size_t i = 11; i < 21 && i < clocks.size(); i++)
		tdi += clocks[i].tdi ? '1' : '0';
	EXPECT_EQ("1111111111", tdi);
	EXPECT_EQ("IRPAUSE", model(hub, "tap"));
}

TEST(JtagLayer, IrScanFromIdleIsFifteenClocksEndingInIrpause)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		jbi_goto_jtag_state(JTAG_IDLE);
		jbi_set_irstop_state(JTAG_IRPAUSE);
		mark();
		int rc = jbi_do_irscan(10, kIdcodeIr, 0);
		mark();
		keep_value(jbi_jtag_state);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto ev = decoded(r);
	// Only the scan's own clocks are counted, because the reset and the move to IDLE fall before
	// the first mark.
	auto clocks = clocks_between(ev, r.marks[0], r.marks[1]);
	EXPECT_EQ("1100"
		  "0000000001"
		  "0",
		  tms_string(clocks));
	// The move to IDLE shifts nothing, so the whole trace holds just this one IR scan.
	auto scans = scans_of(clocks_of(ev));
	ASSERT_EQ(1u, scans.size());
	EXPECT_TRUE(scans[0].ir);
	EXPECT_EQ("0110000000", bit_string(scans[0].tdi));
	EXPECT_EQ(JTAG_IRPAUSE, r.kept_as<int>());
	// The port was taken once, by the first clock only.
	int polls = 0;
	for (const Event &e : ev)
		polls += e.kind == Event::POLL;
	// jbi_goto_jtag_state already took the port, so the scan must not poll again.
	EXPECT_EQ(1, polls);
}

TEST(JtagLayer, MoveToTheCurrentState)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		for (int s = 0; s < 16; s++) {
			jbi_goto_jtag_state(s);
			mark();
			keep_value(jbi_goto_jtag_state(s));
			mark();
		}
		return 0;
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto ev = decoded(r);
	// Only the states with a non-empty entry (indices 0, 1, 4, 6, 11 and 13) get a clock when the
	// move is to the state already held: TMS high for index 0, low for the others. Every other
	// move to itself is empty.
	const char *const expected[16] = {"1", "0", "", "", "0", "", "0", "", "", "", "", "0", "", "0", "", ""};
	for (int s = 0; s < 16; s++) {
		EXPECT_EQ(expected[s], tms_string(clocks_between(ev, r.marks[2 * s], r.marks[2 * s + 1])))
			<< jbi_jtag_state_name(s);
		EXPECT_EQ(0, r.kept_as<int>(s));
	}
}

TEST(JtagLayer, EveryMoveFollowsTheTapAndTheModelAgrees)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		int rc = 0;
		for (int from = 0; from < 16; from++)
			for (int to = 0; to < 16; to++) {
				rc |= jbi_goto_jtag_state(from);
				mark();
				rc |= jbi_goto_jtag_state(to);
				mark();
			}
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto ev = decoded(r);
	for (int from = 0; from < 16; from++)
		for (int to = 0; to < 16; to++) {
			// Each pair wrote two marks, in from-major order. For example, IRPAUSE (13) to DRPAUSE
			// (6) reads marks 428 and 429.
			size_t k = 2 * (16 * from + to);
			auto clocks = clocks_between(ev, r.marks[k], r.marks[k + 1]);
			int s = from;
			// The clocks are replayed through the IEEE 1149.1 state table from `from`, so every
			// path is checked without storing 256 expected strings.
			for (const Event &c : clocks)
				s = ieee_next(s, c.tms);
			EXPECT_EQ(to, s) << jbi_jtag_state_name(from) << "-> " << jbi_jtag_state_name(to);
			EXPECT_LE(clocks.size(), 9u);
			if (from == JTAG_IRPAUSE && to == JTAG_DRPAUSE) {
				// IRPAUSE -1-> IREXIT2 -1-> IRUPDATE -1-> DRSELECT -0-> DRCAPTURE -1-> DREXIT1
				// -0-> DRPAUSE.
				EXPECT_EQ("111010", tms_string(clocks));
			}
		}
	// The last pair moved to state 15, so the model is left in IRUPDATE.
	EXPECT_EQ("IRUPDATE", model(hub, "tap"));
}

TEST(JtagLayer, PaddingIsShiftedAroundTheTarget)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		const unsigned char post[] = {0x02};
		int rc = jbi_set_ir_preamble(2, 0, nullptr);
		rc |= jbi_set_ir_postamble(3, 0, post);
		rc |= jbi_do_irscan(10, kIdcodeIr, 0);
		rc |= jbi_set_ir_preamble(0, 0, nullptr);
		rc |= jbi_set_ir_postamble(0, 0, nullptr);
		rc |= jbi_do_irscan(10, kIdcodeIr, 0);
		// The CPLD alone in the chain: two bits of preamble come out
		// after its 32-bit IDCODE.
		rc |= jbi_set_dr_preamble(2, 0, nullptr);
		unsigned char ones[4] = {0xff, 0xff, 0xff, 0xff}, out[4] = {0, 0, 0, 0};
		rc |= jbi_swap_dr(32, ones, 0, out, 0);
		keep(out, 4);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto scans = scans_of(clocks_of(decoded(r)));
	ASSERT_EQ(3u, scans.size());
	// In TDI order: two preamble bits (ones, since no data was given), the ten target bits, then
	// the postamble bits 0, 1, 0 taken from 0x02.
	EXPECT_EQ("11"
		  "0110000000"
		  "010",
		  bit_string(scans[0].tdi));
	// The second IR scan, with padding cleared, is scans[1]. The DR swap adds the two preamble
	// bits to its 32.
	ASSERT_EQ(34u, scans[2].tdi.size());
	EXPECT_EQ(1, scans[2].tdi[0]);
	EXPECT_EQ(1, scans[2].tdi[1]);
	EXPECT_EQ(0x0310A0DDu, value_of(scans[2].tdo, 0, 32));
	// The 32 bits kept are TDO bits 2 to 33: IDCODE bits 2 to 31, then the two preamble ones that
	// followed it through the CPLD. That gives (0x0310A0DD >> 2) | 0xC0000000.
	EXPECT_EQ((0x0310A0DDu >> 2) | 3u << 30, r.kept_as<uint32_t>());
}

TEST(JtagLayer, SwapShiftsTheCallersBitsAndCapturesWhatComesOut)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		int rc = jbi_do_irscan(10, kBypassIr, 0);
		// BYPASS is one bit long: out is in, one bit late.
		unsigned char in[2] = {0xa5, 0x3c}, out[3] = {0, 0, 0x77};
		rc |= jbi_swap_dr(16, in, 0, out, 0);
		keep(out, 3);
		// From bit 4 of the data into bit 4 of the output.
		unsigned char out2[3] = {0x0f, 0, 0};
		rc |= jbi_swap_dr(8, in, 4, out2, 4);
		keep(out2, 3);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// Output bit i is input bit i-1 and bit 0 is 0, so 0x3ca5 << 1 = 0x794a, stored low byte first
	// as 0x4a, 0x79.
	EXPECT_EQ(0x4a, r.kept[0]);
	EXPECT_EQ(0x79, r.kept[1]);
	EXPECT_EQ(0x77, r.kept[2]) << "wrote past the captured bits";
	// Data bits 4..11 are 0xca; one bit late that is 0x94, stored from
	// bit 4 on, around what the output held.
	EXPECT_EQ(0x4f, r.kept[3]);
	EXPECT_EQ(0x09, r.kept[4]);
	EXPECT_EQ(0x00, r.kept[5]);
}

TEST(JtagLayer, EmptyScanSkipsTheShiftState)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		jbi_goto_jtag_state(JTAG_IDLE);
		mark();
		int rc = jbi_do_drscan(0, nullptr, 0);
		mark();
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// IDLE -1-> DRSELECT -0-> DRCAPTURE -1-> DREXIT1 skips DRSHIFT. Then 0 to DRPAUSE, and 1, 1, 0
	// through DREXIT2 and DRUPDATE back to the IDLE stop state.
	EXPECT_EQ("101"
		  "0"
		  "110",
		  tms_string(clocks_between(decoded(r), r.marks[0], r.marks[1])));
	EXPECT_EQ("IDLE", model(hub, "tap"));
}

TEST(JtagLayer, WaitsMoveOnlyFromAKnownState)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		stamp();
		int rc = jbi_do_wait_microseconds(20000, JTAG_IRPAUSE);
		stamp();
		mark();
		rc |= jbi_do_wait_cycles(4, JTAG_IDLE);
		mark();
		rc |= jbi_do_wait_cycles(2, JTAG_RESET);
		mark();
		rc |= jbi_do_wait_microseconds(1000, JTAG_DRPAUSE);
		mark();
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// Unknown state: only the sleep, not even the port is touched.
	EXPECT_EQ(0u, r.marks[0]);
	EXPECT_GE(r.times[1] - r.times[0], 0.020);
	auto ev = decoded(r);
	// Reset and entry to IDLE with one held clock, as in the first scan, then the four wait cycles
	// in IDLE.
	EXPECT_EQ("1111100"
		  "0000",
		  tms_string(clocks_between(ev, r.marks[0], r.marks[1])));
	// IDLE -1-> DRSELECT -1-> IRSELECT -1-> RESET, then two cycles held in RESET with TMS high.
	EXPECT_EQ("111"
		  "11",
		  tms_string(clocks_between(ev, r.marks[1], r.marks[2])));
	// RESET -0-> IDLE -1-> DRSELECT -0-> DRCAPTURE -1-> DREXIT1 -0-> DRPAUSE. Beyond the move, the
	// microsecond wait adds no clocks.
	EXPECT_EQ("01010", tms_string(clocks_between(ev, r.marks[2], r.marks[3])));
}

TEST(JtagLayer, ReleaseHandsThePortBackAndTheNextClockTakesIt)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		int rc = jbi_do_irscan(10, kBypassIr, 0);
		release_jtag_hardware();
		mark();
		rc |= jbi_do_irscan(10, kIdcodeIr, 0);
		mark();
		close_jtag_hardware();
		mark();
		// A clock after close maps the window again rather than crash.
		jbi_init_jtag();
		rc |= jbi_do_irscan(10, kBypassIr, 0);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	auto ev = decoded(r);
	std::vector<Event::Kind> kinds;
	for (const Event &e : ev)
		if (e.kind != Event::CLOCK)
			kinds.push_back(e.kind);
	// One poll-and-take pair comes before the release calls and another after close_jtag_hardware,
	// with the two RELEASE events between them. The scan after the release adds no POLL or TAKE.
	EXPECT_EQ((std::vector<Event::Kind>{Event::POLL, Event::TAKE, Event::RELEASE, Event::RELEASE, Event::POLL,
					    Event::TAKE}),
		  kinds);
	// Between release and close: clocks only, no poll.
	for (const Event &e : ev)
		if (e.at >= r.marks[0] && e.at < r.marks[1]) {
			EXPECT_EQ(Event::CLOCK, e.kind);
		}
}

TEST(JtagLayer, EdgesReachTheTapOnlyWhileThisMasterDrivesThePort)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		int rc = jbi_goto_jtag_state(JTAG_IDLE);
		release_jtag_hardware();
		// TMS = 1 edges with the port released.
		void *w = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
		for (int i = 0; i < 5; i++) {
			// The RELEASE bit is set on every write, so these five TMS-high edges, which would
			// reach RESET from any state, must not reach the TAP.
			hal_wr32(w, JTAG_MASTER, JTAG_MASTER_RELEASE | JTAG_MASTER_TMS);
			hal_wr32(w, JTAG_MASTER, JTAG_MASTER_RELEASE | JTAG_MASTER_TMS | JTAG_MASTER_TCK);
		}
		hal_wr32(w, JTAG_MASTER, JTAG_MASTER_RELEASE);
		uio_unmap(w, UIO_TOP_LEN);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// Seven is the count for reset and entry into IDLE from the unknown state (five high, two low,
	// as in WaitsMoveOnlyFromAKnownState), so no released edge was counted.
	EXPECT_EQ("7", model(hub, "clocks"));
	EXPECT_EQ("IDLE", model(hub, "tap"));
}

TEST(JtagLayer, BusyPortEndsTheProcessAfterAboutASecond)
{
	Hub hub;
	ASSERT_EQ(0, hub.hubsim({"jtag", "busy", "on"}).status);
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		jbi_do_irscan(10, kBypassIr, 0);
		return 0;
	});
	// The child exits with status 255 instead of returning, so the lambda's return 0 is never
	// reached.
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("\x1b[31m<err> " + kTimeout + "\n\x1b[0m", r.err);
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 5.0);
	auto ev = decoded(r);
	// Exactly 1000 polls, one per millisecond over the second, and no TAKE or CLOCK, so the
	// model's TAP never left RESET.
	EXPECT_EQ(1000u, ev.size());
	for (const Event &e : ev)
		EXPECT_EQ(Event::POLL, e.kind);
	EXPECT_EQ("RESET", model(hub, "tap"));
}

TEST(JtagLayer, UnmappableWindowEndsTheProcess)
{
	Hub hub;
	// Removing the uio name file leaves the register window impossible to find, so the first clock
	// exits before anything is traced.
	ASSERT_EQ(0, unlink((hub.dir() + "/root/sys/class/uio/uio0/name").c_str()));
	auto r = in_child(hub.dir(), [] { return jbi_jtag_io(1, 0, 0); });
	EXPECT_EQ(255, r.status);
	EXPECT_EQ("\x1b[31m<err> failed to map regs\n\x1b[0m", r.err);
	EXPECT_TRUE(r.trace.empty());
}

TEST(JtagLayer, BadStatesAreRefusedWithoutClocks)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		jbi_goto_jtag_state(JTAG_IDLE);
		mark();
		// Five refusals are kept: states 16 and -1, a DR scan and a move from the invalid current
		// state 42, and a swap with stop state 99.
		keep_value(jbi_goto_jtag_state(16));
		keep_value(jbi_goto_jtag_state(-1));
		jbi_jtag_state = 42;
		keep_value(jbi_do_drscan(8, kBypassIr, 0));
		keep_value(jbi_goto_jtag_state(JTAG_IDLE));
		mark();
		jbi_jtag_state = JTAG_IDLE;
		jbi_set_drstop_state(99);
		unsigned char out[1] = {0x5a};
		keep_value(jbi_swap_dr(8, kBypassIr, 0, out, 0));
		keep(out, 1);
		return 0;
	});
	ASSERT_EQ(0, r.status) << r.err;
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(JBIC_INTERNAL_ERROR, r.kept_as<int>(i)) << i;
	// The byte after the five kept ints is the out buffer, which still holds 0x5a.
	EXPECT_EQ(0x5a, r.kept[5 * sizeof(int)]) << "a failed swap must not copy out";
	// The marks cover only the first four refusals. The swap's refusal is checked through its
	// untouched output.
	EXPECT_TRUE(clocks_between(decoded(r), r.marks[0], r.marks[1]).empty());
}

TEST(JtagLayer, WorkspaceLimits)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		static unsigned char ws[JBI_WORKSPACE_MIN];
		jbi_workspace = ws;
		jbi_workspace_size = sizeof(ws);
		keep_value(jbi_init_jtag());
		keep_value(jbi_set_dr_preamble(1025, 0, nullptr));
		keep_value(jbi_set_dr_preamble(1024, 0, nullptr));
		keep_value(jbi_set_ir_postamble(257, 0, nullptr));
		keep_value(jbi_set_ir_postamble(256, 0, nullptr));
		keep_value(jbi_set_dr_postamble(1024, 0, nullptr));
		keep_value(jbi_do_drscan(1, kBypassIr, 0)); // 2049 bits
		keep_value(jbi_set_dr_postamble(1023, 0, nullptr));
		keep_value(jbi_do_drscan(1, kBypassIr, 0));
		keep_value(jbi_do_irscan(1, kBypassIr, 0)); // 257 bits
		jbi_workspace_size = JBI_WORKSPACE_MIN - 1;
		keep_value(jbi_init_jtag());
		return 0;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// In order: init 0; DR preamble 1025 refused, 1024 accepted; IR postamble 257 refused, 256
	// accepted; DR postamble 1024 accepted; a 1-bit DR scan of 1024+1+1024 = 2049 bits refused;
	// postamble 1023 accepted and the 2048-bit scan run; the 257-bit IR scan run; init with one
	// byte too little refused.
	const int expected[] = {0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 1};
	for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
		EXPECT_EQ(expected[i], r.kept_as<int>(i)) << i;
	auto scans = scans_of(clocks_of(decoded(r)));
	ASSERT_EQ(2u, scans.size());
	// Only the two scans that were accepted reach the port, so the refused 2049-bit scan left no
	// clocks.
	EXPECT_EQ(2048u, scans[0].tdi.size());
	EXPECT_EQ(257u, scans[1].tdi.size());
}

TEST(JtagLayer, ReadDelayIsWaitedBeforeEverySample)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		jbi_init_jtag();
		int rc = jbi_goto_jtag_state(JTAG_IDLE);
		jbi_set_read_delay_us(4000);
		unsigned char in[1] = {0}, out[1];
		stamp();
		rc |= jbi_swap_dr(8, in, 0, out, 0);
		stamp();
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	// Eight sampled bits at 4 ms each make at least 32 ms, which a single delay per scan would not
	// reach.
	EXPECT_GE(r.times[1] - r.times[0], 8 * 0.004);
}

TEST(JtagLayer, DebugOutput)
{
	Hub hub;
	auto r = in_child(hub.dir(), [] {
		JBI_JTAG_DBG = 3;
		jbi_init_jtag();
		int rc = jbi_do_irscan(10, kIdcodeIr, 0);
		unsigned char in[1] = {0xff}, out[1] = {0};
		rc |= jbi_swap_dr(8, in, 0, out, 0);
		rc |= jbi_do_wait_cycles(2, JTAG_IDLE);
		rc |= jbi_do_wait_microseconds(5, JTAG_IRPAUSE);
		jbi_free_jtag_padding_buffers(0);
		return rc;
	});
	ASSERT_EQ(0, r.status) << r.err;
	const char *const lines[] = {
		"jbi_do_irscan(10, 06 00 , 0);\n",
		"\tjbi_goto_jtag_state(IDLE      )\n",
		"\tjbi_jtag_irscan\n",
		"jbi_swap_dr(8, ff , 0) = (",
		"\n\tjbi_jtag_drscan(0,8)\n",
		"\tjbi_jtag_extract_target_data\n",
		"\t\t\t\t\tdd , 0);\n",
		"jbi_do_wait_cycles(2, IDLE      )\n",
		"jbi_do_wait_microseconds(5, IRPAUSE   )\n",
		"\tjbi_goto_jtag_state(IRPAUSE   )\n",
		"jbi_free_jtag_padding_buffers\n",
	};
	// Each line is searched from one past the previous match, so the lines must appear in this
	// order, though other output may come between them.
	size_t at = 0;
	for (const char *line : lines) {
		size_t found = r.out.find(line, at);
		EXPECT_NE(std::string::npos, found) << "missing in order: " << line << "\nin:\n" << r.out;
		if (found != std::string::npos)
			at = found + 1;
	}
}

} // namespace
