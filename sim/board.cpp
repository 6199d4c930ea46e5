/*
 * Models a virtual hub kept in a directory, with its state in files mapped MAP_SHARED so every
 * process using the same directory sees the same CPLD registers, user flash, lines and UIO
 * windows. A Board caches each mapping in maps_ until it is destroyed, and Board::current gives
 * each process one board taken from ZERIN_SIM. Models register hooks and commands from static
 * initialisers. create_board lays out the root tree, window nodes and state files, then runs every
 * create hook on a fresh Board. RegDevice8 keeps an 8-bit I2C device's registers and register
 * pointer in a 257-byte state file.
 */
#include "sim/sim.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

Board::Board(std::string dir) : dir_(std::move(dir)) {}

// Unmaps every cached mapping, so pointers handed out by state, window, cpld and ufm must not
// outlive this Board.
Board::~Board()
{
	for (auto &m : maps_)
		munmap(m.p, m.len);
	if (journal_fd_ >= 0)
		close(journal_fd_);
}

Board *Board::current()
{
	// The static is initialised once per process, so a ZERIN_SIM that is unset or empty at first
	// use leaves the result null even if it is set later; the Board is never deleted.
	static Board *board = [] {
		const char *dir = getenv("ZERIN_SIM");
		return dir && *dir ? new Board(dir) : nullptr;
	}();
	return board;
}

// platform_path is expected to start with '/': dir_ "/tmp/hub" and "/dev/uio0" give
// "/tmp/hub/root/dev/uio0".
std::string Board::root_path(const std::string &platform_path) const { return dir_ + "/root" + platform_path; }

// A file shorter than size is grown with ftruncate but never shrunk; the mapping stays valid after
// the descriptor is closed, and any failure, including a missing file when create is false, gives
// null.
static void *map_file(const std::string &path, size_t size, bool create)
{
	int fd = open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
	if (fd < 0)
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) < 0 || (st.st_size < (off_t)size && ftruncate(fd, size) < 0)) {
		close(fd);
		return nullptr;
	}
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	return p == MAP_FAILED ? nullptr : p;
}

void *Board::state(const std::string &name, size_t size)
{
	// A hit needs the same name and at least the requested size; a larger request maps the file
	// again and appends a second entry, and the first mapping stays in place.
	for (auto &m : maps_)
		if (m.name == name && m.len >= size)
			return m.p;
	void *p = map_file(dir_ + "/" + name, size, true);
	if (p)
		maps_.push_back({name, p, size});
	return p;
}

// Cache keys get a "window:" prefix so they cannot collide with state file names. uio0..uio15 are
// scanned for a name file equal to uio_zerinhub04_<space>, and the first match decides: if its
// device node is missing or empty, null is returned without trying later numbers.
volatile uint32_t *Board::window(const std::string &space, size_t *len)
{
	std::string key = "window:" + space;
	for (auto &m : maps_)
		if (m.name == key) {
			*len = m.len;
			return (volatile uint32_t *)m.p;
		}
	std::string want = "uio_zerinhub04_" + space;
	for (int n = 0; n < 16; n++) {
		char path[64];
		snprintf(path, sizeof(path), "/sys/class/uio/uio%d/name", n);
		std::string name;
		if (!read_line(root_path(path), &name) || name != want)
			continue;
		snprintf(path, sizeof(path), "/dev/uio%d", n);
		struct stat st;
		std::string dev = root_path(path);
		if (stat(dev.c_str(), &st) < 0 || st.st_size == 0)
			return nullptr;
		// create is false because the node already exists, and st_size is at least the size asked
		// for, so nothing is truncated.
		void *p = map_file(dev, st.st_size, false);
		if (!p)
			return nullptr;
		maps_.push_back({key, p, (size_t)st.st_size});
		*len = st.st_size;
		return (volatile uint32_t *)p;
	}
	return nullptr;
}

// A state file that 'hubsim create' made; never created here, since a board
// without it is a broken board.
void *Board::existing(const std::string &name, size_t size)
{
	for (auto &m : maps_)
		if (m.name == name && m.len >= size)
			return m.p;
	if (access((dir_ + "/" + name).c_str(), F_OK) < 0)
		return nullptr;
	return state(name, size);
}

// kCpldRegs 16-bit registers take kCpldRegs * 2 bytes; null when 'hubsim create' has not made the
// cpld file.
volatile uint16_t *Board::cpld() { return (volatile uint16_t *)existing("cpld", kCpldRegs * 2); }

volatile uint32_t *Board::ufm() { return (volatile uint32_t *)existing("ufm", kUfmWords * 4); }

// The journal is opened on first use and kept open until destruction; while opening fails, every
// call tries again and drops its line.
void Board::journal(const char *fmt, ...)
{
	if (journal_fd_ < 0)
		journal_fd_ = open((dir_ + "/journal").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
	if (journal_fd_ < 0)
		return;
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	// vsnprintf is given 511 bytes, and n is the length it wanted, so an overlong line is cut to
	// 510 characters and then the newline is added at index 510, giving a 511-byte write.
	int n = vsnprintf(line, sizeof(line) - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if (n > (int)sizeof(line) - 2)
		n = sizeof(line) - 2;
	line[n++] = '\n';
	// One write per line: O_APPEND keeps lines of several processes whole.
	if (write(journal_fd_, line, n) < 0)
		perror("zerinsim: journal");
}

namespace {
// A 32-byte slot: a name of at most 27 characters plus its NUL, then the value. Slots fill from
// the front and the first empty name ends the table.
struct LineSlot {
	char name[28];
	uint32_t value;
};
constexpr size_t kLineSlots = 128;
} // namespace

uint32_t Board::line(const std::string &name)
{
	// An unknown name or an unmappable state file reads 0, so an unset line and a line set to 0
	// look the same.
	auto *slots = (LineSlot *)state("lines", sizeof(LineSlot) * kLineSlots);
	if (!slots)
		return 0;
	for (size_t i = 0; i < kLineSlots && slots[i].name[0]; i++)
		if (name == slots[i].name)
			return slots[i].value;
	return 0;
}

// The first empty slot met takes the name, and the comparison just after it then matches, so a
// name already in an earlier slot is updated and a new name takes the first free slot. Returns
// false when the name is empty, is 28 or more characters, or all 128 slots hold other names.
bool Board::set_line(const std::string &name, uint32_t value)
{
	auto *slots = (LineSlot *)state("lines", sizeof(LineSlot) * kLineSlots);
	if (!slots || name.empty() || name.size() >= sizeof(slots->name))
		return false;
	for (size_t i = 0; i < kLineSlots; i++) {
		if (!slots[i].name[0])
			memcpy(slots[i].name, name.c_str(), name.size() + 1);
		if (name == slots[i].name) {
			slots[i].value = value;
			return true;
		}
	}
	return false;
}

std::string space_of(const std::string &uio_name)
{
	// "uio_zerinhub04_fec" gives "fec"; a name without the prefix is returned unchanged.
	static const char prefix[] = "uio_zerinhub04_";
	if (uio_name.compare(0, sizeof(prefix) - 1, prefix) == 0)
		return uio_name.substr(sizeof(prefix) - 1);
	return uio_name;
}

// Registries: function-local so that models in other files may register
// from their static initialisers in any order.
#define REGISTRY(type, name)                   \
	static std::vector<type> &name##_mut() \
	{                                      \
		static std::vector<type> v;    \
		return v;                      \
	}                                      \
	const std::vector<type> &name() { return name##_mut(); }

// Each expansion defines a private mutable accessor and a public const one; entries stay in
// registration order, which across files follows static initialisation order.
REGISTRY(WindowHook, window_hooks)
REGISTRY(InjectHook, inject_hooks)
REGISTRY(CpldHook, cpld_hooks)
REGISTRY(I2cLookup, i2c_models)
REGISTRY(CreateHook, create_hooks)
REGISTRY(Command, commands)
REGISTRY(FileHook, file_hooks)

void add_window_hook(const WindowHook &h) { window_hooks_mut().push_back(h); }
void add_inject_hook(const InjectHook &h) { inject_hooks_mut().push_back(h); }
void add_cpld_hook(const CpldHook &h) { cpld_hooks_mut().push_back(h); }
void add_i2c_model(I2cLookup l) { i2c_models_mut().push_back(l); }
void add_create_hook(CreateHook h) { create_hooks_mut().push_back(h); }
void add_command(const Command &c) { commands_mut().push_back(c); }
void add_file_hook(const FileHook &h) { file_hooks_mut().push_back(h); }

// Bytes 0..255 are the registers and byte 256 is the register pointer, so the pointer persists
// across processes like the registers.
uint8_t *RegDevice8::regs(Board &b) { return (uint8_t *)b.state(state_, 257); }

int RegDevice8::store(Board &b, uint8_t reg, uint8_t val)
{
	regs(b)[reg] = val;
	// Bus 1, address 0x61, register 2 and value 5 journal as "i2c-1:0x61 W 0x2 0x5".
	b.journal("i2c-%d:0x%x W 0x%x 0x%x", bus_, addr_, reg, val);
	return 0;
}

// The first byte sets the pointer and each later byte is stored at the pointer, which then
// advances and wraps from 255 to 0: {0x10, 0xaa, 0xbb} sets 0x10 = 0xaa and 0x11 = 0xbb and leaves
// the pointer at 0x12. A one-byte write only moves the pointer for the read that follows.
int RegDevice8::write(Board &b, const uint8_t *data, size_t len)
{
	uint8_t *r = regs(b);
	if (!r)
		return -EIO;
	if (len == 0)
		return 0;
	uint8_t &ptr = r[256];
	ptr = data[0];
	for (size_t i = 1; i < len; i++) {
		int rc = store(b, ptr, data[i]);
		if (rc < 0)
			return rc;
		ptr++;
	}
	return 0;
}

int RegDevice8::read(Board &b, uint8_t *data, size_t len)
{
	uint8_t *r = regs(b);
	if (!r)
		return -EIO;
	uint8_t &ptr = r[256];
	// Reads start at the stored pointer and leave it just past the last byte read, wrapping like
	// writes.
	for (size_t i = 0; i < len; i++)
		data[i] = r[ptr++];
	return 0;
}

bool read_line(const std::string &path, std::string *line)
{
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return false;
	char buf[256] = "";
	// Only the first line, at most 255 characters, is read; an empty file gives "" and false, but
	// *line is still assigned.
	bool ok = fgets(buf, sizeof(buf), f) != nullptr;
	fclose(f);
	buf[strcspn(buf, "\n")] = '\0';
	*line = buf;
	return ok;
}

bool parse_u32(const char *s, uint32_t *out, int base)
{
	// strtoull would accept a sign (wrapping negatives) and leading space, so these are refused up
	// front; the whole string must be consumed and the value fit in 32 bits.
	if (!s || !*s || *s == '-' || *s == '+' || *s == ' ')
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long long v = strtoull(s, &end, base);
	if (errno || *end || end == s || v > 0xffffffffull)
		return false;
	*out = (uint32_t)v;
	return true;
}

static int write_file(const std::string &path, const void *data, size_t len)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return -errno;
	ssize_t n = len ? ::write(fd, data, len) : 0;
	// A short write counts as -EIO; a length of 0 just creates or empties the file.
	int err = n == (ssize_t)len ? 0 : -EIO;
	close(fd);
	return err;
}

static int mkdirs(const std::string &path)
{
	size_t pos = 0;
	do {
		// The search starts at pos + 1, so a leading '/' is skipped: "/a/b" creates "/a", then
		// "/a/b". Directories that already exist are fine.
		pos = path.find('/', pos + 1);
		std::string part = path.substr(0, pos);
		if (mkdir(part.c_str(), 0755) < 0 && errno != EEXIST)
			return -errno;
	} while (pos != std::string::npos);
	return 0;
}

int write_root_file(Board &b, const std::string &platform_path, const void *data, size_t len)
{
	std::string path = b.root_path(platform_path);
	// The parent directories are created first, then the file.
	int rc = mkdirs(path.substr(0, path.rfind('/')));
	return rc < 0 ? rc : write_file(path, data, len);
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

int create_board(const std::string &dir, std::string &err)
{
	struct stat st;
	// An existing directory with the marker is removed depth-first without following links,
	// including the directory itself; one without it is accepted only when it lists just "." and
	// "..", and one that cannot be opened counts as empty.
	if (stat(dir.c_str(), &st) == 0) {
		// Re-creating a board resets it; anything else is left alone.
		if (access((dir + "/.zerinsim").c_str(), F_OK) == 0) {
			if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) < 0) {
				err = std::string("cannot clear ") + dir + ": " + strerror(errno);
				return -errno;
			}
		} else {
			DIR *d = opendir(dir.c_str());
			int entries = 0;
			while (d && readdir(d))
				entries++;
			if (d)
				closedir(d);
			if (entries > 2) {
				err = dir + " exists and is not a virtual hub";
				return -EEXIST;
			}
		}
	}

	// The board's own description, not the programs' map (common/regs):
	// a name or length mistyped there must not be mirrored here.
	static const struct {
		const char *name;
		size_t len;
	} windows[] = {
		{"uio_zerinhub04_top", 0x400},
		{"uio_zerinhub04_fec", 0x400},
		{"uio_zerinhub04_dec", 0x400},
		{"uio_zerinhub04_fec_dmover", 0x8000000},
		{"uio_zerinhub04_dec_dmover", 0x10000000},
	};

	// Also creates dir itself when a reset removed it.
	int rc = mkdirs(dir + "/root/dev");
	if (rc < 0) {
		err = std::string("cannot create ") + dir + ": " + strerror(-rc);
		return rc;
	}
	// The marker's write result is not checked.
	write_file(dir + "/.zerinsim", "zerinsim 1\n", 11);
	// Window n gets uio<n> (top is uio0, dec_dmover uio4); Board::window finds them by name, not
	// number.
	for (size_t n = 0; n < sizeof(windows) / sizeof(windows[0]); n++) {
		std::string sys = dir + "/root/sys/class/uio/uio" + std::to_string(n);
		std::string name = std::string(windows[n].name) + "\n";
		std::string dev = dir + "/root/dev/uio" + std::to_string(n);
		// The window memory is the device node itself; the data movers'
		// large windows stay sparse.
		if ((rc = mkdirs(sys)) < 0 || (rc = write_file(sys + "/name", name.data(), name.size())) < 0 ||
		    (rc = write_file(dev, nullptr, 0)) < 0 ||
		    (truncate(dev.c_str(), windows[n].len) < 0 && (rc = -errno) < 0)) {
			err = "cannot create " + dev + ": " + strerror(-rc);
			return rc;
		}
	}

	// User flash starts erased (all ones) and CPLD registers zero; these files exist before the
	// hooks run because cpld() and ufm() never create them.
	std::vector<uint32_t> erased(kUfmWords, 0xffffffffu);
	std::vector<uint16_t> cpld(kCpldRegs, 0);
	if ((rc = write_file(dir + "/cpld", cpld.data(), cpld.size() * 2)) < 0 ||
	    (rc = write_file(dir + "/ufm", erased.data(), erased.size() * 4)) < 0 ||
	    (rc = write_file(dir + "/journal", nullptr, 0)) < 0) {
		err = "cannot create board state in " + dir + ": " + strerror(-rc);
		return rc;
	}

	Board board(dir);
	// The first failing hook ends creation and leaves the board partly set up.
	for (CreateHook hook : create_hooks())
		if ((rc = hook(board)) < 0) {
			err = std::string("cannot set up the board: ") + strerror(-rc);
			return rc;
		}
	return 0;
}

int64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The file is opened without O_CREAT, so a missing state file gives no lock at all; otherwise
// flock blocks until others release, and the lock holds until the destructor closes the
// descriptor.
StateLock::StateLock(Board &b, const char *name) : fd_(open((b.dir() + "/" + name).c_str(), O_RDWR | O_CLOEXEC))
{
	if (fd_ >= 0)
		flock(fd_, LOCK_EX);
}

StateLock::~StateLock()
{
	if (fd_ >= 0)
		close(fd_);
}

} // namespace sim
