// The virtual hub: a board directory shared by every process that attaches
// to it, and the registries through which device models hook into register,
// CPLD and I2C accesses and add hubsim subcommands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// User-flash words kept by the board (32-bit each).
constexpr size_t kUfmWords = 0x800;
// CPLD register numbers 0..255, 16 bits each.
constexpr unsigned kCpldRegs = 256;

class Board {
public:
	explicit Board(std::string dir);
	~Board();
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	// The board named by ZERIN_SIM, opened once per process; null if unset.
	static Board *current();

	const std::string &dir() const { return dir_; }
	// Platform path below root/.
	std::string root_path(const std::string &platform_path) const;

	// A zero-filled state file DIR/NAME of 'size' bytes, mapped shared and
	// kept for the life of the process. Null if it cannot be made.
	void *state(const std::string &name, size_t size);

	// A register window by space name ("top", "fec", ...), mapped shared.
	volatile uint32_t *window(const std::string &space, size_t *len);

	// The raw CPLD register file and user flash; null on a broken board.
	volatile uint16_t *cpld();
	volatile uint32_t *ufm();

	// One line of the journal; the format carries no newline.
	void journal(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

	// Named lines and latches, 0 until set.
	uint32_t line(const std::string &name);
	bool set_line(const std::string &name, uint32_t value);

private:
	void *existing(const std::string &name, size_t size);
	struct Mapping {
		std::string name;
		void *p;
		size_t len;
	};
	std::string dir_;
	std::vector<Mapping> maps_;
	int journal_fd_ = -1;
};

// Space name of a UIO device name ("uio_zerinhub04_top" -> "top").
std::string space_of(const std::string &uio_name);

// Register-window models. A hook returns true when it served the access;
// otherwise the access goes to the window's memory (and a write is
// journalled). 'win' is the window's memory.
struct WindowHook {
	const char *space;
	uint32_t lo, hi; // byte offsets, inclusive
	bool (*read)(Board &, volatile uint32_t *win, uint32_t off, uint32_t *val);
	bool (*write)(Board &, volatile uint32_t *win, uint32_t off, uint32_t val);
};
void add_window_hook(const WindowHook &hook);

// What `hubsim get` and `hubsim set` do to a window register that a model
// keeps moving (a running counter): 'peek' reads it without side effects,
// 'inject' takes the value put as the model's new starting point. Either
// returns false to leave the access to the memory.
struct InjectHook {
	const char *space;
	uint32_t lo, hi; // byte offsets, inclusive
	bool (*peek)(Board &, volatile uint32_t *win, uint32_t off, uint32_t *val);
	bool (*inject)(Board &, volatile uint32_t *win, uint32_t off, uint32_t val);
};
void add_inject_hook(const InjectHook &hook);

// CPLD register models, same rule.
struct CpldHook {
	unsigned lo, hi;
	bool (*read)(Board &, unsigned addr, uint16_t *val);
	bool (*write)(Board &, unsigned addr, uint16_t val);
};
void add_cpld_hook(const CpldHook &hook);

// An I2C device as the bus sees it: a write of bytes, a read of bytes.
// Returns 0 or a negative errno (-ENXIO: no acknowledge).
class I2cDevice {
public:
	virtual ~I2cDevice() = default;
	virtual int write(Board &b, const uint8_t *data, size_t len) = 0;
	virtual int read(Board &b, uint8_t *data, size_t len) = 0;
};
// A model answers for the devices it knows on (bus, address), else null.
using I2cLookup = I2cDevice *(*)(Board &, int bus, unsigned addr);
void add_i2c_model(I2cLookup lookup);

// A device with an 8-bit register pointer over 256 bytes of board state:
// a write sets the pointer and stores the following bytes, a read returns
// bytes from the pointer on; both advance it.
class RegDevice8 : public I2cDevice {
public:
	RegDevice8(int bus, unsigned addr, std::string state_name)
	    : bus_(bus), addr_(addr), state_(std::move(state_name))
	{}
	int write(Board &b, const uint8_t *data, size_t len) override;
	int read(Board &b, uint8_t *data, size_t len) override;
	// 256 register bytes plus the pointer, in board state.
	uint8_t *regs(Board &b);

protected:
	// May refuse (negative errno) or take over a register write.
	virtual int store(Board &b, uint8_t reg, uint8_t val);
	int bus_;
	unsigned addr_;
	std::string state_;
};

// A platform file with behaviour, by its platform path. A handler returns
// the count transferred or a negative errno. Files without a hook are the
// plain files below root/.
struct FileHook {
	const char *path;
	long (*read)(Board &, void *buf, size_t n);
	long (*write)(Board &, const void *data, size_t n);
};
void add_file_hook(const FileHook &hook);

// Run after the base board exists, by `hubsim create`.
using CreateHook = int (*)(Board &);
void add_create_hook(CreateHook hook);

// `hubsim NAME DIR ARGS...`; argv[0] is NAME. Returns the exit status.
struct Command {
	const char *name;
	const char *usage; // lines for `hubsim --help`
	int (*run)(Board &, int argc, char **argv);
};
void add_command(const Command &cmd);

// Registries, for the sim core and hubsim.
const std::vector<WindowHook> &window_hooks();
const std::vector<InjectHook> &inject_hooks();
const std::vector<CpldHook> &cpld_hooks();
const std::vector<I2cLookup> &i2c_models();
const std::vector<CreateHook> &create_hooks();
const std::vector<Command> &commands();
const std::vector<FileHook> &file_hooks();

// A file of the platform tree below root/ ("/sys/class/hwmon/hwmon0/name"),
// its directories made as needed. 0 or a negative errno.
int write_root_file(Board &b, const std::string &platform_path, const void *data, size_t len);

// The first line of a file, without its newline; false if it cannot be read.
bool read_line(const std::string &path, std::string *line);

// Create a healthy board at 'dir'; 0 or a negative errno with 'err' set.
int create_board(const std::string &dir, std::string &err);

// True while the CPLD does not answer for a time (a firmware reset, or
// `hubsim power DIR silent MS`): every CPLD access then fails.
bool cpld_silent(Board &b);

// Monotonic nanoseconds, for models that act after a delay.
int64_t now_ns();

// An exclusive lock on a model's state file (Board::state NAME), for state
// that programs and hubsim change at the same time.
class StateLock {
public:
	StateLock(Board &b, const char *name);
	~StateLock();
	StateLock(const StateLock &) = delete;
	StateLock &operator=(const StateLock &) = delete;

private:
	int fd_;
};

// Strict number parsing for hubsim and models: hex with or without 0x
// when base is 16, else C rules (0x, leading 0 octal, decimal).
bool parse_u32(const char *s, uint32_t *out, int base = 0);

// Registers a model at load time: `static sim::Register r([] { ... });`
struct Register {
	explicit Register(void (*fn)()) { fn(); }
};

} // namespace sim
