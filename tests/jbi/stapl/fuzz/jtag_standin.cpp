// A recording stand-in for the JTAG layer, for the fuzz target: it keeps
// the layer's limits and TAP-state checks, touches the first and last bit
// of every array the player hands it (so that AddressSanitizer sees any
// array too short for its count), records a digest of the calls, and
// neither clocks nor sleeps.
#include <stdint.h>

#include "jbi/jbi_jtag.h"

// These globals carry the same state as the real layer's: the interpreter reads and writes
// jbi_jtag_state and the stop states directly.
int JBI_JTAG_DBG = 0;
unsigned char jtag_hardware_initialized = 0;
int jbi_jtag_state = JTAG_UNKNOWN;
int jbi_drstop_state = JTAG_IDLE;
int jbi_irstop_state = JTAG_IDLE;
unsigned char *jbi_workspace;
long jbi_workspace_size;

// What the calls amounted to: read by the fuzz target so that none of the
// touching is optimised away.
uint64_t jtag_standin_digest;

namespace {

// The length cap used when no workspace is given, standing in for allocation failure on huge
// counts.
constexpr unsigned long long kMaxScanBits = 1u << 24;
// Set by jbi_init_jtag. It switches padding and scan lengths to the fixed workspace limits.
bool workspace_mode;

// Multiplying before adding makes the digest depend on the order of the calls. The +1 makes a
// recorded 0 still change it.
void record(uint64_t v) { jtag_standin_digest = jtag_standin_digest * 1099511628211ull + v + 1; }

// Bits are little-endian within bytes: index 10 is bit 2 of a[1].
int get_bit(const unsigned char *a, unsigned long long i) { return (a[i >> 3] >> (i & 7)) & 1; }

// Reading only the first and last bit is enough for AddressSanitizer to flag an array shorter than
// start+count bits. A null array or a zero count reads and records nothing.
void touch(const unsigned char *a, unsigned long long start, unsigned long long count)
{
	if (!count || !a)
		return;
	record((uint64_t)get_bit(a, start) << 1 | (uint64_t)get_bit(a, start + count - 1));
}

// Writing instead of reading also catches an output array that is too short. With count 1 both
// flips hit the same bit and cancel, leaving the byte as it was.
void touch_out(unsigned char *a, unsigned long long start, unsigned long long count)
{
	if (!count)
		return;
	a[start >> 3] ^= (unsigned char)(1u << (start & 7));
	unsigned long long last = start + count - 1;
	a[last >> 3] ^= (unsigned char)(1u << (last & 7));
}

// Only the sixteen real states pass: JTAG_UNKNOWN is refused here, though scan accepts it as a
// current state.
bool valid(int s) { return s >= JTAG_RESET && s <= JTAG_IRUPDATE; }

// The count is recorded before the limit check, so refused calls also reach the digest. The data
// is touched only on success.
int padding(unsigned count, unsigned start, const unsigned char *data, unsigned ws_limit)
{
	record(count);
	if (workspace_mode ? count > ws_limit : count > kMaxScanBits)
		return JBIC_OUT_OF_MEMORY;
	touch(data, start, count);
	return JBIC_SUCCESS;
}

// The preamble lengths last accepted. scan adds one of them to count for its length check;
// postamble lengths are not kept.
unsigned dr_pad, ir_pad;

// count*2+ir keeps IR and DR scans of the same length apart in the digest. In workspace mode a DR
// scan of 1025 bits behind a 1024-bit preamble totals 2049 and is refused. On success the state
// becomes the stop state, which is not checked here.
int scan(bool ir, unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index)
{
	record(count * 2 + ir);
	if (jbi_jtag_state < JTAG_UNKNOWN || jbi_jtag_state > JTAG_IRUPDATE)
		return JBIC_INTERNAL_ERROR;
	unsigned long long n = (unsigned long long)count + (ir ? ir_pad : dr_pad);
	if (workspace_mode ? n > (ir ? 512u : 2048u) : n > kMaxScanBits)
		return JBIC_OUT_OF_MEMORY;
	touch(in, in_index, count);
	if (out)
		touch_out(out, out_index, count);
	jbi_jtag_state = ir ? (jbi_irstop_state) : (jbi_drstop_state);
	return JBIC_SUCCESS;
}

} // namespace

void initialize_jtag_hardware(void) { jtag_hardware_initialized = 1; }
int jbi_jtag_io(int tms, int tdi, int read_tdo)
{
	// The returned TDO is always 0, so captured data comes only from touch_out's flips.
	record((uint64_t)(tms << 2 | tdi << 1 | read_tdo));
	return 0;
}
void release_jtag_hardware(void) { record(0x10); }
void close_jtag_hardware(void) { record(0x11); }
void jbi_set_read_delay_us(unsigned) {}
void jbi_delay(long us) { record((uint64_t)us); }

// As in the real layer, the TAP state becomes unknown again, so the next move begins from a reset.
int jbi_init_jtag(void)
{
	jbi_jtag_state = JTAG_UNKNOWN;
	jbi_drstop_state = jbi_irstop_state = JTAG_IDLE;
	dr_pad = ir_pad = 0;
	workspace_mode = jbi_workspace != nullptr;
	if (workspace_mode && jbi_workspace_size < JBI_WORKSPACE_MIN) {
		workspace_mode = false;
		return JBIC_OUT_OF_MEMORY;
	}
	return JBIC_SUCCESS;
}

int jbi_set_drstop_state(int state)
{
	jbi_drstop_state = state;
	return JBIC_SUCCESS;
}

int jbi_set_irstop_state(int state)
{
	jbi_irstop_state = state;
	return JBIC_SUCCESS;
}

int jbi_set_dr_preamble(unsigned count, unsigned start, const unsigned char *data)
{
	int rc = padding(count, start, data, 1024);
	// A refused preamble keeps the previous length, so later scans are checked against what was
	// last accepted.
	dr_pad = rc ? dr_pad : count;
	return rc;
}
int jbi_set_dr_postamble(unsigned count, unsigned start, const unsigned char *data)
{
	return padding(count, start, data, 1024);
}
int jbi_set_ir_preamble(unsigned count, unsigned start, const unsigned char *data)
{
	int rc = padding(count, start, data, 256);
	ir_pad = rc ? ir_pad : count;
	return rc;
}
int jbi_set_ir_postamble(unsigned count, unsigned start, const unsigned char *data)
{
	return padding(count, start, data, 256);
}

int jbi_jtag_reset_idle(void)
{
	jbi_jtag_state = JTAG_IDLE;
	return JBIC_SUCCESS;
}

int jbi_goto_jtag_state(int state)
{
	// The offset of 100 keeps state numbers apart from counts in the digest. It is recorded even
	// when the state is refused.
	record((uint64_t)state + 100);
	if (!valid(state))
		return JBIC_INTERNAL_ERROR;
	jbi_jtag_state = state;
	return JBIC_SUCCESS;
}

int jbi_do_wait_cycles(long cycles, int state)
{
	record((uint64_t)cycles);
	// Already in the state, no move is made. Otherwise the move goes through jbi_goto_jtag_state
	// and its refusal of invalid states.
	return jbi_jtag_state == state ? JBIC_SUCCESS : jbi_goto_jtag_state(state);
}

int jbi_do_wait_microseconds(long us, int state)
{
	record((uint64_t)us);
	// From the unknown state only the wait happens, as WaitsMoveOnlyFromAKnownState shows for the
	// real layer.
	if (jbi_jtag_state != JTAG_UNKNOWN && jbi_jtag_state != state)
		return jbi_goto_jtag_state(state);
	return JBIC_SUCCESS;
}

int jbi_do_irscan(unsigned count, const unsigned char *tdi, unsigned start)
{
	return scan(true, count, tdi, start, nullptr, 0);
}
int jbi_do_drscan(unsigned count, const unsigned char *tdi, unsigned start)
{
	return scan(false, count, tdi, start, nullptr, 0);
}
int jbi_swap_ir(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index)
{
	return scan(true, count, in, in_index, out, out_index);
}
int jbi_swap_dr(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index)
{
	return scan(false, count, in, in_index, out, out_index);
}

void jbi_free_jtag_padding_buffers(int reset)
{
	// The reset to IDLE is skipped when the state is unknown. The padding lengths are cleared
	// either way.
	if (reset && jbi_jtag_state != JTAG_UNKNOWN)
		jbi_jtag_reset_idle();
	dr_pad = ir_pad = 0;
}
