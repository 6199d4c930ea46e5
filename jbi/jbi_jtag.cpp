/*
 * Drives the CPLD's JTAG port one clock at a time through a memory-mapped master register, and
 * builds the player's TAP moves and IR/DR scans on top of that. All state is global: the tracked
 * TAP state, the stop states, the padding arrays and the scan buffers. The arrays and buffers live
 * either on the heap or at fixed offsets in a caller's workspace, chosen by jbi_init_jtag. A scan
 * moves to a pause state, joins preamble, target bits and postamble in a buffer, and clocks it
 * through. It then moves to the stop state and, for a swap, copies the target's TDO bits out. The
 * hardware is mapped on the first clock and unmapped by close_jtag_hardware.
 */
#include "jbi/jbi_jtag.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "common/console.h"
#include "common/hal.h"
#include "common/uio.h"

int JBI_JTAG_DBG = 0;

unsigned char jtag_hardware_initialized = 0;
// JTAG_UNKNOWN makes the next jbi_goto_jtag_state begin with a reset to IDLE.
int jbi_jtag_state = JTAG_UNKNOWN;
// The states a DR scan and an IR scan are moved to once they end in their PAUSE state.
int jbi_drstop_state = JTAG_IDLE;
int jbi_irstop_state = JTAG_IDLE;

// Padding lengths in bits; 0 means that side gets no padding.
unsigned jbi_dr_preamble, jbi_dr_postamble, jbi_ir_preamble, jbi_ir_postamble;
unsigned char *jbi_dr_preamble_data, *jbi_dr_postamble_data;
unsigned char *jbi_ir_preamble_data, *jbi_ir_postamble_data;
unsigned char *jbi_dr_buffer, *jbi_ir_buffer;
unsigned jbi_dr_length, jbi_ir_length;

unsigned char *jbi_workspace;
long jbi_workspace_size;

namespace {

// The mapped top window; it is null before the first clock and after close_jtag_hardware.
volatile void *jtag_regs;
// Wait before sampling TDO on a read clock; 0 skips it.
unsigned read_delay_us;

// Whether the padding arrays and scan buffers are ours to free (heap) or
// carved from the caller's workspace.
bool heap_arrays = true;
// Heap capacities of the padding arrays, in bits.
unsigned dr_pre_cap, dr_post_cap, ir_pre_cap, ir_post_cap;

// Where the arrays sit in a workspace, and its limits in bits.
constexpr unsigned kWsDrPre = 0, kWsDrPost = 128, kWsIrPre = 256, kWsIrPost = 288;
// These are byte offsets. The DR preamble and postamble get 128 bytes (1024 bits) each, and the IR
// ones 32 bytes (256 bits) each. The DR buffer takes 256 bytes (2048 bits) from offset 320, and
// the IR buffer 64 bytes (512 bits) from 576. The layout ends at 640, which is JBI_WORKSPACE_MIN.
constexpr unsigned kWsDrBuf = 320, kWsIrBuf = 576;
constexpr unsigned kWsDrPad = 1024, kWsIrPad = 256, kWsDrScan = 2048, kWsIrScan = 512;
// No scan on this chain comes near this; it keeps the bit arithmetic safe.
constexpr unsigned long long kMaxScanBits = 1u << 24;

// Next state for TMS = 1 and for TMS = 0.
const struct {
	// Indexed by the current state. For example, from DRPAUSE (6), TMS 1 goes to DREXIT2 and TMS 0
	// stays in DRPAUSE.
	signed char one, zero;
} tap_next[16] = {
	{JTAG_RESET, JTAG_IDLE},       {JTAG_DRSELECT, JTAG_IDLE},    {JTAG_IRSELECT, JTAG_DRCAPTURE},
	{JTAG_DREXIT1, JTAG_DRSHIFT},  {JTAG_DREXIT1, JTAG_DRSHIFT},  {JTAG_DRUPDATE, JTAG_DRPAUSE},
	{JTAG_DREXIT2, JTAG_DRPAUSE},  {JTAG_DRUPDATE, JTAG_DRSHIFT}, {JTAG_DRSELECT, JTAG_IDLE},
	{JTAG_RESET, JTAG_IRCAPTURE},  {JTAG_IREXIT1, JTAG_IRSHIFT},  {JTAG_IREXIT1, JTAG_IRSHIFT},
	{JTAG_IRUPDATE, JTAG_IRPAUSE}, {JTAG_IREXIT2, JTAG_IRPAUSE},  {JTAG_IRUPDATE, JTAG_IRSHIFT},
	{JTAG_DRSELECT, JTAG_IDLE},
};

// Bit t of the entry for the current state: TMS that steps towards state t.
const uint16_t jbi_jtag_path_map[16] = {0x0001, 0xFFFD, 0xFE01, 0xFFE7, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFFF,
					0xFEFD, 0x0001, 0xF3FF, 0xF7FF, 0x87FF, 0xDFFF, 0xFFFF, 0x7FFD};

const char *const state_names[16] = {"RESET     ", "IDLE      ", "DRSELECT  ", "DRCAPTURE ", "DRSHIFT   ", "DREXIT1   ",
				     "DRPAUSE   ", "DREXIT2   ", "DRUPDATE  ", "IRSELECT  ", "IRCAPTURE ", "IRSHIFT   ",
				     "IREXIT1   ", "IRPAUSE   ", "IREXIT2   ", "IRUPDATE  "};

// Bit i is bit i % 8 of byte i / 8, LSB first; for example, i = 10 reads bit 2 of byte 1.
inline int get_bit(const unsigned char *a, unsigned long i) { return (a[i >> 3] >> (i & 7)) & 1; }

inline void put_bit(unsigned char *a, unsigned long i, int bit)
{
	if (bit)
		a[i >> 3] |= (unsigned char)(1u << (i & 7));
	else
		a[i >> 3] &= (unsigned char)~(1u << (i & 7));
}

// Rejects JTAG_UNKNOWN (-1) and anything past IRUPDATE (15).
bool valid_state(int s) { return s >= JTAG_RESET && s <= JTAG_IRUPDATE; }

// Drops the six arrays (freeing them when they are the heap's).
void drop_arrays()
{
	unsigned char **arrays[] = {&jbi_dr_preamble_data,  &jbi_dr_postamble_data, &jbi_ir_preamble_data,
				    &jbi_ir_postamble_data, &jbi_dr_buffer,	    &jbi_ir_buffer};
	// In workspace mode the pointers are only cleared, because that memory belongs to the caller.
	for (unsigned char **a : arrays) {
		if (heap_arrays)
			free(*a);
		*a = nullptr;
	}
	// Zero capacities make the next grow allocate again, matching the null pointers.
	dr_pre_cap = dr_post_cap = ir_pre_cap = ir_post_cap = 0;
	jbi_dr_length = jbi_ir_length = 0;
}

// Grows a heap array to hold 'bits'; the old one is freed first, so on
// failure the pointer is null.
int grow(unsigned char **array, unsigned *cap_bits, unsigned long long bits)
{
	// Never shrinks. For example, with cap 64 and 70 bits it frees the array, mallocs 9 bytes and
	// sets cap to 72.
	if (bits <= *cap_bits)
		return JBIC_SUCCESS;
	// The old contents are lost; every caller rewrites all the bits it then uses.
	free(*array);
	*array = nullptr;
	*cap_bits = 0;
	*array = (unsigned char *)malloc((size_t)((bits + 7) / 8));
	if (!*array)
		return JBIC_OUT_OF_MEMORY;
	*cap_bits = (unsigned)((bits + 7) & ~7ull);
	return JBIC_SUCCESS;
}

int set_padding(unsigned *count_var, unsigned char **data_var, unsigned *cap, unsigned ws_limit, unsigned count,
		unsigned start, const unsigned char *data)
{
	// Workspace mode checks the fixed region size. Heap mode first caps at kMaxScanBits, then
	// grows the array.
	if (!heap_arrays) {
		if (count > ws_limit)
			return JBIC_OUT_OF_MEMORY;
	} else if (count > kMaxScanBits) {
		return JBIC_OUT_OF_MEMORY;
	} else if (int rc = grow(data_var, cap, count)) {
		*count_var = 0;
		return rc;
	}
	// Null data pads with ones. For example, count 3 and start 5 copy source bits 5, 6 and 7 into
	// bits 0 to 2.
	for (unsigned i = 0; i < count; i++)
		put_bit(*data_var, i, data ? get_bit(data, (unsigned long)start + i) : 1);
	*count_var = count;
	return JBIC_SUCCESS;
}

void sleep_us(long us)
{
	if (us <= 0)
		return;
	// Split into seconds and nanoseconds; for example, 1500000 us gives 1 s and 500000000 ns.
	struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
	// nanosleep writes the time still left back into ts, so an interrupted sleep resumes for only
	// the rest.
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
	}
}

void clock_sequence(const int *tms, int n)
{
	// Each entry is one clock with that TMS, TDI 0 and no TDO read.
	for (int i = 0; i < n; i++)
		jbi_jtag_io(tms[i], 0, 0);
}

// Shifts 'count' bits of 'tdi' from the shift state (TMS = 1 on the last
// one), sampling TDO into 'tdo' when given, then pauses.
void shift_and_pause(unsigned count, const unsigned char *tdi, unsigned char *tdo)
{
	for (unsigned i = 0; i < count; i++) {
		// TMS 1 on the last bit shifts it and leaves SHIFT for EXIT1. With count 0 the loop makes
		// no clocks.
		int last = i + 1 == count;
		if (tdo)
			put_bit(tdo, i, jbi_jtag_io(last, get_bit(tdi, i), 1));
		else
			jbi_jtag_io(last, get_bit(tdi, i), 0);
	}
	// One TMS-0 clock from EXIT1 reaches PAUSE, where drscan and irscan record the state.
	jbi_jtag_io(0, 0, 0);
}

void print_bytes(const unsigned char *data, unsigned count, unsigned index)
{
	// Prints ceil(count / 8) bytes starting at byte index / 8; nothing is printed when data is
	// null.
	for (unsigned k = 0; data && k < (count + 7) / 8; k++)
		printf("%02x ", data[index / 8 + k]);
}

int scan(bool ir, bool swap, unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out,
	 unsigned out_index)
{
	const char *fn = ir ? (swap ? "jbi_swap_ir" : "jbi_do_irscan") : (swap ? "jbi_swap_dr" : "jbi_do_drscan");
	if (JBI_JTAG_DBG > 0) {
		printf("%s(%d, ", fn, (int)count);
		print_bytes(in, count, in_index);
		printf(swap ? ", %d) = (" : ", %d);\n", (int)in_index);
	}
	int rc = JBIC_SUCCESS;
	// The tracked state must be UNKNOWN or a real TAP state; any other value is an internal error.
	if (jbi_jtag_state < JTAG_UNKNOWN || jbi_jtag_state > JTAG_IRUPDATE) {
		rc = JBIC_INTERNAL_ERROR;
		goto done;
	}
	{
		// start_code 0 means starting from IDLE, which also covers RESET and UNKNOWN after the
		// move. Code 1 means starting from DRPAUSE and code 2 from IRPAUSE. drscan and irscan pick
		// their TMS sequences by this code.
		int start_code = 0, entry = JTAG_IDLE;
		if (jbi_jtag_state >= JTAG_DRSELECT && jbi_jtag_state <= JTAG_DRUPDATE) {
			start_code = 1;
			entry = JTAG_DRPAUSE;
		} else if (jbi_jtag_state >= JTAG_IRSELECT) {
			start_code = 2;
			entry = JTAG_IRPAUSE;
		}
		if (jbi_jtag_state != entry && (rc = jbi_goto_jtag_state(entry)))
			goto done;

		unsigned pre = ir ? jbi_ir_preamble : jbi_dr_preamble;
		unsigned post = ir ? jbi_ir_postamble : jbi_dr_postamble;
		// The total bits to shift; for example, 3 preamble + 8 target + 2 postamble gives 13.
		unsigned long long n = (unsigned long long)pre + count + post;
		unsigned char **buf = ir ? &jbi_ir_buffer : &jbi_dr_buffer;
		unsigned *cap = ir ? &jbi_ir_length : &jbi_dr_length;
		// Workspace buffers have fixed sizes. Heap buffers grow up to kMaxScanBits, with the
		// capacity kept in jbi_dr_length or jbi_ir_length.
		if (!heap_arrays)
			rc = n > (ir ? kWsIrScan : kWsDrScan) ? JBIC_OUT_OF_MEMORY : JBIC_SUCCESS;
		else
			rc = n > kMaxScanBits ? JBIC_OUT_OF_MEMORY : grow(buf, cap, n);
		if (rc)
			goto done;

		jbi_jtag_concatenate_data(*buf, ir ? jbi_ir_preamble_data : jbi_dr_preamble_data, pre, in, in_index,
					  count, ir ? jbi_ir_postamble_data : jbi_dr_postamble_data, post);
		// A swap samples TDO into the same buffer it shifts from; each bit is read as TDI before
		// its slot is overwritten.
		unsigned char *tdo = swap ? *buf : nullptr;
		rc = ir ? jbi_jtag_irscan(start_code, (unsigned)n, *buf, tdo)
			: jbi_jtag_drscan(start_code, (unsigned)n, *buf, tdo);
		if (rc)
			goto done;
		// The scan leaves the TAP in a PAUSE state; it moves on only when the stop state differs.
		int stop = ir ? jbi_irstop_state : jbi_drstop_state;
		if (stop != jbi_jtag_state && (rc = jbi_goto_jtag_state(stop)))
			goto done;
		// The target's TDO bits follow the preamble bits: buffer bit pre + i goes to out bit
		// out_index + i.
		if (swap)
			jbi_jtag_extract_target_data(*buf, out, out_index, pre, count);
	}
done:
	// The read-back is printed on failure too, so the debug log always closes the call's line.
	if (swap && JBI_JTAG_DBG > 0) {
		if (!ir && JBI_JTAG_DBG > 1)
			printf("\t\t\t\t\t");
		print_bytes(out, count, out_index);
		printf(", %d);\n", (int)out_index);
	}
	return rc;
}

} // namespace

namespace {

jbi_jtag_fail_handler fail_handler;

// If the handler returns, exit(-1) still ends the process.
[[noreturn]] void jtag_fail()
{
	if (fail_handler)
		fail_handler();
	exit(-1);
}

} // namespace

void jbi_set_jtag_fail_handler(jbi_jtag_fail_handler handler) { fail_handler = handler; }

const char *jbi_jtag_state_name(int state)
{
	if (state == JTAG_UNKNOWN)
		return "UNKNOWN   ";
	return valid_state(state) ? state_names[state] : "??????????";
}

void initialize_jtag_hardware(void)
{
	// Polls up to 1000 times, 1 ms apart (about a second), waiting for BUSY to clear.
	void *regs = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!regs) {
		con_err("failed to map regs");
		jtag_fail();
	}
	for (int i = 0; i < 1000; i++) {
		sleep_us(1000);
		uint32_t v = hal_rd32(regs, JTAG_MASTER);
		if (!(v & JTAG_MASTER_BUSY)) {
			// Writes back only the used bits, with BUSY and RELEASE clear, before keeping the
			// window.
			hal_wr32(regs, JTAG_MASTER, v & JTAG_MASTER_USED & ~(JTAG_MASTER_BUSY | JTAG_MASTER_RELEASE));
			jtag_regs = regs;
			return;
		}
	}
	// The window is unmapped before failing, so nothing is left mapped on a timeout.
	uio_unmap(regs, UIO_TOP_LEN);
	con_err("timeout waiting for JTAG - check SW1.1 off and J7 not actively accessed by external device");
	jtag_fail();
}

// Each call is one TCK pulse: set TMS and TDI, raise TCK, then lower it. It returns the sampled
// TDO when asked, else 0.
int jbi_jtag_io(int tms, int tdi, int read_tdo)
{
	// The window is gone after close_jtag_hardware(); map it again rather
	// than clock through a null pointer.
	if (!jtag_hardware_initialized || !jtag_regs) {
		initialize_jtag_hardware();
		jtag_hardware_initialized = 1;
	}
	// Bits 1, 2 and 4 clear: this write also takes the port back after a release.
	uint32_t v = (tms ? JTAG_MASTER_TMS : 0) | (tdi ? JTAG_MASTER_TDI : 0);
	hal_wr32(jtag_regs, JTAG_MASTER, v);
	if (!read_tdo) {
		hal_wr32(jtag_regs, JTAG_MASTER, (v & JTAG_MASTER_USED) | JTAG_MASTER_TCK);
		hal_wr32(jtag_regs, JTAG_MASTER, v);
		return 0;
	}
	// Optional settle time between setting TDI and TMS and sampling TDO.
	if (read_delay_us)
		sleep_us(read_delay_us);
	uint32_t r = hal_rd32(jtag_regs, JTAG_MASTER) & JTAG_MASTER_USED;
	// Bit 0 reads back TDO; the edge must still carry the caller's TDI.
	uint32_t w = (r & ~JTAG_MASTER_TDO) | (v & JTAG_MASTER_TDI);
	hal_wr32(jtag_regs, JTAG_MASTER, w | JTAG_MASTER_TCK);
	hal_wr32(jtag_regs, JTAG_MASTER, w);
	return (r & JTAG_MASTER_TDO) != 0;
}

void release_jtag_hardware(void)
{
	// Does nothing when the window is not mapped.
	if (jtag_regs)
		hal_wr32(jtag_regs, JTAG_MASTER, JTAG_MASTER_RELEASE);
}

void close_jtag_hardware(void)
{
	if (!jtag_regs)
		return;
	release_jtag_hardware();
	uio_unmap((void *)jtag_regs, UIO_TOP_LEN);
	jtag_regs = nullptr;
	// Heap arrays are dropped and the padding cleared; workspace pointers and counts stay, so they
	// remain in use.
	if (heap_arrays) {
		drop_arrays();
		jbi_dr_preamble = jbi_dr_postamble = jbi_ir_preamble = jbi_ir_postamble = 0;
	}
}

void jbi_set_read_delay_us(unsigned us) { read_delay_us = us; }

void jbi_delay(long us) { sleep_us(us); }

// Resets the tracked TAP and stop states, so the next move begins with a reset.
int jbi_init_jtag(void)
{
	jbi_jtag_state = JTAG_UNKNOWN;
	jbi_drstop_state = jbi_irstop_state = JTAG_IDLE;
	jbi_dr_preamble = jbi_dr_postamble = jbi_ir_preamble = jbi_ir_postamble = 0;
	// drop_arrays runs while heap_arrays still holds the old mode, so only heap memory is freed.
	drop_arrays();
	heap_arrays = true;
	if (!jbi_workspace)
		return JBIC_SUCCESS;
	// A workspace too small for the arrays would be overrun; stay on the heap.
	if (jbi_workspace_size < JBI_WORKSPACE_MIN)
		return JBIC_OUT_OF_MEMORY;
	// Past this point the six arrays point into the workspace at the fixed offsets, and nothing
	// there is freed.
	heap_arrays = false;
	jbi_dr_preamble_data = jbi_workspace + kWsDrPre;
	jbi_dr_postamble_data = jbi_workspace + kWsDrPost;
	jbi_ir_preamble_data = jbi_workspace + kWsIrPre;
	jbi_ir_postamble_data = jbi_workspace + kWsIrPost;
	jbi_dr_buffer = jbi_workspace + kWsDrBuf;
	jbi_ir_buffer = jbi_workspace + kWsIrBuf;
	return JBIC_SUCCESS;
}

int jbi_set_drstop_state(int state)
{
	// The value is not checked here. An invalid state makes scan's jbi_goto_jtag_state return
	// JBIC_INTERNAL_ERROR.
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
	// In workspace mode DR padding is limited to 1024 bits, the size of its 128-byte region.
	return set_padding(&jbi_dr_preamble, &jbi_dr_preamble_data, &dr_pre_cap, kWsDrPad, count, start, data);
}

int jbi_set_ir_preamble(unsigned count, unsigned start, const unsigned char *data)
{
	return set_padding(&jbi_ir_preamble, &jbi_ir_preamble_data, &ir_pre_cap, kWsIrPad, count, start, data);
}

int jbi_set_dr_postamble(unsigned count, unsigned start, const unsigned char *data)
{
	return set_padding(&jbi_dr_postamble, &jbi_dr_postamble_data, &dr_post_cap, kWsDrPad, count, start, data);
}

int jbi_set_ir_postamble(unsigned count, unsigned start, const unsigned char *data)
{
	return set_padding(&jbi_ir_postamble, &jbi_ir_postamble_data, &ir_post_cap, kWsIrPad, count, start, data);
}

// Five TMS-1 clocks reach RESET from any state, and one TMS-0 clock then enters IDLE.
int jbi_jtag_reset_idle(void)
{
	for (int i = 0; i < 5; i++)
		jbi_jtag_io(1, 0, 0);
	jbi_jtag_io(0, 0, 0);
	jbi_jtag_state = JTAG_IDLE;
	return JBIC_SUCCESS;
}

int jbi_goto_jtag_state(int state)
{
	if (JBI_JTAG_DBG > 1)
		printf("\t%s(%s)\n", "jbi_goto_jtag_state", jbi_jtag_state_name(state));
	if (!valid_state(state))
		return JBIC_INTERNAL_ERROR;
	// An unknown state is first made known by a reset to IDLE.
	if (jbi_jtag_state == JTAG_UNKNOWN)
		jbi_jtag_reset_idle();
	else if (!valid_state(jbi_jtag_state))
		return JBIC_INTERNAL_ERROR;

	// When already there, stable states get one clock that stays put (TMS 0, or TMS 1 for RESET);
	// other states get none.
	if (jbi_jtag_state == state) {
		switch (state) {
		case JTAG_IDLE:
		case JTAG_DRSHIFT:
		case JTAG_DRPAUSE:
		case JTAG_IRSHIFT:
		case JTAG_IRPAUSE:
			jbi_jtag_io(0, 0, 0);
			break;
		case JTAG_RESET:
			jbi_jtag_io(1, 0, 0);
			break;
		}
		return JBIC_SUCCESS;
	}
	// At most 9 clocks; if the walk ends elsewhere, it returns JBIC_INTERNAL_ERROR.
	for (int step = 0; step < 9 && jbi_jtag_state != state; step++) {
		// Example, IDLE to DRPAUSE (bit 6). The map entries give TMS 1 to DRSELECT, 0 to
		// DRCAPTURE, 1 to DREXIT1 and 0 to DRPAUSE, so four clocks.
		int tms = (jbi_jtag_path_map[jbi_jtag_state] >> state) & 1;
		jbi_jtag_io(tms, 0, 0);
		jbi_jtag_state = tms ? tap_next[jbi_jtag_state].one : tap_next[jbi_jtag_state].zero;
	}
	return jbi_jtag_state == state ? JBIC_SUCCESS : JBIC_INTERNAL_ERROR;
}

int jbi_do_wait_cycles(long cycles, int state)
{
	if (JBI_JTAG_DBG > 0)
		printf("%s(%d, %s)\n", "jbi_do_wait_cycles", (int)cycles, jbi_jtag_state_name(state));
	if (jbi_jtag_state != state) {
		if (int rc = jbi_goto_jtag_state(state))
			return rc;
	}
	// RESET is held with TMS 1; the other states are clocked with TMS 0.
	int tms = state == JTAG_RESET;
	for (long i = 0; i < cycles; i++)
		jbi_jtag_io(tms, 0, 0);
	return JBIC_SUCCESS;
}

int jbi_do_wait_microseconds(long us, int state)
{
	if (JBI_JTAG_DBG > 0)
		printf("%s(%d, %s)\n", "jbi_do_wait_microseconds", (int)us, jbi_jtag_state_name(state));
	// From an UNKNOWN state no move is made and only the delay runs.
	if (jbi_jtag_state != JTAG_UNKNOWN && jbi_jtag_state != state) {
		if (int rc = jbi_goto_jtag_state(state))
			return rc;
	}
	jbi_delay(us);
	return JBIC_SUCCESS;
}

int jbi_do_irscan(unsigned count, const unsigned char *tdi, unsigned start)
{
	return scan(true, false, count, tdi, start, nullptr, 0);
}

int jbi_do_drscan(unsigned count, const unsigned char *tdi, unsigned start)
{
	return scan(false, false, count, tdi, start, nullptr, 0);
}

int jbi_swap_ir(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index)
{
	return scan(true, true, count, in, in_index, out, out_index);
}

int jbi_swap_dr(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index)
{
	return scan(false, true, count, in, in_index, out, out_index);
}

void jbi_free_jtag_padding_buffers(int reset)
{
	if (JBI_JTAG_DBG > 0)
		printf("jbi_free_jtag_padding_buffers\n");
	// The reset runs only when the state is known. In workspace mode the arrays and padding counts
	// are kept.
	if (reset && jbi_jtag_state != JTAG_UNKNOWN)
		jbi_jtag_reset_idle();
	if (heap_arrays) {
		drop_arrays();
		jbi_dr_preamble = jbi_dr_postamble = jbi_ir_preamble = jbi_ir_postamble = 0;
	}
}

// Order is preamble, then target bits from 'start', then postamble. For example, 2 + 3 + 1 fills
// buffer bits 0 to 5.
void jbi_jtag_concatenate_data(unsigned char *buffer, const unsigned char *preamble_data, unsigned preamble_count,
			       const unsigned char *target_data, unsigned start, unsigned target_count,
			       const unsigned char *postamble_data, unsigned postamble_count)
{
	unsigned long k = 0;
	for (unsigned i = 0; i < preamble_count; i++)
		put_bit(buffer, k++, get_bit(preamble_data, i));
	// Without data the target sees ones, as padding does.
	for (unsigned i = 0; i < target_count; i++)
		put_bit(buffer, k++, target_data ? get_bit(target_data, (unsigned long)start + i) : 1);
	for (unsigned i = 0; i < postamble_count; i++)
		put_bit(buffer, k++, get_bit(postamble_data, i));
}

int jbi_jtag_drscan(int start_code, unsigned count, unsigned char *tdi, unsigned char *tdo)
{
	// From IDLE, TMS 1, 0, 0 goes DRSELECT, DRCAPTURE, DRSHIFT. From either PAUSE, TMS 1, 1, 1, 0,
	// 0 goes EXIT2, UPDATE, DRSELECT, DRCAPTURE, DRSHIFT.
	static const int from_idle[] = {1, 0, 0};
	static const int from_pause[] = {1, 1, 1, 0, 0};
	if (JBI_JTAG_DBG > 2)
		printf("\n\t%s(%d,%d)\n", "jbi_jtag_drscan", start_code, (int)count);
	if (start_code < 0 || start_code > 2)
		return JBIC_INTERNAL_ERROR;
	int seq[5];
	int n = start_code == 0 ? 3 : 5;
	memcpy(seq, start_code == 0 ? from_idle : from_pause, n * sizeof(int));
	// Nothing to shift: leave CAPTURE for EXIT1 instead of entering SHIFT.
	if (count == 0)
		seq[n - 1] = 1;
	clock_sequence(seq, n);
	shift_and_pause(count, tdi, tdo);
	// shift_and_pause always ends in the PAUSE state, so the tracked state is set once here.
	jbi_jtag_state = JTAG_DRPAUSE;
	return JBIC_SUCCESS;
}

int jbi_jtag_irscan(int start_code, unsigned count, unsigned char *tdi, unsigned char *tdo)
{
	// From IDLE, TMS 1, 1, 0, 0 goes DRSELECT, IRSELECT, IRCAPTURE, IRSHIFT. From a PAUSE, two
	// more leading ones first pass through EXIT2 and UPDATE.
	static const int from_idle[] = {1, 1, 0, 0};
	static const int from_pause[] = {1, 1, 1, 1, 0, 0};
	if (JBI_JTAG_DBG > 1)
		printf("\t%s\n", "jbi_jtag_irscan");
	if (start_code < 0 || start_code > 2)
		return JBIC_INTERNAL_ERROR;
	int seq[6];
	int n = start_code == 0 ? 4 : 6;
	memcpy(seq, start_code == 0 ? from_idle : from_pause, n * sizeof(int));
	// With nothing to shift, the last TMS 1 goes from IRCAPTURE to IREXIT1, and shift_and_pause's
	// single clock reaches IRPAUSE.
	if (count == 0)
		seq[n - 1] = 1;
	clock_sequence(seq, n);
	shift_and_pause(count, tdi, tdo);
	jbi_jtag_state = JTAG_IRPAUSE;
	return JBIC_SUCCESS;
}

void jbi_jtag_extract_target_data(const unsigned char *buffer, unsigned char *target, unsigned start,
				  unsigned preamble_count, unsigned target_count)
{
	if (JBI_JTAG_DBG > 1)
		printf("\t%s\n", "jbi_jtag_extract_target_data");
	// The preamble bits are skipped: buffer bit preamble_count + i lands at target bit start + i.
	for (unsigned i = 0; i < target_count; i++)
		put_bit(target, (unsigned long)start + i, get_bit(buffer, (unsigned long)preamble_count + i));
}
