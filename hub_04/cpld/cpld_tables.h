// The names of the CPLD's power domains and SOM rails, as messages and
// signal names use them.
#pragma once

#include "common/regs/cpld.h"

struct cpld_name {
	const char *label; // in messages ("CHAIN 1")
	const char *key;   // in signal names ("ch_1")
};

// Domain n, bit n of every per-domain mask.
extern const cpld_name pwr_domain_tbl[CPLD_DOMAINS];
// SOM rail n, bit n of SOM_CTRL_ERR.
extern const cpld_name som_rail_tbl[CPLD_SOM_RAILS];
