// The healthy hub's resting state: every domain present and powered, the
// clock buffer locked, firmware words in place, 4 XG ports and 6 chains.
// HW_STAT stays 0 (revision A, neither ATX nor 48 V), as programs already
// watching a fresh hub have always seen it; `hubsim set DIR cpld 0x07`.
#include <cerrno>
#include <sys/stat.h>

#include "sim/sim.h"

namespace {

constexpr unsigned kPgStat = 0x02, kPres = 0x03;
constexpr uint32_t kCounts = 0x0c;

int create(sim::Board &b)
{
	volatile uint16_t *cpld = b.cpld();
	if (!cpld)
		return -EIO;
	cpld[kPgStat] = 0x8fff; // all twelve domains good, cpld_pg
	cpld[kPres] = 0x0fff;
	size_t len;
	volatile uint32_t *top = b.window("top", &len);
	if (!top)
		return -EIO;
	top[0] = 0x20201031;	       // fabric version word
	top[kCounts / 4] = 6 << 8 | 4; // chains, XG ports
	b.set_line("cpld_fw", 0x00000300);
	b.set_line("clkbuf_locked", 1);
	b.set_line("clkbuf_reset", 1);
	// Where the status documents go: the web server makes it, not the
	// programs.
	for (const char *d : {"/var", "/var/www", "/var/www/zerin"})
		if (mkdir(b.root_path(d).c_str(), 0755) < 0 && errno != EEXIST)
			return -errno;
	return 0;
}

sim::Register reg([] { sim::add_create_hook(create); });

} // namespace
