// The power report and the trace replay against a virtual hub.
#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/console.h"
#include "hub_04/cpld/cpld_report.h"
#include "tests/support/capture.h"
#include "tests/support/inproc.h"

namespace {

// Verbosity 0 keeps <dbg> lines out of err unless a test raises the level itself.
class CpldReport : public inproc::HubTest {
protected:
	void SetUp() override
	{
		HubTest::SetUp();
		con_set_verbosity(0);
	}
	// Appends one trace record to the simulated FIFO through hubsim, and fails the test if hubsim
	// refuses it.
	void push(const std::vector<std::string> &words)
	{
		std::vector<std::string> args = {"trace", "push"};
		args.insert(args.end(), words.begin(), words.end());
		ASSERT_EQ(0, hub().hubsim(args).status);
	}
	// Lists what is left in the simulated trace FIFO; an empty string means it was drained.
	std::string fifo() { return hub().hubsim({"trace", "show"}).out; }
};

struct Report {
	std::string out, err; // err without colour
	int ret = 0;
};

// Runs fn with stdout and stderr captured, and strips colour codes from stderr.
Report report(const std::function<int()> &fn)
{
	Report r;
	hubtest::Captured c = hubtest::capture([&] { r.ret = fn(); });
	r.out = c.out;
	r.err = hubtest::strip_colour(c.err);
	return r;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	// Any result longer than 511 characters is cut to fit the buffer.
	char buf[512];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

// Channel names in report order; index n is also the debug mux channel. The last blank makes "HOST
// SFP POWER " wider than the ten-column label, so it is printed unpadded.
const char *const kNames[12] = {"MAIN 1",
				"MAIN 2",
				"HOST",
				"CHAINS 1-3 SFP POWER",
				"CHAINS 4-6 SFP POWER",
				"HOST SFP POWER ",
				"CHAIN 1",
				"CHAIN 2",
				"CHAIN 3",
				"CHAIN 4",
				"CHAIN 5",
				"CHAIN 6"};

TEST_F(CpldReport, PowerReport)
{
	hub().set("cpld", 0x21, 0x0fff); // EU
	hub().set("cpld", 0x22, 0x0001); // ED
	hub().set("cpld", 0x23, 0x0040); // SE
	hub().set("cpld", 0x24, 0x0800); // SB
	hub().set("cpld", 0x2f, 0x0a2b);
	hub().set("cpld", 0x07, 0x1000);
	hub().set("cpld", 0x10, 0x8001);
	hub().set("cpld", 0x02, 0x8f3f); // CHAIN 1 and 2 not good
	hub().set("cpld", 0x08, 0x1234);
	// Debug mux channel 6 is CHAIN 1 and gets its own status, debug and time. Channel 11 (CHAIN 6)
	// gets only the largest 16-bit time.
	hub().hubsim({"dbgmux", "6", "status", "0x0b00"});
	hub().hubsim({"dbgmux", "6", "debug", "0x1170"}); // pg_invalid
	hub().hubsim({"dbgmux", "6", "time", "1234"});
	hub().hubsim({"dbgmux", "11", "time", "65535"});

	const std::string head = "SEQ_STAT  : 0x8fff seq_up_done \n"
				 "SEQ_DEBUG : 0x0a2b | st:3 cnt:10 seq_on seq_up_done \n"
				 "SOM_DEBUG : 0x0000 | st:0 cnt:0 seq_off \n"
				 "ALERT     : 0x0000 | \n"
				 "HW_STAT   : 0x1000 | hw_rev 1 | \n"
				 "SOM_STAT  : 0x8001 | up_done som_en \n"
				 "SOM_EN    : 0x0000 | \n"
				 "PG_STAT   : 0x8f3f | cpld_pg    \n"
				 "BOOT      : 0x34\n"
				 "          : SS  SB  SE  EU  ED  PR  EN  PG  STAT   DBG    TIME  \n";
	// Level 1 adds each channel's pwr_debug decode to the end of its row.
	for (int debug : {0, 1}) {
		hub().clear_journal();
		auto r = report([&] { return print_pwr_info(debug); });
		EXPECT_EQ(0, r.ret);
		EXPECT_EQ("", r.err);
		std::string want = head, journal;
		for (unsigned n = 0; n < 12; n++) {
			bool chain1 = n == 6;
			unsigned stat = chain1 ? 0x0b00 : 0x00fc, dbg = chain1 ? 0x1170 : 0x0033;
			unsigned time = chain1 ? 1234 : n == 11 ? 65535 : 0;
			const char *pg = chain1 ? "X" : n == 7 ? "0" : "1";
			// SB 0x0800 sets bit 11, SE 0x0040 sets bit 6, EU 0x0fff sets all 12 bits, and ED
			// 0x0001 sets bit 0. PG 0x8f3f has bits 6 and 7 clear. CHAIN 1 prints X rather than 0
			// because its debug word carries pg_invalid.
			want += fmt("%-10s: 1   %-3d %-3d 1   %-3d 1   1   %-3s 0x%04x 0x%04x %-6u", kNames[n], n == 11,
				    n == 6, n == 0, pg, stat, dbg, time);
			want += chain1 ? "          : 0x0b00 | err:b off err_s err "
				       : "          : 0x00fc | err:0 req_en st_on pg_in ";
			if (debug)
				want += chain1 ? "          : st:0 cnt:1 flt:1 pg_invalid en_out pg_out "
					       : "          : st:3 cnt:0 flt:0 en_out pg_out ";
			want += "\n";
			// Each channel costs three writes to mux register 0x4: the bare index, then the index
			// with bit 15 set, then with bit 14 set.
			journal +=
				fmt("cpld W 0x4 0x%x\ncpld W 0x4 0x%x\ncpld W 0x4 0x%x\n", n, 0x8000 | n, 0x4000 | n);
		}
		EXPECT_EQ(want, r.out);
		EXPECT_EQ(journal, hub().journal());
	}
	// The format itself, written out once.
	auto r = report([] { return print_pwr_info(0); });
	EXPECT_NE(std::string::npos, r.out.find("\nCHAIN 1   : 1   0   1   1   0   1   1   X   0x0b00 0x1170 1234  "
						"          : 0x0b00 | err:b off err_s err \n"));
	EXPECT_NE(std::string::npos,
		  r.out.find("\nHOST SFP POWER : 1   0   0   1   0   1   1   1   0x00fc 0x0033 0     "));
}

// The SEQ_STAT line's words, bit 15 first.
TEST_F(CpldReport, PowerReportSeqStatWords)
{
	struct {
		unsigned value;
		std::string line;
	} cases[] = {
		{0xf000, "SEQ_STAT  : 0xf000 seq_up_done seq_dn_done seq_crit_done seq_shed_done \n"},
		{0x5fff, "SEQ_STAT  : 0x5fff seq_dn_done seq_shed_done \n"},
		{0x2000, "SEQ_STAT  : 0x2000 seq_crit_done \n"},
		{0x0fff, "SEQ_STAT  : 0x0fff \n"},
	};
	for (auto &c : cases) {
		hub().set("cpld", 0x20, c.value);
		auto r = report([] { return print_pwr_info(0); });
		// Only the first line of the report is compared.
		EXPECT_EQ(c.line, r.out.substr(0, r.out.find('\n') + 1));
	}
}

TEST_F(CpldReport, PowerReportGoesOnWhenReadsFail)
{
	// With the CPLD silent, each of the fourteen register reads is logged. Each channel's three
	// mux steps then each log a failed mux set and a failed read of @04, 12 × 3 = 36 pairs.
	hub().hubsim({"line", "cpld_noanswer", "1"});
	auto r = report([] { return print_pwr_info(1); });
	EXPECT_NE(0, r.ret);
	std::string want;
	for (unsigned addr : {0x20, 0x21, 0x22, 0x23, 0x24, 0x2f, 0x1f, 0x0a, 0x03, 0x07, 0x10, 0x15, 0x02, 0x08})
		want += fmt("<err> failed to read @%02x\n", addr);
	for (int i = 0; i < 36; i++)
		want += "<err> failed to set debug mux\n<err> failed to read @04\n";
	EXPECT_EQ(want, r.err);
	// Every line is there, with what the failed reads left: zeros.
	EXPECT_EQ(22, std::count(r.out.begin(), r.out.end(), '\n'));
	EXPECT_NE(std::string::npos, r.out.find("\nCHAIN 6   : 0   0   0   0   0   0   0   0   0x0000 0x0000 0     "));
}

const std::string kHead = "w0   w1   w2   w3   w4   w5   w6   time [ms]\n";
// Seven words and a time in ms. A record of all 5s (kMark) prints as the MARK line. kRecB is
// written in decimal and is printed in hex.
const std::vector<std::string> kRecA = {"0x0008", "0x8001", "0x0102", "0x0304", "0x1111", "0x2222", "0x8000", "100"};
const std::vector<std::string> kMark(8, "5");
const std::vector<std::string> kRecB = {"0", "0x8000", "0x0102", "0x0305", "1", "2", "1", "350"};

TEST_F(CpldReport, TraceReplay)
{
	// At level 0 each time is printed as it is, for example (350).
	const std::string a = "0008 8001 0102 0304 1111 2222 8000 100 ";
	const std::string mark = "0005 0005 0005 0005 0005 0005 0005 \nMARK\n";
	const std::string b = "0000 8000 0102 0305 0001 0002 0001 350 ";
	struct {
		int verbosity;
		std::string want;
	} cases[] = {
		{0, kHead + a + "(100) \n" + mark + b + "(350) \ntrace buffer empty\n"},
		{1, kHead + a + "(100) " + "\n XOR(8000) | SOM_STAT : 0x8000 | up_done " +
			    "\n XOR(8001) | SOM_EN   : 0x8001 | en_atx_12p0 mr " +
			    "\n XOR(0008) | SOM_SEQ  : 0x0008 | st:0 cnt:0 seq_on " +
			    "\n XOR(03040102) | SOM_DBG  : OK:0x03 PRES:0x04 REQ:0x01 BYP:0x02 \n" + mark + b +
			    "(250) " + "\n XOR(8001) | SOM_STAT : 0x0001 | som_en " +
			    "\n XOR(0001) | SOM_EN   : 0x8000 | en_atx_12p0 " +
			    "\n XOR(0008) | SOM_SEQ  : 0x0000 | st:0 cnt:0 seq_off " +
			    "\n XOR(00010000) | SOM_DBG  : OK:0x03 PRES:0x05 REQ:0x01 BYP:0x02 \n" +
			    "trace buffer empty\n"},
	};
	for (auto &c : cases) {
		hub().hubsim({"trace", "clear"});
		push(kRecA);
		push(kMark);
		push(kRecB);
		auto r = report([&] { return print_trace_buf(c.verbosity); });
		EXPECT_EQ(0, r.ret);
		EXPECT_EQ(c.want, r.out) << c.verbosity;
		EXPECT_EQ("", r.err);
		// A full replay leaves the FIFO empty.
		EXPECT_EQ("", fifo());
	}
}

TEST_F(CpldReport, TraceReplayEdges)
{
	// Empty from the start: only the head.
	auto r = report([] { return print_trace_buf(1); });
	EXPECT_EQ(kHead + "trace buffer empty\n", r.out);

	// A partial record: the words there are, then the rest is drained.
	push({"1", "2", "3"});
	r = report([] { return print_trace_buf(0); });
	// A three-word record prints what it has, then the replay finds the buffer empty and the FIFO
	// is drained.
	EXPECT_EQ(kHead + "0001 0002 0003 trace buffer empty\n", r.out);
	EXPECT_EQ("", fifo());

	// From level 3 each status read is shown.
	push(kRecA);
	con_set_verbosity(3);
	r = report([] { return print_trace_buf(3); });
	// The depth is status >> 4 (0x0080 gives 8). The low bits are bit 3 drop, bit 2 dropped, bit 1
	// full and bit 0 empty. For example, 0x0035 gives depth 3 with dropped and empty.
	EXPECT_EQ(0u, r.err.find("<dbg> 0080: depth:8 \n<dbg> 0070: depth:7 \n")) << r.err;
	// The last status line, "<dbg> 0001: depth:0 empty \n", is 27 characters, so it must end err.
	EXPECT_EQ(r.err.size() - 27, r.err.find("<dbg> 0001: depth:0 empty \n")) << r.err;

	// Every status word, in its order, from an injected status.
	hub().set("cpld", 0x2d, 0x002f);
	r = report([] { return print_trace_buf(3); });
	EXPECT_EQ("<dbg> 002f: depth:2 drop dropped full empty \n", r.err);
	hub().set("cpld", 0x2d, 0x0035);
	r = report([] { return print_trace_buf(3); });
	EXPECT_EQ("<dbg> 0035: depth:3 dropped empty \n", r.err);
}

TEST_F(CpldReport, TraceReplayStopsWhenTheStatusCannotBeRead)
{
	push(kRecA);
	hub().hubsim({"line", "cpld_noanswer", "1"});
	// When status register 0x2d cannot be read, only the head is printed and the call fails.
	auto r = report([] { return print_trace_buf(0); });
	EXPECT_NE(0, r.ret);
	EXPECT_EQ(kHead, r.out);
	EXPECT_EQ("<err> failed to read @2d\n", r.err);
}

// Output that raises SIGINT once a given number of bytes is written.
struct Tripwire {
	// written counts the bytes passed through so far; at is the byte count at which SIGINT is
	// raised.
	int fd;
	size_t written, at;
};

ssize_t trip_write(void *cookie, const char *buf, size_t n)
{
	auto *t = (Tripwire *)cookie;
	ssize_t r = write(t->fd, buf, n);
	// Only the write that takes the count from below at to at or past it fires, so the signal is
	// raised once.
	bool crossing = t->written < t->at && t->written + n >= t->at;
	t->written += n;
	if (crossing)
		raise(SIGINT);
	return r;
}

// SIGINT after w3: the replay stops there, drains w4-w7 and stays stopped
// for the rest of the process. Run in a child: the stop is for good.
TEST_F(CpldReport, TraceReplayInterruptedDrainsTheRecord)
{
	push(kRecA);
	push(kRecB);
	hubtest::TempDir tmp;
	std::string path = tmp.path + "/out";
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// at is the head plus four 5-character words such as "0008 ", so the signal comes right
		// after w3 is printed.
		Tripwire t = {open(path.c_str(), O_WRONLY | O_CREAT, 0644), 0, kHead.size() + 4 * 5};
		cookie_io_functions_t io = {nullptr, trip_write, nullptr, nullptr};
		FILE *f = fopencookie(&t, "w", io);
		// Unbuffered output sends each printf straight to trip_write, so the byte count matches
		// the word boundaries.
		setvbuf(f, nullptr, _IONBF, 0);
		stdout = f;
		// The second call prints only the head, and both calls must return 0 for the child to exit
		// 0.
		int rc = print_trace_buf(0) | print_trace_buf(0);
		fflush(f);
		// _exit keeps the child from running the parent's gtest teardown and exit handlers.
		_exit(rc ? 1 : 0);
	}
	int st;
	ASSERT_EQ(pid, waitpid(pid, &st, 0));
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	EXPECT_EQ(kHead + "0008 8001 0102 0304 " + kHead, hubtest::read_file(path));
	// kRecB is left whole in the FIFO, with its time 350 shown as 0x015e.
	EXPECT_EQ("0x0000 0x8000 0x0102 0x0305 0x0001 0x0002 0x0001 0x015e\n", fifo());
}

} // namespace
