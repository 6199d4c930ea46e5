/*
 * Refuses any argument, then opens the register-access library and writes the switch-off command
 * to the CPLD's system-control register. It prints the write's status and closes the library
 * again.
 */
#include "hub_04/hubdown/hubdown.h"

#include <cstdio>

#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"

static const char kSrc[] = "hub_04/hubdown";

bool hubdown_parse(int argc, char **argv, hubdown_options *, int *status)
{
	if (argc <= 1)
		return true;
	con_err("%s: unexpected argument `%s'", argv[0], argv[1]);
	fprintf(stderr, "usage: %s\n", argv[0]);
	*status = -1;
	return false;
}

int hubdown_run(const hubdown_options &)
{
	if (reg_access_init()) {
		con_fail(kSrc, __LINE__, "main");
		return -1;
	}
	int rc = reg_access_wr16(REG_ADDR_SYS_CTRL, REG_SYS_CTRL_SW_OFF);
	printf("REG_ADDR_SYS_CTRL:REG_SYS_CTRL_SW_OFF: %d\n", rc);
	fflush(stdout);
	reg_access_cleanup();
	// The status line alone would leave a script thinking the tray switched.
	return rc ? 1 : 0;
}
