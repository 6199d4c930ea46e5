/*
 * Names of the power domains and SOM rails, indexed by bit number; the chains start at index 6, so
 * "CHAIN 1" is domain 6.
 */
#include "hub_04/cpld/cpld_tables.h"

const cpld_name pwr_domain_tbl[CPLD_DOMAINS] = {
	{"MAIN 1", "main_1"},
	{"MAIN 2", "main_2"},
	{"HOST", "host"},
	{"CHAINS 1-3 SFP POWER", "sfp_ch1_3"},
	{"CHAINS 4-6 SFP POWER", "sfp_ch4_6"},
	{"HOST SFP POWER ", "sfp_host"},
	{"CHAIN 1", "ch_1"},
	{"CHAIN 2", "ch_2"},
	{"CHAIN 3", "ch_3"},
	{"CHAIN 4", "ch_4"},
	{"CHAIN 5", "ch_5"},
	{"CHAIN 6", "ch_6"},
};

// Entry n names bit n of SOM_CTRL_ERR.
const cpld_name som_rail_tbl[CPLD_SOM_RAILS] = {
	{"12V MAIN", "12p0_main"}, {"12V ATX", "12p0_atx"}, {"3.3 MAIN", "3p3_main"},	  {"3.3 ATX", "3p3_atx"},
	{"PLL & LPD", "pll_lpd"},  {"PL & FPD", "pl_fpd"},  {"XCVRS & DDR", "xcvrs_ddr"}, {"1.8 I/O", "1p8v_io"},
};
