/*
 * Reads the CPLD through reg_access and prints two reports on stdout. print_pwr_info reads the
 * global sequencing and status registers first. It then steers DBG_MUX, for each power domain, to
 * that domain's status, debug and time words, and prints them in one row beside the domain's bits
 * from the earlier reads. print_trace_buf drains the trace buffer one word at a time, builds
 * eight-word records, and decodes each record against the one before it. Both reports read through
 * Reader, which logs and remembers a failure while the report carries on.
 */
#include "hub_04/cpld/cpld_report.h"

#include <csignal>
#include <cstdio>

#include "common/bit_words.h"
#include "common/console.h"
#include "common/reg_access.h"
#include "common/regs/cpld.h"
#include "hub_04/cpld/cpld_decode.h"

namespace {

// A failed read leaves 'val' as it was; the report goes on with it.
struct Reader {
	// Zero until a read fails, then the return code of the last failing read; both reports return
	// it.
	int status = 0;

	int read(unsigned addr, uint16_t *val)
	{
		int rc = reg_access_rd16(addr, val);
		if (rc) {
			con_err("failed to read @%02x", addr);
			status = rc;
		}
		return rc;
	}

	// Returns *val after the read, so a failed read yields whatever the caller stored there (the
	// reports zero every variable first), and a read can sit inside a print call.
	uint16_t rd(unsigned addr, uint16_t *val)
	{
		read(addr, val);
		return *val;
	}
};

// Bit b of v as 0 or 1, for the per-domain columns.
unsigned bit(unsigned v, unsigned b) { return (v >> b) & 1; }

constexpr bit_word seq_stat_words[] = {
	{SEQ_STAT_UP_DONE, "seq_up_done "},
	{SEQ_STAT_DN_DONE, "seq_dn_done "},
	{SEQ_STAT_CRIT_DONE, "seq_crit_done "},
	{SEQ_STAT_SHED_DONE, "seq_shed_done "},
};

constexpr bit_word trace_stat_words[] = {
	{TRACE_STAT_DROP, "drop "},
	{TRACE_STAT_DROPPED, "dropped "},
	{TRACE_STAT_FULL, "full "},
	{TRACE_STAT_EMPTY, "empty "},
};

static_assert(bit_words_distinct(seq_stat_words) && bit_words_distinct(trace_stat_words), "a bit with two words");

// Set by trace_stop from the signal handler, hence volatile sig_atomic_t; nothing clears it.
volatile sig_atomic_t trace_stopped = 0;

} // namespace

int print_pwr_info(int debug)
{
	FILE *out = stdout;
	Reader r;
	uint16_t seq_stat = 0, eu = 0, ed = 0, se = 0, sb = 0, seq_dbg = 0, som_dbg = 0, alert = 0;
	uint16_t pres = 0, hw = 0, som_stat = 0, som_en = 0, pg = 0, boot = 0;

	r.rd(SEQ_STAT, &seq_stat);
	fprintf(out, "%-10s: 0x%04x %s\n", "SEQ_STAT", seq_stat, bit_words(seq_stat_words, seq_stat).c_str());
	// EU, ED, SE and SB are not printed on their own; they only feed the per-domain columns below.
	r.rd(EU, &eu);
	r.rd(ED, &ed);
	r.rd(SE, &se);
	r.rd(SB, &sb);
	print_seq_debug(out, nullptr, r.rd(SEQ_DEBUG, &seq_dbg));
	fputc('\n', out);
	print_seq_debug(out, "SOM_DEBUG", r.rd(SOM_DEBUG, &som_dbg));
	fputc('\n', out);
	print_alert(out, nullptr, r.rd(ALERT, &alert));
	fputc('\n', out);
	r.rd(PRES, &pres);
	print_hw_stat(out, nullptr, r.rd(HW_STAT, &hw));
	fputc('\n', out);
	print_som_stat(out, nullptr, r.rd(SOM_STAT, &som_stat));
	fputc('\n', out);
	print_som_en_stat(out, nullptr, r.rd(SOM_EN, &som_en));
	fputc('\n', out);
	print_pg_stat(out, nullptr, r.rd(PG_STAT, &pg));
	fputc('\n', out);
	fprintf(out, "%-10s: 0x%02x\n", "BOOT", field_get(BOOT_CODE, r.rd(BOOT, &boot)));

	fprintf(out, "%-10s: %-3s %-3s %-3s %-3s %-3s %-3s %-3s %-3s %-6s %-6s %-6s\n", "", "SS", "SB", "SE", "EU",
		"ED", "PR", "EN", "PG", "STAT", "DBG", "TIME");
	for (const pwr_idx_map_t *e = pwr_idx_map; e->name; e++) {
		// Masking b below 32 keeps the shifts in bit() defined; n goes into the mux's domain
		// field.
		unsigned n = e->index, b = e->index & 0x1f;
		uint16_t sel = field_prep(DBG_MUX_DOMAIN, n), stat = 0, dbg = 0, time = 0;
		// Selector flags in read order: none for the status word, DBG_MUX_DEBUG for the debug
		// word, DBG_MUX_TIME for the time word. Each word is read back through DBG_MUX itself.
		static const uint16_t which[3] = {0, DBG_MUX_DEBUG, DBG_MUX_TIME};
		uint16_t *word[3] = {&stat, &dbg, &time};
		for (int i = 0; i < 3; i++) {
			// A failed mux write is recorded, and the read still goes ahead.
			int rc = reg_access_wr16(DBG_MUX, sel | which[i]);
			if (rc) {
				con_err("failed to set debug mux");
				r.status = rc;
			}
			r.rd(DBG_MUX, word[i]);
		}
		// PG shows X when the debug word marks power-good as invalid; otherwise it shows the
		// domain's bit of the PG_STAT read above.
		const char *pg_col = dbg & PWR_DEBUG_PG_INVALID ? "X" : bit(pg, b) ? "1" : "0";
		fprintf(out, "%-10s: %-3d %-3d %-3d %-3d %-3d %-3d %-3d %-3s 0x%04x 0x%04x %-6d", e->name,
			bit(seq_stat, b), bit(sb, b), bit(se, b), bit(eu, b), bit(ed, b), bit(pres, b),
			!!(dbg & PWR_DEBUG_EN_OUT), pg_col, stat, dbg, time);
		// An empty label pads the decoder's label column with ten blanks, so the decoded status
		// follows on the same row.
		print_pwr_stat(out, "", stat);
		if (debug)
			print_pwr_debug(out, "", dbg);
		fputc('\n', out);
	}
	fflush(out);
	return r.status;
}

void trace_stop(int signal)
{
	if (signal)
		trace_stopped = 1;
}

// A record whose words 0-2 repeat as words 4-6 is printed as a MARK line instead of being decoded.
static bool is_mark(const uint16_t *w) { return w[0] == w[4] && w[1] == w[5] && w[2] == w[6]; }

// LO is the low half and HI the high half: lo 0x1234 with hi 0x0002 gives 0x00021234.
static unsigned som_dbg(const uint16_t *rec) { return rec[TRACE_REC_SOM_DBG_LO] + rec[TRACE_REC_SOM_DBG_HI] * 65536u; }

int print_trace_buf(int verbosity)
{
	FILE *out = stdout;
	Reader r;
	uint16_t cur[TRACE_RECORD_WORDS] = {}, prev[TRACE_RECORD_WORDS] = {};
	unsigned count = 0;
	int ref_time = 0;

	// The previous SIGINT action is kept in 'old' and restored before returning, so this handler
	// is in place only during the replay.
	struct sigaction sa = {}, old;
	sa.sa_handler = trace_stop;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, &old);

	fprintf(out, "%-4s %-4s %-4s %-4s %-4s %-4s %-4s %-4s\n", "w0", "w1", "w2", "w3", "w4", "w5", "w6",
		"time [ms]");
	// The loop ends on SIGINT, an unreadable status or an empty buffer. A SIGINT in mid-record can
	// leave count at, say, 13, and the discard loop below then reads words until count is 16.
	while (!trace_stopped) {
		uint16_t stat = 0;
		// A status that cannot be read would never say empty.
		if (r.read(TRACE_STAT, &stat))
			break;
		if (verbosity >= 3)
			con_dbg("%04x: depth:%d %s", stat, field_get(TRACE_STAT_DEPTH, stat),
				bit_words(trace_stat_words, stat).c_str());
		if (stat & TRACE_STAT_EMPTY) {
			fprintf(out, "trace buffer empty\n");
			break;
		}
		// count counts every word read and pos is its slot in the record, so words 0-6 are echoed
		// in hex and the eighth completes the record.
		unsigned pos = count++ % TRACE_RECORD_WORDS;
		r.rd(TRACE_DATA, &cur[pos]);
		if (pos < TRACE_RECORD_WORDS - 1) {
			fprintf(out, "%04x ", cur[pos]);
			fflush(out);
			if (trace_stopped)
				break;
			continue;
		}
		// A mark updates neither prev nor ref_time, so the next record is still compared with the
		// last real one.
		if (is_mark(cur)) {
			fprintf(out, "\nMARK\n");
			continue;
		}
		// Prints the time word, then in parentheses its difference from ref_time. ref_time only
		// moves in decoded mode, so at verbosity 0 the bracket repeats the time itself.
		fprintf(out, "%d (%d) ", cur[TRACE_REC_TIME], cur[TRACE_REC_TIME] - ref_time);
		if (verbosity != 0) {
			// Each XOR shows which bits changed since the previous record; prev starts at all
			// zeros, so the first record's XOR equals its own value.
			fprintf(out, "\n XOR(%04x) |", cur[TRACE_REC_SOM_STAT] ^ prev[TRACE_REC_SOM_STAT]);
			print_som_stat(out, " SOM_STAT", cur[TRACE_REC_SOM_STAT]);
			fprintf(out, "\n XOR(%04x) |", cur[TRACE_REC_SOM_EN] ^ prev[TRACE_REC_SOM_EN]);
			print_som_en_stat(out, " SOM_EN", cur[TRACE_REC_SOM_EN]);
			fprintf(out, "\n XOR(%04x) |", cur[TRACE_REC_SOM_SEQ] ^ prev[TRACE_REC_SOM_SEQ]);
			print_seq_debug(out, " SOM_SEQ", cur[TRACE_REC_SOM_SEQ]);
			fprintf(out, "\n XOR(%08x) |", som_dbg(cur) ^ som_dbg(prev));
			print_som_debug(out, " SOM_DBG", som_dbg(cur));
			ref_time = cur[TRACE_REC_TIME];
		}
		for (unsigned i = 0; i < TRACE_RECORD_WORDS; i++)
			prev[i] = cur[i];
		fputc('\n', out);
		fflush(out);
	}
	// Never leave the CPLD in the middle of a record.
	for (uint16_t discard = 0; count % TRACE_RECORD_WORDS; count++)
		r.rd(TRACE_DATA, &discard);
	fflush(out);
	sigaction(SIGINT, &old, nullptr);
	return r.status;
}
