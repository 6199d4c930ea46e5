/*
 * Turns CPLD register values, already read by the caller, into one-line text. Most registers have
 * a table that pairs bits with words. Their printers show the label padded to ten columns, the
 * value in hex, any multi-bit fields, and then the words that bit_words builds from the table.
 * Registers with only flag bits share print_words, the rest lay out their own fields, and
 * print_som_debug and print_boot_code show fields only. Every table is checked at compile time for
 * a bit that has been given two words.
 */
#include "hub_04/cpld/cpld_decode.h"

#include "common/bit_words.h"
#include "common/regs/cpld.h"

namespace {

// Words in print order; each carries its own trailing blank, except where
// the report runs two words together.
constexpr bit_word seq_debug_words[] = {
	{SEQ_DEBUG_SEQ_ON, "seq_on ", "seq_off "},
	{SEQ_DEBUG_SHED, "shed "},
	{SEQ_DEBUG_CRIT, "crit "},
	{SEQ_DEBUG_S_ERROR, "s_error "},
	{SEQ_DEBUG_MON_ERR, "mon_err "},
	{SEQ_DEBUG_TIMEOUT_DN, "timeout dn "},
	{SEQ_DEBUG_TIMEOUT_UP, "timeout up "},
	{SEQ_DEBUG_SEQ_UP_DONE, "seq_up_done "},
	{SEQ_DEBUG_SEQ_DN_DONE, "seq_dn_done "},
};

// Three of its words tell of a bit that reads as clear.
constexpr bit_word pwr_stat_words[] = {
	{PWR_STAT_REQ_EN, "req_en "},	{PWR_STAT_ST_ON, "st_on "},
	{PWR_STAT_ON, nullptr, "off "}, {PWR_STAT_NOT_ERR_S, nullptr, "err_s "},
	{PWR_STAT_PG_IN, "pg_in "},	{PWR_STAT_NOT_ERR, nullptr, "err "},
};

constexpr bit_word som_stat_words[] = {
	{SOM_STAT_UP_DONE, "up_done "},
	{SOM_STAT_DN_DONE, "dn_done "},
	{SOM_STAT_ATX_12P0_SOM_PG, "atx_12p0_som_pg "},
	{SOM_STAT_ATX_3P3_SOM_PG, "atx_3p3_som_pg "},
	{SOM_STAT_PG_SOM1P8, "pg_som1p8 "},
	{SOM_STAT_PG_PLL_1V8, "pg_pll_1v8 "},
	{SOM_STAT_PG_DDR, "pg_ddr "},
	{SOM_STAT_PG_FPD, "pg_fpd "},
	{SOM_STAT_PG_GT_L, "pg_gt_l "},
	{SOM_STAT_PG_GT_R, "pg_gt_r "},
	{SOM_STAT_PG_PSGT, "pg_psgt "},
	{SOM_STAT_LP_GOOD, "lp_good "},
	{SOM_STAT_PG_PL, "pg_pl "},
	{SOM_STAT_SOM_12P0_PG, "som_12p0_pg "},
	{SOM_STAT_SOM_3P3_PG, "som_3p3_pg "},
	{SOM_STAT_SOM_EN, "som_en "},
};

constexpr bit_word som_en_words[] = {
	{SOM_EN_EN_ATX_12P0, "en_atx_12p0 "},
	{SOM_EN_EN_ATX_3P3, "en_atx_3p3 "},
	{SOM_EN_EN_1P8, "en_1p8 "},
	{SOM_EN_EN_DDR, "en_ddr "},
	{SOM_EN_EN_FPD, "en_fpd "},
	{SOM_EN_EN_GT_L, "en_gt_l "},
	{SOM_EN_EN_GT_R, "en_gt_r "},
	{SOM_EN_EN_PSGT, "en_psgt "},
	{SOM_EN_EN_LPD, "en_lpd "},
	{SOM_EN_EN_PL, "en_pl "},
	{SOM_EN_EN_PLL_PWR, "en_pll_pwr "},
	{SOM_EN_EN_SLV, "en_slv "},
	{SOM_EN_EN_12, "en_12 "},
	{SOM_EN_EN_12P0, "en_12p0 "},
	{SOM_EN_EN_3P3, "en_3p3 "},
	{SOM_EN_MR, "mr "},
};

constexpr bit_word pwr_debug_words[] = {
	{PWR_DEBUG_PG_INVALID, "pg_invalid "},
	{PWR_DEBUG_FLT_OFF, "flt_off "},
	{PWR_DEBUG_EN_OUT, "en_out "},
	{PWR_DEBUG_PG_OUT, "pg_out "},
};

constexpr bit_word hw_stat_words[] = {
	{HW_STAT_ATX, "atx"},
	{HW_STAT_HI_VOLTAGE, "hi_voltage "},
};

// Padded so that the words stand in columns.
constexpr bit_word pg_stat_words[] = {
	{PG_STAT_CPLD_PG, "cpld_pg    "},
	{PG_STAT_MAIN_FET, "main_fet   "},
	{PG_STAT_MAIN_2_FLT, "main_2_flt "},
	{PG_STAT_MAIN_1_FLT, "main_1_flt "},
};

constexpr bit_word alert_words[] = {
	{ALERT_NO_HIV, "no_hiv  "},
	{ALERT_SOM_TEMP, "som temp "},
	{ALERT_CLK_IRQ, "clk_irq "},
	{ALERT_CLK_LOL, "clk_lol "},
};

// If any table lists the same bit twice, the build stops here with the message below, so each bit
// prints at most one word.
static_assert(bit_words_distinct(seq_debug_words) && bit_words_distinct(pwr_stat_words) &&
		      bit_words_distinct(som_stat_words) && bit_words_distinct(som_en_words) &&
		      bit_words_distinct(pwr_debug_words) && bit_words_distinct(hw_stat_words) &&
		      bit_words_distinct(pg_stat_words) && bit_words_distinct(alert_words),
	      "a bit with two words");

// An empty label is not null, so "" keeps the caller's choice and prints ten blank columns; only
// null falls back to the decoder's own name.
const char *name(const char *label, const char *own) { return label ? label : own; }

// The value, then its words.
template <size_t N> int print_words(FILE *out, const char *label, unsigned value, const bit_word (&words)[N])
{
	// Masking to 16 bits keeps the hex field at four digits, so 0x12345 prints as 0x2345, and the
	// words are looked up on the masked value too.
	unsigned v = value & 0xffff;
	return fprintf(out, "%-10s: 0x%04x | %s", label, v, bit_words(words, v).c_str());
}

} // namespace

int print_seq_debug(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	// st and cnt are multi-bit fields taken by field_get from the same masked value and printed in
	// decimal ahead of the flag words.
	return fprintf(out, "%-10s: 0x%04x | st:%d cnt:%d %s", name(label, "SEQ_DEBUG"), v, field_get(SEQ_DEBUG_ST, v),
		       field_get(SEQ_DEBUG_CNT, v), bit_words(seq_debug_words, v).c_str());
}

int print_pwr_stat(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	// The error field is printed in hex. The words after it include "off", "err_s" and "err" when
	// PWR_STAT_ON, PWR_STAT_NOT_ERR_S or PWR_STAT_NOT_ERR reads as clear.
	return fprintf(out, "%-10s: 0x%04x | err:%x %s", name(label, "PWR_STAT"), v, field_get(PWR_STAT_ERR, v),
		       bit_words(pwr_stat_words, v).c_str());
}

int print_som_stat(FILE *out, const char *label, unsigned value)
{
	return print_words(out, name(label, "SOM_STAT"), value, som_stat_words);
}

int print_som_en_stat(FILE *out, const char *label, unsigned value)
{
	return print_words(out, name(label, "SOM_EN"), value, som_en_words);
}

int print_som_debug(FILE *out, const char *label, unsigned value)
{
	// There is no 16-bit mask here: the four fields come from the full 32-bit value, which
	// print_trace_buf builds from two trace words, and no raw hex is printed.
	return fprintf(out, "%-10s: OK:0x%02x PRES:0x%02x REQ:0x%02x BYP:0x%02x ", name(label, "SOM_DEBUG"),
		       field_get(SOM_DBG_OK, value), field_get(SOM_DBG_PRES, value), field_get(SOM_DBG_REQ, value),
		       field_get(SOM_DBG_BYP, value));
}

int print_pwr_debug(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	// Unlike the other decoders, this line shows no raw value, only the three fields and the
	// words; print_pwr_info prints the raw debug word in its own column.
	return fprintf(out, "%-10s: st:%d cnt:%d flt:%d %s", name(label, "PWR_DEBUG"), field_get(PWR_DEBUG_ST, v),
		       field_get(PWR_DEBUG_CNT, v), field_get(PWR_DEBUG_FLT, v), bit_words(pwr_debug_words, v).c_str());
}

int print_hw_stat(FILE *out, const char *label, unsigned value)
{
	unsigned v = value & 0xffff;
	// hw_rev is a field shown in decimal between the raw value and the words.
	return fprintf(out, "%-10s: 0x%04x | hw_rev %d | %s", name(label, "HW_STAT"), v, field_get(HW_STAT_HW_REV, v),
		       bit_words(hw_stat_words, v).c_str());
}

int print_pg_stat(FILE *out, const char *label, unsigned value)
{
	return print_words(out, name(label, "PG_STAT"), value, pg_stat_words);
}

int print_alert(FILE *out, const char *label, unsigned value)
{
	return print_words(out, name(label, "ALERT"), value, alert_words);
}

int print_boot_code(FILE *out, const char *label, unsigned value)
{
	// Only the BOOT_CODE field is shown, as two hex digits, and the fallback label is "UNKNOWN"
	// rather than the register's name.
	return fprintf(out, "%-10s: 0x%02x", name(label, "UNKNOWN"), field_get(BOOT_CODE, value));
}
