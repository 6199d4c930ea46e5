// Runs JTAG code in a fresh forked process against a virtual hub, records
// every register access it makes through the hardware layer, and turns the
// recording back into clocks and scans, independently of the layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace jtagtest {

struct Access {
	bool write;
	uint32_t off; // offset in the register window
	uint32_t val;
};

struct ChildRun {
	int status = -1; // as the shell sees it
	std::string out, err;
	double seconds = 0;
	std::vector<Access> trace;
	std::vector<size_t> marks; // trace positions noted with mark()
	std::vector<uint8_t> kept; // bytes handed over with keep()
	std::vector<double> times; // seconds since start, noted with stamp()
	template <typename T> T kept_as(size_t index = 0) const
	{
		T v{};
		if ((index + 1) * sizeof(T) <= kept.size())
			memcpy(&v, kept.data() + index * sizeof(T), sizeof(T));
		return v;
	}
};

// fn runs in a child process whose hardware layer is attached to hub_dir;
// its return value is the exit status. The calling process must never
// touch the hardware layer itself, so that every child starts fresh.
ChildRun in_child(const std::string &hub_dir, const std::function<int()> &fn);

// In the child.
void mark();
void keep(const void *data, size_t len);
template <typename T> void keep_value(const T &v) { keep(&v, sizeof(v)); }
void stamp();

// One event on the master register.
struct Event {
	enum Kind { POLL, TAKE, CLOCK, RELEASE } kind;
	uint32_t value = 0; // POLL: value read; TAKE, RELEASE: value written
	int tms = 0, tdi = 0;
	bool sampled = false;
	int tdo = 0;
	size_t at = 0; // trace index of its first access
};

// Decodes a trace of accesses to the master register (0x14); any access
// elsewhere or any other access pattern than one clock per three writes
// (four accesses when TDO is sampled) is an error.
std::vector<Event> decode(const std::vector<Access> &trace, std::string *error);
std::vector<Event> clocks_of(const std::vector<Event> &events);
// TMS of the clocks as "1110...".
std::string tms_string(const std::vector<Event> &clocks);
// The clock events between two trace positions.
std::vector<Event> clocks_between(const std::vector<Event> &events, size_t from, size_t to);

// IEEE 1149.1 next state, with the states numbered RESET=0 .. IRUPDATE=15.
int ieee_next(int state, int tms);

// A scan as the device saw it: the bits shifted in (and out) while the TAP
// was in DRSHIFT or IRSHIFT. The TAP is followed from its first five
// TMS=1 clocks on.
struct Scan {
	bool ir;
	std::vector<int> tdi, tdo;
	size_t at; // index of its first clock
};
std::vector<Scan> scans_of(const std::vector<Event> &clocks);
// LSB-first value of up to 64 bits.
uint64_t value_of(const std::vector<int> &bits, size_t from = 0, size_t n = 64);
std::string bit_string(const std::vector<int> &bits);

} // namespace jtagtest
