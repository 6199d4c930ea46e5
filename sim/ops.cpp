// The calls the programs' hardware layer makes into the virtual hub.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/zerinsim_abi.h"
#include "sim/sim.h"

namespace sim {
namespace {

// One mapped UIO region; space is the name that window hooks and the journal use for it, derived
// from the UIO device's name.
struct Window {
	char *base;
	size_t len;
	std::string space;
};

// bus comes from the /dev/i2c-N path, or is -1 when the name does not match; addr starts at 0
// until sim_i2c_slave sets it.
struct I2cHandle {
	int bus;
	unsigned addr;
};

// The library may be used from a signal-free single thread per process, but
// programs are free to be threaded; keep the tables consistent.
std::mutex lock;
// Keyed by mapping start so that window_of can find the window containing any address.
std::map<char *, Window> windows;
std::map<int, I2cHandle> i2c_fds;

// The UIO device's name for a descriptor of root/dev/uioN.
std::string uio_name_of(int fd)
{
	char link[64], path[4096];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	// A descriptor target such as R/dev/uio3 gives R/sys/class/uio/uio3/name: the dev directory is
	// stripped back to R. Any failure yields an empty name.
	ssize_t n = readlink(link, path, sizeof(path) - 1);
	if (n <= 0)
		return "";
	path[n] = '\0';
	const char *base = strrchr(path, '/');
	int num;
	if (!base || sscanf(base, "/uio%d", &num) != 1)
		return "";
	std::string sys = std::string(path, base - path);
	sys = sys.substr(0, sys.rfind('/')) + "/sys/class/uio/uio" + std::to_string(num) + "/name";
	std::string name;
	return read_line(sys, &name) ? name : "";
}

void *sim_map(int fd, size_t len)
{
	struct stat st;
	if (fstat(fd, &st) < 0)
		return MAP_FAILED;
	// The UIO driver refuses a mapping longer than the region.
	if (len == 0 || (S_ISREG(st.st_mode) && len > (size_t)st.st_size)) {
		errno = EINVAL;
		return MAP_FAILED;
	}
	// No PROT_EXEC: the window is a plain file here and may sit on a
	// noexec file system.
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED)
		return p;
	std::lock_guard<std::mutex> g(lock);
	// Recorded only after mmap succeeds; a later mapping at the same address replaces the entry.
	windows[(char *)p] = {(char *)p, len, space_of(uio_name_of(fd))};
	return p;
}

int sim_unmap(void *p, size_t len)
{
	{
		std::lock_guard<std::mutex> g(lock);
		// Entries are found by their start, so p must be the pointer sim_map returned.
		windows.erase((char *)p);
	}
	return munmap(p, len);
}

const Window *window_of(volatile uint32_t *reg)
{
	std::lock_guard<std::mutex> g(lock);
	// upper_bound finds the first window starting above reg; the entry before it is the last one
	// starting at or below reg. For a window at base B of length 0x100, B+0x40 is inside and
	// B+0x100 is not.
	auto it = windows.upper_bound((char *)reg);
	if (it == windows.begin())
		return nullptr;
	--it;
	if ((char *)reg >= it->second.base + it->second.len)
		return nullptr;
	return &it->second;
}

uint32_t sim_rd32(volatile uint32_t *reg)
{
	const Window *w = window_of(reg);
	Board *b = Board::current();
	if (w && b) {
		uint32_t off = (uint32_t)((char *)reg - w->base);
		// Hooks are tried in list order. The first whose space and inclusive offset range match,
		// and which returns true, gives the value. Addresses outside any window, or with no
		// current board, read memory directly.
		for (const WindowHook &h : window_hooks()) {
			uint32_t val;
			if (h.read && w->space == h.space && off >= h.lo && off <= h.hi &&
			    h.read(*b, (volatile uint32_t *)w->base, off, &val))
				return val;
		}
	}
	return *reg;
}

void sim_wr32(volatile uint32_t *reg, uint32_t val)
{
	const Window *w = window_of(reg);
	Board *b = Board::current();
	if (w && b) {
		uint32_t off = (uint32_t)((char *)reg - w->base);
		// A hook that returns true takes the write whole, so it is neither journalled nor stored.
		// Writes outside any window are stored without a journal entry.
		for (const WindowHook &h : window_hooks())
			if (h.write && w->space == h.space && off >= h.lo && off <= h.hi &&
			    h.write(*b, (volatile uint32_t *)w->base, off, val))
				return;
		b->journal("%s W 0x%x 0x%x", w->space.c_str(), off, val);
	}
	*reg = val;
}

// The board and its CPLD file for an access to 'addr': 0 or a negative errno.
int cpld_access(unsigned addr, Board **b, volatile uint16_t **regs)
{
	*b = Board::current();
	*regs = *b ? (*b)->cpld() : nullptr;
	// The checks run in order: no board or CPLD gives ENODEV, a silent CPLD gives EIO for any
	// address, and only then does an out-of-range address give EINVAL.
	if (!*regs)
		return -ENODEV;
	if ((*b)->line("cpld_noanswer") || cpld_silent(**b))
		return -EIO;
	return addr < kCpldRegs ? 0 : -EINVAL;
}

int sim_cpld_rd16(unsigned addr, uint16_t *val)
{
	Board *b;
	volatile uint16_t *regs;
	if (int rc = cpld_access(addr, &b, &regs))
		return rc;
	for (const CpldHook &h : cpld_hooks())
		if (h.read && addr >= h.lo && addr <= h.hi && h.read(*b, addr, val))
			return 0;
	*val = regs[addr];
	return 0;
}

int sim_cpld_wr16(unsigned addr, uint16_t val)
{
	Board *b;
	volatile uint16_t *regs;
	if (int rc = cpld_access(addr, &b, &regs))
		return rc;
	// Journalled before the hooks run, so a write that a hook takes is still recorded; reads are
	// never journalled.
	b->journal("cpld W 0x%x 0x%x", addr, val);
	for (const CpldHook &h : cpld_hooks())
		if (h.write && addr >= h.lo && addr <= h.hi && h.write(*b, addr, val))
			return 0;
	regs[addr] = val;
	return 0;
}

int sim_i2c_open(const char *path, int flags)
{
	// The path is a real file under the board root; the simulator only notes which bus it names.
	int fd = open(path, flags);
	if (fd < 0)
		return -1;
	const char *base = strrchr(path, '/');
	int bus = -1;
	if (!base || sscanf(base, "/i2c-%d", &bus) != 1)
		bus = -1;
	std::lock_guard<std::mutex> g(lock);
	i2c_fds[fd] = {bus, 0};
	return fd;
}

I2cDevice *device(int bus, unsigned addr)
{
	Board *b = Board::current();
	if (!b || bus < 0)
		return nullptr;
	// The first model whose lookup claims the bus and address answers.
	for (I2cLookup lookup : i2c_models())
		if (I2cDevice *d = lookup(*b, bus, addr))
			return d;
	return nullptr;
}

bool handle(int fd, I2cHandle *h)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = i2c_fds.find(fd);
	if (it == i2c_fds.end())
		return false;
	*h = it->second;
	return true;
}

int sim_i2c_rdwr(int fd, struct i2c_msg *msgs, unsigned n)
{
	I2cHandle h;
	if (!handle(fd, &h))
		return -EBADF;
	// Messages run in order, each looked up by its own address. The first failure returns its
	// error, and earlier messages keep their effect; success returns the message count.
	for (unsigned i = 0; i < n; i++) {
		I2cDevice *d = device(h.bus, msgs[i].addr);
		if (!d)
			return -ENXIO;
		int rc = (msgs[i].flags & I2C_M_RD) ? d->read(*Board::current(), msgs[i].buf, msgs[i].len)
						    : d->write(*Board::current(), msgs[i].buf, msgs[i].len);
		if (rc < 0)
			return rc;
	}
	return (int)n;
}

int sim_i2c_slave(int fd, unsigned addr)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = i2c_fds.find(fd);
	if (it == i2c_fds.end())
		return -EBADF;
	// Only 7-bit addresses are accepted.
	if (addr > 0x7f)
		return -EINVAL;
	it->second.addr = addr;
	return 0;
}

long sim_i2c_xfer(int fd, uint8_t *buf, size_t len, bool rd)
{
	I2cHandle h;
	if (!handle(fd, &h))
		return -EBADF;
	I2cDevice *d = device(h.bus, h.addr);
	if (!d)
		return -ENXIO;
	// A device answers all or nothing, so success reports the whole length.
	int rc = rd ? d->read(*Board::current(), buf, len) : d->write(*Board::current(), buf, len);
	return rc < 0 ? rc : (long)len;
}

long sim_i2c_read(int fd, void *buf, size_t n) { return sim_i2c_xfer(fd, (uint8_t *)buf, n, true); }

long sim_i2c_write(int fd, const void *buf, size_t n)
{
	return sim_i2c_xfer(fd, (uint8_t *)const_cast<void *>(buf), n, false);
}

int sim_i2c_smbus(int fd, char rw, uint8_t cmd, int size, union i2c_smbus_data *data)
{
	uint8_t out[3] = {cmd, 0, 0};
	long rc;
	// Byte and word reads first write the command byte to set the device's pointer, then read.
	// Words travel low byte first: writing 0x1234 to command c sends c, 0x34, 0x12.
	switch (size) {
	case I2C_SMBUS_BYTE_DATA:
		if (rw == I2C_SMBUS_WRITE) {
			out[1] = data->byte;
			rc = sim_i2c_xfer(fd, out, 2, false);
		} else if ((rc = sim_i2c_xfer(fd, out, 1, false)) >= 0) {
			rc = sim_i2c_xfer(fd, &data->byte, 1, true);
		}
		break;
	case I2C_SMBUS_WORD_DATA:
		if (rw == I2C_SMBUS_WRITE) {
			out[1] = data->word & 0xff;
			out[2] = data->word >> 8;
			rc = sim_i2c_xfer(fd, out, 3, false);
		} else if ((rc = sim_i2c_xfer(fd, out, 1, false)) >= 0) {
			uint8_t in[2];
			rc = sim_i2c_xfer(fd, in, 2, true);
			data->word = in[0] | in[1] << 8;
		}
		break;
	default:
		return -EOPNOTSUPP;
	}
	return rc < 0 ? (int)rc : 0;
}

int sim_line_get(const char *name, uint32_t *val)
{
	Board *b = Board::current();
	if (!b)
		return -ENODEV;
	*val = b->line(name);
	return 0;
}

int sim_line_set(const char *name, uint32_t val)
{
	Board *b = Board::current();
	if (!b)
		return -ENODEV;
	// A false return from set_line is reported as ENOSPC.
	return b->set_line(name, val) ? 0 : -ENOSPC;
}

const FileHook *file_hook(const char *platform_path)
{
	for (const FileHook &h : file_hooks())
		if (!strcmp(h.path, platform_path))
			return &h;
	return nullptr;
}

long sim_file_read(const char *platform_path, void *buf, size_t n)
{
	Board *b = Board::current();
	if (!b)
		return -ENODEV;
	// A hook for the exact path takes precedence over the file; a hook without the needed
	// direction gives EACCES.
	if (const FileHook *h = file_hook(platform_path))
		return h->read ? h->read(*b, buf, n) : -EACCES;
	int fd = open(b->root_path(platform_path).c_str(), O_RDONLY);
	if (fd < 0)
		return -errno;
	ssize_t r = read(fd, buf, n);
	// errno is saved before close can change it.
	int err = errno;
	close(fd);
	return r < 0 ? -err : r;
}

long sim_file_write(const char *platform_path, const void *data, size_t n)
{
	Board *b = Board::current();
	if (!b)
		return -ENODEV;
	if (const FileHook *h = file_hook(platform_path))
		return h->write ? h->write(*b, data, n) : -EACCES;
	int fd = open(b->root_path(platform_path).c_str(), O_WRONLY);
	if (fd < 0)
		return -errno;
	ssize_t r = write(fd, data, n);
	int err = errno;
	close(fd);
	return r < 0 ? -err : r;
}

// Initialized by position, so the entries must follow the field order of zerinsim_ops.
const struct zerinsim_ops ops = {
	ZERINSIM_ABI,  sim_map,	     sim_unmap,	   sim_rd32,	  sim_wr32,	  sim_cpld_rd16,
	sim_cpld_wr16, sim_i2c_open, sim_i2c_rdwr, sim_i2c_slave, sim_i2c_smbus,  sim_i2c_read,
	sim_i2c_write, sim_line_get, sim_line_set, sim_file_read, sim_file_write,
};

} // namespace
} // namespace sim

// C linkage keeps the name unmangled for callers outside C++.
extern "C" const struct zerinsim_ops *zerinsim_get_ops() { return &sim::ops; }
