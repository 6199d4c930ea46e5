// The board's power monitors (seven LTC4260) and environment sensor
// (HDC1010): where they sit, and the console reports built on them.
#pragma once

#include "dev/hdc1010.h"
#include "dev/ltc4260.h"

// Hot-swap controllers of the main supply and the six chains, ended by a
// null name. Table a serves hardware revision 0, table b every later one;
// they differ in the sense resistors.
extern ltc4260_dev power_dev_a[];
extern ltc4260_dev power_dev_b[];
// The table of this board, chosen by set_power_dev.
extern ltc4260_dev *power_dev;

// The environment sensors, ended by a null name.
extern hdc1010_dev env_dev[];

// Points power_dev at the table of the board's hardware revision
// (HW_STAT_HW_REV). When HW_STAT cannot be read the earlier choice stays, and
// table b (every revision after the first) before any.
void set_power_dev();

// Power-monitor report of one device (index 1..7) or all (-1).
void print_pwr_mon(int index, int verbosity);
// Clears the FAULT register of every power monitor.
void clear_pwr_mon_faults(int verbosity);
// Environment report of one sensor (1-based index) or all (-1).
void print_env_info(int index, int verbosity);
