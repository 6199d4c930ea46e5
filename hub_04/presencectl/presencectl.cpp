/*
 * Opens the register-access library, then either prints the CPLD's presence register or applies
 * the override the options ask for. The library is closed again before the status returns.
 */
#include "hub_04/presencectl/presencectl.h"

#include <cstdio>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"

static const char kSrc[] = "hub_04/presencectl";

static void print_fw_version()
{
	uint32_t fw = get_device_fw_version();
	// The top bit marks a dirty build and is masked out of the number shown.
	if (fw & 0x80000000u)
		con_warn("CPLD F/W: %08x-dirty", fw & 0x7fffffffu);
	else
		con_info("CPLD F/W: %08x", fw);
}

static int override(const presencectl_options &o)
{
	con_dbg("mask=%04x", o.mask);
	con_dbg("reset=%d", o.reset);
	// The library's debug level runs one below the tool's verbosity.
	reg_access_debug(o.verbosity - 1);
	print_fw_version();
	// A reset with a zero mask clears the overrides of all devices; a reset with a mask clears
	// only the masked ones.
	if (o.reset && !o.mask) {
		con_info("resetting presence override for all devices");
		return force_presence_rst_all();
	}
	if (o.reset) {
		con_info("resetting presence override for %04x", o.mask);
		return force_presence_rst(o.mask);
	}
	con_info("presence override for %04x %s", o.mask, o.on ? "on" : "off");
	return force_presence(o.mask, o.on ? 1 : 0);
}

int presencectl_run(const presencectl_options &o)
{
	if (reg_access_init()) {
		con_fail(kSrc, __LINE__, "main");
		return -1;
	}
	int rc = 0;
	if (o.show) {
		uint16_t pres = 0;
		// A CPLD that does not answer has no presence to show: a line
		// of zeros would say that nothing is present.
		rc = reg_access_rd16(PRES, &pres);
		if (rc) {
			con_err("failed to read @%02x", PRES);
		} else {
			printf("presence: %04x\n", pres);
			fflush(stdout);
		}
	} else {
		rc = override(o);
	}
	reg_access_cleanup();
	return rc;
}
