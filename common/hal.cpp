#include "common/hal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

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
	std::string candidates[5];
	int n = 0;
	if (const char *lib = getenv("ZERIN_SIM_LIB"))
		candidates[n++] = lib;
	Dl_info info;
	if (dladdr((void *)&hal_attach, &info) && info.dli_fname) {
		char *real = realpath(info.dli_fname, nullptr);
		if (real) {
			std::string d = dir_of(real);
			free(real);
			candidates[n++] = d + "/../lib/libzerinsim.so";
			candidates[n++] = d + "/libzerinsim.so";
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
			// Paths stay under the virtual root: a broken simulation
			// must never reach a real device.
			fprintf(stderr, "zerinsim: cannot load libzerinsim.so (%s)\n",
				h ? "wrong version" : dlerror());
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
	return open(hal_path(platform_path).c_str(), flags);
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

static int sim_smbus(int fd, char rw, uint8_t cmd, int size, union i2c_smbus_data *d)
{
	return hal_sim->i2c_smbus(fd, rw, cmd, size, d);
}

int hal_smbus_read_byte_data(int fd, uint8_t reg)
{
	hal_attach();
	if (hal_sim) {
		union i2c_smbus_data d;
		int r = sim_smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &d);
		return r < 0 ? r : d.byte;
	}
	int r = i2c_smbus_read_byte_data(fd, reg);
	return r < 0 ? -errno : r;
}

int hal_smbus_write_byte_data(int fd, uint8_t reg, uint8_t val)
{
	hal_attach();
	if (hal_sim) {
		union i2c_smbus_data d;
		d.byte = val;
		return sim_smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &d);
	}
	return i2c_smbus_write_byte_data(fd, reg, val) < 0 ? -errno : 0;
}

int hal_smbus_read_word_data(int fd, uint8_t reg)
{
	hal_attach();
	if (hal_sim) {
		union i2c_smbus_data d;
		int r = sim_smbus(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_WORD_DATA, &d);
		return r < 0 ? r : d.word;
	}
	int r = i2c_smbus_read_word_data(fd, reg);
	return r < 0 ? -errno : r;
}

int hal_smbus_write_word_data(int fd, uint8_t reg, uint16_t val)
{
	hal_attach();
	if (hal_sim) {
		union i2c_smbus_data d;
		d.word = val;
		return sim_smbus(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_WORD_DATA, &d);
	}
	return i2c_smbus_write_word_data(fd, reg, val) < 0 ? -errno : 0;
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
