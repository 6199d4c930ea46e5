#include "common/hal.h"

#include "common/fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/console.h"

const struct zerinsim_ops *hal_sim = nullptr;

static std::string sim_root;
static std::once_flag attach_once;

static std::string dir_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The virtual hub library sits beside the programs' lib/ directory, both in
// the build tree and where it is installed.
static void *load_sim_library()
{
	std::string candidates[6];
	int n = 0;
	// An explicit library is the only one tried: falling back to another
	// would hide that the one asked for is broken.
	if (const char *lib = getenv("ZERIN_SIM_LIB"))
		return dlopen(lib, RTLD_NOW);
	Dl_info info;
	if (dladdr((void *)&hal_attach, &info) && info.dli_fname) {
		char *real = realpath(info.dli_fname, nullptr);
		if (real) {
			std::string d = dir_of(real);
			free(real);
			candidates[n++] = d + "/../lib/libzerinsim.so";
			candidates[n++] = d + "/libzerinsim.so";
			// The SDR module, loaded by someone else's program from
			// LIBDIR/SoapySDR/modules0.8.
			candidates[n++] = d + "/../../libzerinsim.so";
		}
	}
	char exe[4096];
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (len > 0) {
		exe[len] = '\0';
		candidates[n++] = dir_of(exe) + "/../lib/libzerinsim.so";
	}
	candidates[n++] = "libzerinsim.so";
	for (int i = 0; i < n; i++) {
		void *h = dlopen(candidates[i].c_str(), RTLD_NOW);
		if (h)
			return h;
	}
	return nullptr;
}

// What a process asked to run on a virtual hub gets when the hub cannot be
// attached: every access refused, so nothing ever reaches a real device.
namespace dead {
void *map(int, size_t)
{
	errno = ENODEV;
	return MAP_FAILED;
}
int unmap(void *, size_t) { return -ENODEV; }
uint32_t rd32(volatile uint32_t *) { return 0xffffffff; }
void wr32(volatile uint32_t *, uint32_t) {}
int cpld_rd16(unsigned, uint16_t *) { return -ENODEV; }
int cpld_wr16(unsigned, uint16_t) { return -ENODEV; }
int i2c_open(const char *, int)
{
	errno = ENODEV;
	return -1;
}
int i2c_rdwr(int, struct i2c_msg *, unsigned) { return -ENODEV; }
int i2c_slave(int, unsigned) { return -ENODEV; }
int i2c_smbus(int, char, uint8_t, int, union i2c_smbus_data *) { return -ENODEV; }
long i2c_read(int, void *, size_t) { return -ENODEV; }
long i2c_write(int, const void *, size_t) { return -ENODEV; }
int line_get(const char *, uint32_t *) { return -ENODEV; }
int line_set(const char *, uint32_t) { return -ENODEV; }
long file_read(const char *, void *, size_t) { return -ENODEV; }
long file_write(const char *, const void *, size_t) { return -ENODEV; }

const struct zerinsim_ops ops = {
	ZERINSIM_ABI, map,	 unmap,	   rd32,      wr32,	cpld_rd16, cpld_wr16, i2c_open,	  i2c_rdwr,
	i2c_slave,    i2c_smbus, i2c_read, i2c_write, line_get, line_set,  file_read, file_write,
};
} // namespace dead

static bool sim_broken = false;

void hal_attach()
{
	std::call_once(attach_once, [] {
		const char *dir = getenv("ZERIN_SIM");
		if (!dir || !*dir)
			return;
		sim_root = std::string(dir) + "/root";
		void *h = load_sim_library();
		auto get = h ? (const struct zerinsim_ops *(*)())dlsym(h, "zerinsim_get_ops") : nullptr;
		const struct zerinsim_ops *ops = get ? get() : nullptr;
		if (!ops || ops->abi != ZERINSIM_ABI) {
			// Paths stay under the virtual root and every access is
			// refused: a broken simulation must never reach a real
			// device, nor pass for a working one.
			con_err("the virtual hub %s cannot be attached: %s", dir,
				!h     ? dlerror()
				: !ops ? "no zerinsim_get_ops"
				       : "wrong library version");
			sim_broken = true;
			hal_sim = &dead::ops;
			return;
		}
		hal_sim = ops;
	});
}

bool hal_simulated()
{
	hal_attach();
	return !sim_root.empty();
}

std::string hal_path(const char *platform_path)
{
	hal_attach();
	return sim_root.empty() ? std::string(platform_path) : sim_root + platform_path;
}

int hal_open(const char *platform_path, int flags)
{
	std::string path = hal_path(platform_path);
	if (sim_broken) {
		errno = ENODEV;
		return -1;
	}
	return open(path.c_str(), flags);
}

void *hal_map(int fd, size_t len)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->map(fd, len);
	return mmap(nullptr, len, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED, fd, 0);
}

int hal_unmap(void *p, size_t len)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->unmap(p, len);
	return munmap(p, len);
}

int hal_cpld_rd16(unsigned addr, uint16_t *val)
{
	hal_attach();
	return hal_sim ? hal_sim->cpld_rd16(addr, val) : -ENODEV;
}

int hal_cpld_wr16(unsigned addr, uint16_t val)
{
	hal_attach();
	return hal_sim ? hal_sim->cpld_wr16(addr, val) : -ENODEV;
}

int hal_i2c_open(const char *platform_path)
{
	std::string path = hal_path(platform_path);
	int fd = hal_sim ? hal_sim->i2c_open(path.c_str(), O_RDWR) : open(path.c_str(), O_RDWR);
	return fd < 0 ? -errno : fd;
}

int hal_i2c_rdwr(int fd, struct i2c_msg *msgs, unsigned n)
{
	// The descriptor may come from another copy of this layer (the
	// register-access library's), so this one may not be attached yet.
	hal_attach();
	if (hal_sim)
		return hal_sim->i2c_rdwr(fd, msgs, n);
	struct i2c_rdwr_ioctl_data data = {msgs, n};
	int r = ioctl(fd, I2C_RDWR, &data);
	return r < 0 ? -errno : r;
}

int hal_i2c_slave(int fd, unsigned addr)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->i2c_slave(fd, addr);
	return ioctl(fd, I2C_SLAVE, (unsigned long)addr) < 0 ? -errno : 0;
}

long hal_i2c_read(int fd, void *buf, size_t n)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->i2c_read(fd, buf, n);
	ssize_t r = read(fd, buf, n);
	return r < 0 ? -errno : r;
}

long hal_i2c_write(int fd, const void *buf, size_t n)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->i2c_write(fd, buf, n);
	ssize_t r = write(fd, buf, n);
	return r < 0 ? -errno : r;
}

int hal_line_get(const char *name, uint32_t *val)
{
	hal_attach();
	return hal_sim ? hal_sim->line_get(name, val) : -ENODEV;
}

int hal_line_set(const char *name, uint32_t val)
{
	hal_attach();
	return hal_sim ? hal_sim->line_set(name, val) : -ENODEV;
}

// On a board these are kernel files; the virtual hub may compute a read or
// act on a write, else it serves the plain file below its root.
long hal_file_read(const char *platform_path, void *buf, size_t n)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->file_read(platform_path, buf, n);
	unique_fd fd(open(platform_path, O_RDONLY));
	if (!fd)
		return -errno;
	ssize_t r = read(fd.get(), buf, n);
	return r < 0 ? -errno : r;
}

long hal_file_write(const char *platform_path, const void *data, size_t n)
{
	hal_attach();
	if (hal_sim)
		return hal_sim->file_write(platform_path, data, n);
	unique_fd fd(open(platform_path, O_WRONLY));
	if (!fd)
		return -errno;
	ssize_t r = write(fd.get(), data, n);
	return r < 0 ? -errno : r;
}
