// The SoC's configuration-register node: a write names a register address,
// a read answers with that register's value. Only the identification code
// register is modelled; others read as 0. Line config_reg_ro refuses
// writes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace {

constexpr uint32_t kIdcodeReg = 0xffca0040;
// A ZU9EG of silicon revision 1: readers mask the revision nibble off.
constexpr uint32_t kDefaultIdcode = 0x14738093;

long config_write(sim::Board &b, const void *data, size_t n)
{
	// As for a client without the right to write the node.
	if (b.line("config_reg_ro"))
		return -EACCES;
	std::string text((const char *)data, n);
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	uint32_t addr;
	if (!sim::parse_u32(text.c_str(), &addr))
		return -EINVAL;
	b.set_line("config_reg_addr", addr);
	return (long)n;
}

long config_read(sim::Board &b, void *buf, size_t n)
{
	uint32_t addr = b.line("config_reg_addr");
	uint32_t value = addr == kIdcodeReg ? b.line("soc_idcode") : 0;
	char text[16];
	int len = snprintf(text, sizeof(text), "0x%08x\n", value);
	size_t count = (size_t)len < n ? (size_t)len : n;
	memcpy(buf, text, count);
	return (long)count;
}

int create(sim::Board &b)
{
	b.set_line("soc_idcode", kDefaultIdcode);
	return 0;
}

sim::Register reg([] {
	sim::add_file_hook({"/sys/firmware/zynqmp/config_reg", config_read, config_write});
	sim::add_create_hook(create);
});

} // namespace
