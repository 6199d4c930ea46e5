// JTAG access to the CPLD through the fabric's JTAG master (top window
// register JTAG_MASTER): port ownership, one clock at a time, TAP moves, IR and DR
// scans with padding for other devices in the chain. State is process-wide:
// one master per process, single-threaded.
//
// Unless said otherwise the routines return a jbi_status code.
#pragma once

#include <stdint.h>

#include "common/regs/top.h"
#include "jbi/jbi_status.h"

// TAP states in IEEE 1149.1 order; -1 (JTAG_UNKNOWN) until the first reset.
enum jbi_tap_state {
	JTAG_UNKNOWN = -1,
	JTAG_RESET = 0,
	JTAG_IDLE,
	JTAG_DRSELECT,
	JTAG_DRCAPTURE,
	JTAG_DRSHIFT,
	JTAG_DREXIT1,
	JTAG_DRPAUSE,
	JTAG_DREXIT2,
	JTAG_DRUPDATE,
	JTAG_IRSELECT,
	JTAG_IRCAPTURE,
	JTAG_IRSHIFT,
	JTAG_IREXIT1,
	JTAG_IRPAUSE,
	JTAG_IREXIT2,
	JTAG_IRUPDATE,
};

// Debug level of this layer (output on stdout); 0 prints nothing.
extern int JBI_JTAG_DBG;

extern unsigned char jtag_hardware_initialized;
extern int jbi_jtag_state;
extern int jbi_drstop_state;
extern int jbi_irstop_state;

// Padding for the devices around the CPLD, bit arrays packed LSB first.
// The preamble is shifted first (it sits nearest TDO).
extern unsigned jbi_dr_preamble, jbi_dr_postamble;
extern unsigned jbi_ir_preamble, jbi_ir_postamble;
extern unsigned char *jbi_dr_preamble_data, *jbi_dr_postamble_data;
extern unsigned char *jbi_ir_preamble_data, *jbi_ir_postamble_data;
// Scan buffers and their capacities in bits.
extern unsigned char *jbi_dr_buffer, *jbi_ir_buffer;
extern unsigned jbi_dr_length, jbi_ir_length;

// A fixed workspace (at least JBI_WORKSPACE_MIN bytes) replaces the heap for
// the padding arrays and scan buffers; it limits DR padding to 1024 bits,
// IR padding to 256, a DR scan to 2048 and an IR scan to 512. Takes effect
// at the next jbi_init_jtag().
#define JBI_WORKSPACE_MIN 640
extern unsigned char *jbi_workspace;
extern long jbi_workspace_size;

// Hardware level. A window that cannot be mapped, or a port the external
// header keeps for a second, is reported and then handed to the failure
// handler, which must not return (a library throws); without one, or if it
// returns, the process ends with status -1. Null puts the default back.
using jbi_jtag_fail_handler = void (*)(void);
void jbi_set_jtag_fail_handler(jbi_jtag_fail_handler handler);
void initialize_jtag_hardware(void);
int jbi_jtag_io(int tms, int tdi, int read_tdo);
void release_jtag_hardware(void);
void close_jtag_hardware(void);
void jbi_set_read_delay_us(unsigned us);
void jbi_delay(long us);

// TAP level.
int jbi_init_jtag(void);
int jbi_set_drstop_state(int state);
int jbi_set_irstop_state(int state);
// 'count' bits of 'data' from bit 'start'; null data means all ones.
int jbi_set_dr_preamble(unsigned count, unsigned start, const unsigned char *data);
int jbi_set_ir_preamble(unsigned count, unsigned start, const unsigned char *data);
int jbi_set_dr_postamble(unsigned count, unsigned start, const unsigned char *data);
int jbi_set_ir_postamble(unsigned count, unsigned start, const unsigned char *data);
int jbi_jtag_reset_idle(void);
int jbi_goto_jtag_state(int state);
int jbi_do_wait_cycles(long cycles, int state);
int jbi_do_wait_microseconds(long us, int state);
int jbi_do_irscan(unsigned count, const unsigned char *tdi, unsigned start);
int jbi_do_drscan(unsigned count, const unsigned char *tdi, unsigned start);
int jbi_swap_ir(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index);
int jbi_swap_dr(unsigned count, const unsigned char *in, unsigned in_index, unsigned char *out, unsigned out_index);
void jbi_free_jtag_padding_buffers(int reset);

// Internals, shared with the player.
void jbi_jtag_concatenate_data(unsigned char *buffer, const unsigned char *preamble_data, unsigned preamble_count,
			       const unsigned char *target_data, unsigned start, unsigned target_count,
			       const unsigned char *postamble_data, unsigned postamble_count);
int jbi_jtag_drscan(int start_code, unsigned count, unsigned char *tdi, unsigned char *tdo);
int jbi_jtag_irscan(int start_code, unsigned count, unsigned char *tdi, unsigned char *tdo);
void jbi_jtag_extract_target_data(const unsigned char *buffer, unsigned char *target, unsigned start,
				  unsigned preamble_count, unsigned target_count);

// State name padded to 10 characters, as the debug output prints it.
const char *jbi_jtag_state_name(int state);
