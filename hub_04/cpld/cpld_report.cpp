#include "hub_04/cpld/cpld_report.h"

#include <csignal>
#include <cstdio>

#include "common/console.h"
#include "hub_04/cpld/cpld_decode.h"
#include "hub_04/cpld/cpld_regs.h"
#include "common/reg_access.h"

namespace {

// A failed read leaves 'val' as it was; the report goes on with it.
struct Reader {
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

	uint16_t rd(unsigned addr, uint16_t *val)
	{
		read(addr, val);
		return *val;
	}
};

unsigned bit(unsigned v, unsigned b) { return (v >> b) & 1; }

volatile sig_atomic_t trace_stopped = 0;

} // namespace

int print_pwr_info(int debug)
{
	FILE *out = stdout;
	Reader r;
	uint16_t seq_stat = 0, eu = 0, ed = 0, se = 0, sb = 0, seq_dbg = 0, som_dbg = 0, alert = 0;
	uint16_t pres = 0, hw = 0, som_stat = 0, som_en = 0, pg = 0, boot = 0;

	r.rd(SEQ_STAT, &seq_stat);
	fprintf(out, "%-10s: 0x%04x %s%s%s%s\n", "SEQ_STAT", seq_stat, bit(seq_stat, 15) ? "seq_up_done " : "",
		bit(seq_stat, 14) ? "seq_dn_done " : "", bit(seq_stat, 13) ? "seq_crit_done " : "",
		bit(seq_stat, 12) ? "seq_shed_done " : "");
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
	fprintf(out, "%-10s: 0x%02x\n", "BOOT", r.rd(BOOT, &boot) & 0xff);

	fprintf(out, "%-10s: %-3s %-3s %-3s %-3s %-3s %-3s %-3s %-3s %-6s %-6s %-6s\n", "", "SS", "SB", "SE", "EU",
		"ED", "PR", "EN", "PG", "STAT", "DBG", "TIME");
	for (const pwr_idx_map_t *e = pwr_idx_map; e->name; e++) {
		unsigned n = e->index, b = e->index & 0x1f;
		uint16_t sel = n & DBG_MUX_DOMAIN, stat = 0, dbg = 0, time = 0;
		static const uint16_t which[3] = {0, DBG_MUX_DEBUG, DBG_MUX_TIME};
		uint16_t *word[3] = {&stat, &dbg, &time};
		for (int i = 0; i < 3; i++) {
			int rc = reg_access_wr16(DBG_MUX, sel | which[i]);
			if (rc) {
				con_err("failed to set debug mux");
				r.status = rc;
			}
			r.rd(DBG_MUX, word[i]);
		}
		fprintf(out, "%-10s: %-3d %-3d %-3d %-3d %-3d %-3d %-3d %-3s 0x%04x 0x%04x %-6d", e->name,
			bit(seq_stat, b), bit(sb, b), bit(se, b), bit(eu, b), bit(ed, b), bit(pres, b), bit(dbg, 5),
			dbg & PWR_DEBUG_PG_INVALID ? "X" : bit(pg, b) ? "1" : "0", stat, dbg, time);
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

static bool is_mark(const uint16_t *w) { return w[0] == w[4] && w[1] == w[5] && w[2] == w[6]; }

int print_trace_buf(int verbosity)
{
	FILE *out = stdout;
	Reader r;
	uint16_t cur[TRACE_RECORD_WORDS] = {}, prev[TRACE_RECORD_WORDS] = {};
	unsigned count = 0;
	int ref_time = 0;

	struct sigaction sa = {}, old;
	sa.sa_handler = trace_stop;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, &old);

	fprintf(out, "%-4s %-4s %-4s %-4s %-4s %-4s %-4s %-4s\n", "w0", "w1", "w2", "w3", "w4", "w5", "w6",
		"time [ms]");
	while (!trace_stopped) {
		uint16_t stat = 0;
		// A status that cannot be read would never say empty.
		if (r.read(TRACE_STAT, &stat))
			break;
		if (verbosity >= 3)
			con_dbg("%04x: depth:%d %s%s%s%s", stat, stat >> TRACE_STAT_DEPTH_SHIFT,
				stat & TRACE_STAT_DROP ? "drop " : "", stat & TRACE_STAT_DROPPED ? "dropped " : "",
				stat & TRACE_STAT_FULL ? "full " : "", stat & TRACE_STAT_EMPTY ? "empty " : "");
		if (stat & TRACE_STAT_EMPTY) {
			fprintf(out, "trace buffer empty\n");
			break;
		}
		unsigned pos = count++ % TRACE_RECORD_WORDS;
		r.rd(TRACE_DATA, &cur[pos]);
		if (pos < TRACE_RECORD_WORDS - 1) {
			fprintf(out, "%04x ", cur[pos]);
			fflush(out);
			if (trace_stopped)
				break;
			continue;
		}
		if (is_mark(cur)) {
			fprintf(out, "\nMARK\n");
			continue;
		}
		fprintf(out, "%d (%d) ", cur[7], cur[7] - ref_time);
		if (verbosity != 0) {
			fprintf(out, "\n XOR(%04x) |", cur[6] ^ prev[6]);
			print_som_stat(out, " SOM_STAT", cur[6]);
			fprintf(out, "\n XOR(%04x) |", cur[1] ^ prev[1]);
			print_som_en_stat(out, " SOM_EN", cur[1]);
			fprintf(out, "\n XOR(%04x) |", cur[0] ^ prev[0]);
			print_seq_debug(out, " SOM_SEQ", cur[0]);
			unsigned dw = cur[2] + cur[3] * 65536u, prev_dw = prev[2] + prev[3] * 65536u;
			fprintf(out, "\n XOR(%08x) |", dw ^ prev_dw);
			print_som_debug(out, " SOM_DBG", dw);
			ref_time = cur[7];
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
