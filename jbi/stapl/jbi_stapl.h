// The STAPL byte-code player (JESD71 byte-code files whose first word is
// "JAM"): the file functions, the decompressor, the interpreter, the
// callbacks it makes, and the two front-ends. The file format and the
// instruction set are documented in docs/stapl.md.
//
// Unless said otherwise the functions return a jbi_status code. One file
// runs at a time per process; nothing here is thread-safe.
#pragma once

#include <stdint.h>

#include "jbi/jbi_jtag.h"
#include "jbi/jbi_status.h"

// ---- Process-wide switches (all 0 unless a caller sets them).
extern unsigned char verbose;  // print exported values
extern int print_cmp;	       // CMPB/CMPA operands to stderr
extern int print_compare_data; // bits of array compares to stdout

// Bounds of one run, so that no file can hang or exhaust the process.
// jbi_step_limit: work units of one jbi_execute (one per instruction plus
// one per 64 bits or elements that an instruction moves, compares, scans or
// prints); past it the run ends with JBIC_USER_ABORT. jbi_memory_limit:
// bytes of variable storage of one run; past it JBIC_OUT_OF_MEMORY.
#define JBI_STEP_LIMIT_DEFAULT (1ll << 33)
#define JBI_MEMORY_LIMIT_DEFAULT (64l << 20)
extern long long jbi_step_limit;
extern long jbi_memory_limit;

// ---- Global state of the player.
extern const unsigned char *jbi_program;
// Bit reader of the decompressor.
extern long jbi_in_index, jbi_in_length;
extern int jbi_bits_avail;

// ---- Entry points.
// Runs 'action' (format 2) or the whole program (format 1). 'init_list' is
// a null-terminated array of "NAME=value" strings (or null). On failure
// '*error_address' is the file offset at which it happened.
int jbi_execute(const unsigned char *program, long program_size, unsigned char *workspace, long workspace_size,
		const char *action, char **init_list, int reset_jtag, long *error_address, int *exit_code,
		int *format_version);
int jbi_check_crc(const unsigned char *program, long program_size, unsigned short *expected_crc,
		  unsigned short *actual_crc);
int jbi_get_file_info(const unsigned char *program, long program_size, int *format_version, int *action_count,
		      int *procedure_count);
// With 'index', the note at *index (key and value out, each at most
// 'max_length' characters with the NUL), then *index advances; without,
// the value of the note whose key equals 'key' ignoring case. 4 when there
// is no (more) such note.
int jbi_get_note(const unsigned char *program, long program_size, long *index, char *key, char *value, int max_length);
// The same with separate buffer sizes for the key and the value.
int jbi_get_note_sized(const unsigned char *program, long program_size, long *index, char *key, int key_max,
		       char *value, int value_max);

struct JBI_PROCINFO {
	char *name;		  // points into the program
	unsigned char attributes; // JBF_PROC_OPTIONAL | JBF_PROC_RECOMMENDED
	struct JBI_PROCINFO *next;
};
// Format 2: the action's name and description (null when it has none),
// pointing into the program, and its procedure chain as a list of nodes
// allocated with jbi_malloc (free each with jbi_free, or the whole list
// with jbi_free_procinfo).
int jbi_get_action_info(const unsigned char *program, long program_size, int index, char **name, char **description,
			struct JBI_PROCINFO **procedure_list);
void jbi_free_procinfo(struct JBI_PROCINFO *list);

// The uncompressed length, or 0 when it would exceed 'out_capacity' or the
// stream is malformed. 'version' is the file's format (1 or 2).
long jbi_uncompress(const unsigned char *in, long in_length, unsigned char *out, long out_capacity, int version);

// CRC-16/X-25 of 'length' bytes.
unsigned short jbi_crc16(const unsigned char *data, long length);

// ---- Callbacks the interpreter makes (jbi_delay and jbi_jtag_io are the
// JTAG layer's).
void jbi_message(const char *text);
void jbi_export_integer(const char *key, long value);
void jbi_export_boolean_array(const char *key, const unsigned char *data, long count);
void *jbi_malloc(unsigned long size);
void jbi_free(void *ptr);

// ---- String routines.
int jbi_strlen(const char *s);
long jbi_atol(const char *s);
void jbi_ltoa(char *buffer, long number);
char jbi_toupper(char c);
int jbi_stricmp(const char *a, const char *b);
void jbi_strncpy(char *dest, const char *src, int n);
void jbi_make_dword(unsigned char *buf, uint32_t value);
uint32_t jbi_get_dword(const unsigned char *buf);

// ---- Texts.
// The status's text, or null outside 0..24.
const char *jbi_status_text(int status);
// The exit code's text in the file's format ("Unknown exit code" outside
// the format's table).
const char *jbi_exit_text(int format_version, int exit_code);

// ---- Front-ends.
// 0 on success, -1 when the file could not be loaded, else the status.
int do_action(const char *file, const char *action, char **init_list);
// The file's USERCODE note as a number, or 0xFFFFFFFF.
uint32_t get_usercode(const char *file);
