// Plain I2C register devices that a test or a person attaches by hand:
// 256 bytes behind an 8-bit register pointer. Useful to bring up a driver
// before its chip has a model of its own.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/sim.h"

namespace {

struct Slot {
	int32_t bus;
	uint32_t addr; // 0 marks a free slot
};
constexpr size_t kSlots = 32;

Slot *slots(sim::Board &b) { return (Slot *)b.state("i2c_plain", sizeof(Slot) * kSlots); }

std::string state_name(int bus, unsigned addr)
{
	char name[48];
	snprintf(name, sizeof(name), "i2c_plain-%d-0x%02x", bus, addr);
	return name;
}

sim::I2cDevice *lookup(sim::Board &b, int bus, unsigned addr)
{
	static std::map<std::pair<int, unsigned>, std::unique_ptr<sim::RegDevice8>> devices;
	Slot *s = slots(b);
	for (size_t i = 0; s && i < kSlots && s[i].addr; i++) {
		if (s[i].bus != bus || s[i].addr != addr)
			continue;
		auto &dev = devices[{bus, addr}];
		if (!dev)
			dev.reset(new sim::RegDevice8(bus, addr, state_name(bus, addr)));
		return dev.get();
	}
	return nullptr;
}

int attach(sim::Board &b, int argc, char **argv)
{
	uint32_t bus, addr;
	if (argc != 3 || !sim::parse_u32(argv[1], &bus) || !sim::parse_u32(argv[2], &addr) || bus > 255 ||
	    addr < 0x03 || addr > 0x77) {
		fprintf(stderr, "usage: hubsim i2cdev DIR BUS ADDR (ADDR 0x03..0x77)\n");
		return 2;
	}
	// The adapter's device node, as i2c-dev makes it.
	std::string node = b.root_path("/dev/i2c-" + std::to_string(bus));
	int fd = open(node.c_str(), O_WRONLY | O_CREAT, 0644);
	if (fd >= 0)
		close(fd);
	Slot *s = slots(b);
	for (size_t i = 0; s && i < kSlots; i++) {
		if (s[i].addr == 0 || ((uint32_t)s[i].bus == bus && s[i].addr == addr)) {
			s[i] = {(int32_t)bus, addr};
			return 0;
		}
	}
	fprintf(stderr, "hubsim: no room for another plain I2C device\n");
	return 1;
}

sim::Register reg([] {
	sim::add_i2c_model(lookup);
	sim::add_command({"i2cdev", "  hubsim i2cdev DIR BUS ADDR            attach a plain 256-byte register device\n",
			  attach});
});

} // namespace
