// The one-line CPLD decoders.
#include <cstdio>
#include <gtest/gtest.h>

#include "hub_04/cpld/cpld_decode.h"
#include "tests/support/capture.h"

namespace {

using Decoder = int (*)(FILE *, const char *, unsigned);

// What a decoder prints, checked against the count it returns.
std::string decode(Decoder fn, const char *label, unsigned value)
{
	// decode runs the decoder into a captured FILE and checks that its return value equals the
	// number of bytes printed.
	int n = 0;
	std::string s = hubtest::printed([&](FILE *out) { n = fn(out, label, value); });
	EXPECT_EQ((int)s.size(), n) << s;
	return s;
}

// One table row: a test name, the decoder, its label argument, the raw value and the exact text
// wanted.
struct Case {
	const char *name;
	Decoder fn;
	const char *label;
	unsigned value;
	const char *want;
};

// A null label uses the decoder's own register name, and an empty label prints blanks. Labels are
// padded to ten columns, and only the low 16 bits are shown, so 0x7ffff prints 0xffff. In
// seq_debug, st is bits 0-2 and cnt is bits 8-11: for 0x0a2b that gives 0x0a2b & 7 = 3 and (0x0a2b
// >> 8) & 0xf = 10. som_debug prints its bytes high to low, so 0x12345678 gives OK 0x12 and BYP
// 0x78. In pwr_debug, st is bits 0-1, cnt is bits 8-11 and flt is bits 12-15, so 0x3a36 gives st
// 2, cnt 10, flt 3. In hw_stat, hw_rev is (v >> 12) & 3, so 0x9fff gives 1.
const Case cases[] = {
	// PWR_STAT: three words print when their bit is clear.
	{"pwr_stat zero", print_pwr_stat, nullptr, 0x0000, "PWR_STAT  : 0x0000 | err:0 off err_s err "},
	{"pwr_stat healthy", print_pwr_stat, nullptr, 0x00fc, "PWR_STAT  : 0x00fc | err:0 req_en st_on pg_in "},
	{"pwr_stat err code", print_pwr_stat, nullptr, 0x0b38, "PWR_STAT  : 0x0b38 | err:b pg_in err "},
	{"pwr_stat ones", print_pwr_stat, nullptr, 0xffff, "PWR_STAT  : 0xffff | err:f req_en st_on pg_in "},
	{"pwr_stat high bits ignored", print_pwr_stat, "", 0x7ffff, "          : 0xffff | err:f req_en st_on pg_in "},

	{"seq_debug zero", print_seq_debug, nullptr, 0x0000, "SEQ_DEBUG : 0x0000 | st:0 cnt:0 seq_off "},
	{"seq_debug ones", print_seq_debug, nullptr, 0xffff,
	 "SEQ_DEBUG : 0xffff | st:7 cnt:15 seq_on shed crit s_error mon_err timeout dn timeout up seq_up_done "
	 "seq_dn_done "},
	{"seq_debug fields", print_seq_debug, "SOM_DEBUG", 0x0a2b,
	 "SOM_DEBUG : 0x0a2b | st:3 cnt:10 seq_on seq_up_done "},
	{"seq_debug order", print_seq_debug, " SOM_SEQ", 0x9050,
	 " SOM_SEQ  : 0x9050 | st:0 cnt:0 seq_off crit s_error timeout up seq_dn_done "},

	{"som_stat ones", print_som_stat, nullptr, 0xffff,
	 "SOM_STAT  : 0xffff | up_done dn_done atx_12p0_som_pg atx_3p3_som_pg pg_som1p8 pg_pll_1v8 pg_ddr pg_fpd "
	 "pg_gt_l pg_gt_r pg_psgt lp_good pg_pl som_12p0_pg som_3p3_pg som_en "},
	{"som_stat ends", print_som_stat, nullptr, 0x8001, "SOM_STAT  : 0x8001 | up_done som_en "},
	{"som_stat zero", print_som_stat, nullptr, 0, "SOM_STAT  : 0x0000 | "},
	{"som_en ones", print_som_en_stat, nullptr, 0xffff,
	 "SOM_EN    : 0xffff | en_atx_12p0 en_atx_3p3 en_1p8 en_ddr en_fpd en_gt_l en_gt_r en_psgt en_lpd en_pl "
	 "en_pll_pwr en_slv en_12 en_12p0 en_3p3 mr "},
	{"som_en middle", print_som_en_stat, nullptr, 0x0410, "SOM_EN    : 0x0410 | en_gt_l en_slv "},

	// The double word: all 32 bits count.
	{"som_debug", print_som_debug, nullptr, 0x12345678u, "SOM_DEBUG : OK:0x12 PRES:0x34 REQ:0x56 BYP:0x78 "},
	{"som_debug label", print_som_debug, " SOM_DBG", 0xff000001u,
	 " SOM_DBG  : OK:0xff PRES:0x00 REQ:0x00 BYP:0x01 "},

	{"pwr_debug zero", print_pwr_debug, nullptr, 0, "PWR_DEBUG : st:0 cnt:0 flt:0 "},
	{"pwr_debug ones", print_pwr_debug, nullptr, 0xffff,
	 "PWR_DEBUG : st:3 cnt:15 flt:15 pg_invalid flt_off en_out pg_out "},
	{"pwr_debug fields", print_pwr_debug, "", 0x3a36, "          : st:2 cnt:10 flt:3 en_out pg_out "},

	// hw_rev is two bits; atx carries no blank of its own.
	{"hw_stat both", print_hw_stat, nullptr, 0xc000, "HW_STAT   : 0xc000 | hw_rev 0 | atxhi_voltage "},
	{"hw_stat rev", print_hw_stat, nullptr, 0x3000, "HW_STAT   : 0x3000 | hw_rev 3 | "},
	{"hw_stat atx", print_hw_stat, nullptr, 0x9fff, "HW_STAT   : 0x9fff | hw_rev 1 | atx"},

	{"pg_stat ones", print_pg_stat, nullptr, 0xffff,
	 "PG_STAT   : 0xffff | cpld_pg    main_fet   main_2_flt main_1_flt "},
	{"pg_stat healthy", print_pg_stat, nullptr, 0x8fff, "PG_STAT   : 0x8fff | cpld_pg    "},
	{"pg_stat domains only", print_pg_stat, nullptr, 0x0fff, "PG_STAT   : 0x0fff | "},
	{"alert ones", print_alert, nullptr, 0xf000, "ALERT     : 0xf000 | no_hiv  som temp clk_irq clk_lol "},
	{"alert two", print_alert, nullptr, 0x5000, "ALERT     : 0x5000 | som temp clk_lol "},

	{"boot default label", print_boot_code, nullptr, 0x1234, "UNKNOWN   : 0x34"},
	{"boot label", print_boot_code, "BOOT", 0x00ff, "BOOT      : 0xff"},
	// A label longer than ten columns is not cut.
	{"long label", print_boot_code, "VERY LONG LABEL", 7, "VERY LONG LABEL: 0x07"},
};

// Every row is checked in turn, and a failure names its row.
TEST(CpldDecode, Table)
{
	for (const Case &c : cases)
		EXPECT_EQ(c.want, decode(c.fn, c.label, c.value)) << c.name;
}

// Each word of a 16-bit decoder belongs to exactly one bit.
TEST(CpldDecode, SingleBitsOfSomStat)
{
	// words[b] is the word printed for bit b alone, with bit 0 being som_en. In the full-value
	// case the decoder prints bit 15 first.
	const char *words[16] = {"som_en ",	    "som_3p3_pg ",	"som_12p0_pg ", "pg_pl ",
				 "lp_good ",	    "pg_psgt ",		"pg_gt_r ",	"pg_gt_l ",
				 "pg_fpd ",	    "pg_ddr ",		"pg_pll_1v8 ",	"pg_som1p8 ",
				 "atx_3p3_som_pg ", "atx_12p0_som_pg ", "dn_done ",	"up_done "};
	for (unsigned b = 0; b < 16; b++) {
		char head[32];
		// The head carries the single-bit value, for example 0x0100 for b = 8.
		snprintf(head, sizeof(head), "SOM_STAT  : 0x%04x | ", 1u << b);
		EXPECT_EQ(std::string(head) + words[b], decode(print_som_stat, nullptr, 1u << b)) << b;
	}
}

} // namespace
