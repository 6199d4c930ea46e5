#include "hub_04/cpld/cpld_decode.h"

// The word for a bit that reads as set, or for one that reads as clear.
static const char *set(unsigned v, unsigned bit, const char *word)
{
	return (v >> bit) & 1 ? word : "";
}

static const char *clr(unsigned v, unsigned bit, const char *word)
{
	return (v >> bit) & 1 ? "" : word;
}

static const char *name(const char *label, const char *own) { return label ? label : own; }

int print_seq_debug(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | st:%d cnt:%d %s%s%s%s%s%s%s%s%s", name(label, "SEQ_DEBUG"), v,
		       v & 0x7, (v >> 8) & 0xf, (v >> 3) & 1 ? "seq_on " : "seq_off ", set(v, 7, "shed "),
		       set(v, 6, "crit "), set(v, 15, "s_error "), set(v, 14, "mon_err "),
		       set(v, 13, "timeout dn "), set(v, 12, "timeout up "), set(v, 5, "seq_up_done "),
		       set(v, 4, "seq_dn_done "));
}

int print_pwr_stat(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | err:%x %s%s%s%s%s%s", name(label, "PWR_STAT"), v, (v >> 8) & 0xf,
		       set(v, 7, "req_en "), set(v, 6, "st_on "), clr(v, 5, "off "), clr(v, 4, "err_s "),
		       set(v, 3, "pg_in "), clr(v, 2, "err "));
}

// Sixteen words, for bit 15 down to bit 0.
static int print_bits16(FILE *out, const char *label, unsigned value, const char *const words[16])
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | %s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", label, v, set(v, 15, words[0]),
		       set(v, 14, words[1]), set(v, 13, words[2]), set(v, 12, words[3]), set(v, 11, words[4]),
		       set(v, 10, words[5]), set(v, 9, words[6]), set(v, 8, words[7]), set(v, 7, words[8]),
		       set(v, 6, words[9]), set(v, 5, words[10]), set(v, 4, words[11]), set(v, 3, words[12]),
		       set(v, 2, words[13]), set(v, 1, words[14]), set(v, 0, words[15]));
}

int print_som_stat(FILE *out, const char *label, unsigned value)
{
	static const char *const words[16] = {
		"up_done ", "dn_done ", "atx_12p0_som_pg ", "atx_3p3_som_pg ", "pg_som1p8 ", "pg_pll_1v8 ",
		"pg_ddr ",  "pg_fpd ",  "pg_gt_l ",         "pg_gt_r ",        "pg_psgt ",   "lp_good ",
		"pg_pl ",   "som_12p0_pg ", "som_3p3_pg ",  "som_en ",
	};
	return print_bits16(out, name(label, "SOM_STAT"), value, words);
}

int print_som_en_stat(FILE *out, const char *label, unsigned value)
{
	static const char *const words[16] = {
		"en_atx_12p0 ", "en_atx_3p3 ", "en_1p8 ",     "en_ddr ", "en_fpd ",  "en_gt_l ",
		"en_gt_r ",     "en_psgt ",    "en_lpd ",     "en_pl ",  "en_pll_pwr ", "en_slv ",
		"en_12 ",       "en_12p0 ",    "en_3p3 ",     "mr ",
	};
	return print_bits16(out, name(label, "SOM_EN"), value, words);
}

int print_som_debug(FILE *out, const char *label, unsigned value)
{
	return fprintf(out, "%-10s: OK:0x%02x PRES:0x%02x REQ:0x%02x BYP:0x%02x ", name(label, "SOM_DEBUG"),
		       (value >> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

int print_pwr_debug(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: st:%d cnt:%d flt:%d %s%s%s%s", name(label, "PWR_DEBUG"), v & 0x3,
		       (v >> 8) & 0xf, (v >> 12) & 0xf, set(v, 6, "pg_invalid "), set(v, 7, "flt_off "),
		       set(v, 5, "en_out "), set(v, 4, "pg_out "));
}

int print_hw_stat(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | hw_rev %d | %s%s", name(label, "HW_STAT"), v, (v >> 12) & 0x3,
		       set(v, 15, "atx"), set(v, 14, "hi_voltage "));
}

// Four words, for bits 15 down to 12.
static int print_top4(FILE *out, const char *label, unsigned value, const char *const words[4])
{
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | %s%s%s%s", label, v, set(v, 15, words[0]), set(v, 14, words[1]),
		       set(v, 13, words[2]), set(v, 12, words[3]));
}

int print_pg_stat(FILE *out, const char *label, unsigned value)
{
	static const char *const words[4] = {"cpld_pg    ", "main_fet   ", "main_2_flt ", "main_1_flt "};
	return print_top4(out, name(label, "PG_STAT"), value, words);
}

int print_alert(FILE *out, const char *label, unsigned value)
{
	static const char *const words[4] = {"no_hiv  ", "som temp ", "clk_irq ", "clk_lol "};
	return print_top4(out, name(label, "ALERT"), value, words);
}

int print_boot_code(FILE *out, const char *label, unsigned value)
{
	return fprintf(out, "%-10s: 0x%02x", name(label, "UNKNOWN"), value & 0xff);
}
