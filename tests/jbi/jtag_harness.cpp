/*
 * in_child creates an anonymous shared mapping and forks. The child sends stdout and stderr to
 * temporary files and attaches the hardware layer to the virtual hub. It then swaps the layer's
 * 32-bit register read and write for recorders that append each access to the mapping, and calls
 * fn. The parent waits, copies the trace, marks, stamps and kept bytes out of the mapping, and
 * unmaps it. decode turns a trace into polls, takes, clocks and releases, and clocks_of or
 * clocks_between pick out the clocks. scans_of follows the TAP state through ieee_next to cut
 * those clocks into IR and DR scans, whose bits value_of and bit_string render.
 */
#include "tests/jbi/jtag_harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/hal.h"
#include "tests/support/hubtest.h"

namespace jtagtest {
namespace {

// The capacities are fixed because Shared is one mapping sized before the fork. Accesses or kept
// bytes beyond them set overflow, while extra marks and stamps are dropped silently.
constexpr size_t kMaxAccesses = 1 << 21;
constexpr size_t kMaxMarks = 4096;
constexpr size_t kMaxKept = 1 << 16;

struct Shared {
	size_t n_access, n_marks, n_kept, n_times;
	bool overflow;
	size_t marks[kMaxMarks];
	double times[kMaxMarks];
	uint8_t kept[kMaxKept];
	Access access[kMaxAccesses];
};

// The parent sets this before forking, so the child's copy points at the same shared pages.
Shared *shared;
const zerinsim_ops *real_ops;
zerinsim_ops recording_ops;
double start_time;

void record(bool write, volatile uint32_t *reg, uint32_t val)
{
	if (shared->n_access >= kMaxAccesses) {
		shared->overflow = true;
		return;
	}
	// Windows are mapped page-aligned and are smaller than a page.
	shared->access[shared->n_access++] = {write, (uint32_t)((uintptr_t)reg & 0xfff), val};
}

// A read is recorded after the real layer returns, with the value it returned; a write is recorded
// before it reaches the hub.
uint32_t recording_rd32(volatile uint32_t *reg)
{
	uint32_t v = real_ops->rd32(reg);
	record(false, reg, v);
	return v;
}

void recording_wr32(volatile uint32_t *reg, uint32_t val)
{
	record(true, reg, val);
	real_ops->wr32(reg, val);
}

} // namespace

// A mark is the number of accesses so far, which is the trace index of the next access, so it can
// serve as a bound for clocks_between.
void mark()
{
	if (shared->n_marks < kMaxMarks)
		shared->marks[shared->n_marks++] = shared->n_access;
}

// Times count from start_time, which the child sets just before calling fn.
void stamp()
{
	if (shared->n_times < kMaxMarks)
		shared->times[shared->n_times++] = hubtest::now() - start_time;
}

void keep(const void *data, size_t len)
{
	// A chunk that does not fit is dropped whole, never cut.
	if (shared->n_kept + len > kMaxKept) {
		shared->overflow = true;
		return;
	}
	memcpy(shared->kept + shared->n_kept, data, len);
	shared->n_kept += len;
}

ChildRun in_child(const std::string &hub_dir, const std::function<int()> &fn)
{
	hubtest::TempDir tmp;
	std::string out_path = tmp.path + "/out", err_path = tmp.path + "/err";
	// MAP_SHARED makes the child's writes visible to the parent after the child exits.
	void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (mem == MAP_FAILED)
		throw std::runtime_error("mmap failed");
	shared = (Shared *)mem;
	// Flushing before the fork keeps buffered output from being written twice, once by each
	// process.
	fflush(nullptr);
	double t0 = hubtest::now();
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// Exit codes 98 and 99 mark harness failures in the child: the output files could not be
		// opened, or no hub was attached.
		if (o < 0 || e < 0)
			_exit(98);
		dup2(o, 1);
		dup2(e, 2);
		setenv("ZERIN_SIM", hub_dir.c_str(), 1);
		hal_attach();
		if (!hal_sim) {
			fprintf(stderr, "jtag harness: no virtual hub attached\n");
			_exit(99);
		}
		real_ops = hal_sim;
		// The child copies the attached operations and replaces only rd32 and wr32, so every other
		// operation still goes straight to the hub.
		recording_ops = *hal_sim;
		recording_ops.rd32 = recording_rd32;
		recording_ops.wr32 = recording_wr32;
		hal_sim = &recording_ops;
		start_time = hubtest::now();
		int rc = fn();
		fflush(nullptr);
		// _exit skips exit handlers inherited from the test process. rc & 0xff gives what the
		// shell would see, so -1 becomes 255.
		_exit(rc & 0xff);
	}
	int st = 0;
	// waitpid is retried whenever a signal interrupts it.
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	ChildRun r;
	r.seconds = hubtest::now() - t0;
	// A child killed by a signal reports 128 plus the signal number, as a shell does; SIGKILL, for
	// example, gives 137.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = hubtest::read_file(out_path);
	r.err = hubtest::read_file(err_path);
	r.trace.assign(shared->access, shared->access + shared->n_access);
	r.marks.assign(shared->marks, shared->marks + shared->n_marks);
	r.times.assign(shared->times, shared->times + shared->n_times);
	r.kept.assign(shared->kept, shared->kept + shared->n_kept);
	// Overflow is reported in err, so a test that compares err notices the trace is incomplete.
	if (shared->overflow)
		r.err += "\n[jtag harness: recording overflowed]\n";
	munmap(mem, sizeof(Shared));
	// mark, keep and stamp are meant only for fn in the child; from here on the pointer is null.
	shared = nullptr;
	return r;
}

std::vector<Event> decode(const std::vector<Access> &t, std::string *error)
{
	// TDI is bit 0, TCK is bit 1 and the release flag is 0x10; TMS is taken from bit 3.
	constexpr uint32_t kTdi = 1, kTck = 2, kRelease = 0x10;
	std::vector<Event> ev;
	// Stores a description of access i in error and returns the events decoded so far.
	auto fail = [&](size_t i, const char *why) {
		char buf[160];
		snprintf(buf, sizeof(buf), "access %zu (%s 0x%x = 0x%x): %s", i, i < t.size() && t[i].write ? "W" : "R",
			 i < t.size() ? t[i].off : 0, i < t.size() ? t[i].val : 0, why);
		*error = buf;
		return ev;
	};
	// An event of one access.
	auto single = [&](Event::Kind kind, uint32_t value, size_t *i) {
		Event e{kind};
		e.value = value;
		e.at = *i;
		ev.push_back(e);
		++*i;
	};
	error->clear();
	for (size_t i = 0; i < t.size();) {
		if (t[i].off != 0x14)
			return fail(i, "not the JTAG master register");
		if (!t[i].write) {
			single(Event::POLL, t[i].val, &i);
			continue;
		}
		uint32_t w = t[i].val;
		if (w & kRelease) {
			if (w != kRelease)
				return fail(i, "release with other bits set");
			single(Event::RELEASE, w, &i);
			continue;
		}
		// A clock always starts with a write that has TCK low; the accesses after it decide which
		// kind of clock it is.
		if (w & kTck)
			return fail(i, "TCK high without a set-up write");
		Event c{Event::CLOCK};
		c.tms = (w >> 3) & 1;
		c.tdi = w & kTdi;
		c.at = i;
		// A plain clock is three writes: w, then w with TCK set, then w again.
		if (i + 2 < t.size() && t[i + 1].write && t[i + 1].val == (w | kTck) && t[i + 2].write &&
		    t[i + 2].val == w && t[i + 1].off == 0x14 && t[i + 2].off == 0x14) {
			ev.push_back(c);
			i += 3;
			continue;
		}
		// A sampling clock reads the register between the set-up write and the TCK pulse. It then
		// writes the read's low 16 bits back with its own TDI, and apart from TDI only bit 2 may
		// differ from w. TDO is bit 0 of that read.
		if (i + 3 < t.size() && !t[i + 1].write && t[i + 2].write && t[i + 3].write) {
			uint32_t r = t[i + 1].val & 0xffff;
			uint32_t keep = (r & ~kTdi) | (w & kTdi);
			if (t[i + 2].val != (keep | kTck) || t[i + 3].val != keep)
				return fail(i, "sampling clock does not write back what it read with its TDI");
			if ((keep & ~(kTdi | 0x4u)) != (w & ~kTdi))
				return fail(i, "sampling clock changed TMS, TCK or the release bit");
			c.sampled = true;
			c.tdo = r & 1;
			ev.push_back(c);
			i += 4;
			continue;
		}
		// A write right after a poll takes the port. It must be the polled value with bits 2 and 4
		// cleared, so a poll of 0x1c allows only 0x08.
		if (!ev.empty() && ev.back().kind == Event::POLL) {
			if (w != (ev.back().value & 0xffeb))
				return fail(i, "port taken with another value than the one polled");
			single(Event::TAKE, w, &i);
			continue;
		}
		return fail(i, "write that is neither a clock, a release nor a take");
	}
	return ev;
}

std::vector<Event> clocks_of(const std::vector<Event> &events)
{
	std::vector<Event> c;
	for (const Event &e : events)
		if (e.kind == Event::CLOCK)
			c.push_back(e);
	return c;
}

std::vector<Event> clocks_between(const std::vector<Event> &events, size_t from, size_t to)
{
	std::vector<Event> c;
	// The range is half-open over trace positions, so marks taken before and after a step bound
	// exactly that step's clocks.
	for (const Event &e : events)
		if (e.kind == Event::CLOCK && e.at >= from && e.at < to)
			c.push_back(e);
	return c;
}

std::string tms_string(const std::vector<Event> &clocks)
{
	std::string s;
	for (const Event &e : clocks)
		s += e.tms ? '1' : '0';
	return s;
}

int ieee_next(int state, int tms)
{
	// Written out from IEEE 1149.1, not shared with the code under test.
	static const int next[16][2] = {
		{1, 0},	  // RESET
		{1, 2},	  // IDLE
		{3, 9},	  // DRSELECT
		{4, 5},	  // DRCAPTURE
		{4, 5},	  // DRSHIFT
		{6, 8},	  // DREXIT1
		{6, 7},	  // DRPAUSE
		{4, 8},	  // DREXIT2
		{1, 2},	  // DRUPDATE
		{10, 0},  // IRSELECT
		{11, 12}, // IRCAPTURE
		{11, 12}, // IRSHIFT
		{13, 15}, // IREXIT1
		{13, 14}, // IRPAUSE
		{11, 15}, // IREXIT2
		{1, 2},	  // IRUPDATE
	};
	// Rows are states and the columns are TMS 0 and 1.
	return next[state][tms ? 1 : 0];
}

std::vector<Scan> scans_of(const std::vector<Event> &clocks)
{
	std::vector<Scan> scans;
	// The state is unknown (-1) until five TMS=1 clocks in a row, which reach RESET from any
	// state. The clock after the fifth is the first one taken from RESET.
	int state = -1, ones = 0;
	for (size_t i = 0; i < clocks.size(); i++) {
		const Event &c = clocks[i];
		if (state < 0) {
			ones = c.tms ? ones + 1 : 0;
			if (ones == 5)
				state = 0;
			continue;
		}
		// A scan opens on the clock taken in CAPTURE, and the clocks taken in SHIFT supply its
		// bits, including the last one, whose TMS=1 leaves for EXIT1. For example, from IDLE the
		// sequence TMS 1, 0, 0 leaves the TAP in DRSHIFT, and the next clock carries the first
		// bit.
		if (state == 3 || state == 10) // CAPTURE: a scan begins
			scans.push_back({state == 10, {}, {}, i});
		if (state == 4 || state == 11) {
			scans.back().tdi.push_back(c.tdi);
			// Unsampled clocks record -1, which bit_string shows as '?'.
			scans.back().tdo.push_back(c.sampled ? c.tdo : -1);
		}
		state = ieee_next(state, c.tms);
	}
	return scans;
}

uint64_t value_of(const std::vector<int> &bits, size_t from, size_t n)
{
	uint64_t v = 0;
	// Bits are LSB first and stop at n, at the end of bits, or at 64. Both 0 and -1 count as zero,
	// so {1, -1, 1} gives 5.
	for (size_t i = 0; i < n && from + i < bits.size() && i < 64; i++)
		if (bits[from + i] > 0)
			v |= 1ull << i;
	return v;
}

std::string bit_string(const std::vector<int> &bits)
{
	std::string s;
	for (int b : bits)
		s += b < 0 ? '?' : b ? '1' : '0';
	return s;
}

} // namespace jtagtest
