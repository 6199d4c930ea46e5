// One-line decoders of CPLD registers. Each prints one line without its
// newline on 'out', under 'label' (null: the decoder's own label) padded
// to ten columns, and returns the number of characters printed. Only the
// low 16 bits of 'value' are used, except by print_som_debug.
#pragma once

#include <cstdio>

int print_seq_debug(FILE *out, const char *label, unsigned value);
int print_pwr_stat(FILE *out, const char *label, unsigned value);
int print_som_stat(FILE *out, const char *label, unsigned value);
int print_som_en_stat(FILE *out, const char *label, unsigned value);
// The 32-bit SOM debug double word of a trace record.
int print_som_debug(FILE *out, const char *label, unsigned value);
int print_pwr_debug(FILE *out, const char *label, unsigned value);
int print_hw_stat(FILE *out, const char *label, unsigned value);
int print_pg_stat(FILE *out, const char *label, unsigned value);
int print_alert(FILE *out, const char *label, unsigned value);
int print_boot_code(FILE *out, const char *label, unsigned value);
