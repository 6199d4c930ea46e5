// The healthy hub's resting state: every domain present and powered, the
// clock buffer locked, firmware words in place.
#include "sim/sim.h"

namespace {

constexpr unsigned kPgStat = 0x02, kPres = 0x03;

int create(sim::Board &b)
{
	volatile uint16_t *cpld = b.cpld();
	if (!cpld)
		return -5;
	cpld[kPgStat] = 0x8fff; // all twelve domains good, cpld_pg
	cpld[kPres] = 0x0fff;
	size_t len;
	volatile uint32_t *top = b.window("top", &len);
	if (top)
		top[0] = 0x20201031; // fabric version word
	b.set_line("cpld_fw", 0x00000300);
	b.set_line("clkbuf_locked", 1);
	b.set_line("clkbuf_reset", 1);
	return 0;
}

sim::Register reg([] { sim::add_create_hook(create); });

} // namespace
