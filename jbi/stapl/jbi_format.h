// The byte-code file format of this player: header fields, table layouts
// and opcodes. Shared by the player and the assembler; docs/stapl.md is
// the reference.
#pragma once

#include <stdint.h>

// ---- Header. All fields are big-endian 32-bit words. d is 0 for format 1
// and 8 for format 2. Offsets marked (fixed) are the format's own, shared
// by every reader of these files; the others are ours.
#define JBF_MAGIC 0x4A414D00u // "JAM" and the version byte (0 or 1)
#define JBF_MIN_SIZE 53	      // (fixed) anything shorter is not a byte-code file

#define JBF_D(v) ((v) == 2 ? 8u : 0u)
#define JBF_STR_OFF(v) (8u + JBF_D(v))	       // (fixed) note (and all other) strings
#define JBF_NOTE_OFF(v) (12u + JBF_D(v))       // (fixed) note table
#define JBF_SYM_OFF(v) (16u + JBF_D(v))	       // symbol table
#define JBF_SYM_COUNT(v) (20u + JBF_D(v))      // number of symbols
#define JBF_DATA_OFF(v) (24u + JBF_D(v))       // data section (initial values)
#define JBF_DATA_LEN(v) (28u + JBF_D(v))       // its length in bytes
#define JBF_CRC_OFF(v) (32u + JBF_D(v))	       // (fixed) CRC offset
#define JBF_CODE_OFF(v) (36u + JBF_D(v))       // code section
#define JBF_CODE_LEN(v) (40u + 2 * JBF_D(v))   // its length in bytes
#define JBF_NOTE_COUNT(v) (44u + 2 * JBF_D(v)) // (fixed) number of notes
#define JBF_ACT_OFF 8u			       // format 2: action table
#define JBF_PROC_OFF 12u		       // format 2: procedure table
#define JBF_ACT_COUNT 48u		       // (fixed) format 2: number of actions
#define JBF_PROC_COUNT 52u		       // (fixed) format 2: number of procedures
#define JBF_HEADER_SIZE(v) ((v) == 2 ? 64u : 48u)

// ---- Tables. Strings are NUL-terminated; every string offset is relative
// to the strings offset. JBF_NONE marks an absent string.
#define JBF_NONE 0xFFFFFFFFu
#define JBF_NOTE_SIZE 8u  // key, value
#define JBF_SYM_SIZE 16u  // name, attributes, size, value
#define JBF_ACT_SIZE 16u  // name, description, first procedure, procedure count
#define JBF_PROC_SIZE 12u // name, code offset, attribute

// Symbol attributes word.
#define JBF_TYPE_MASK 0x3u
#define JBF_T_INT 0u	    // integer scalar
#define JBF_T_BOOL 1u	    // Boolean scalar
#define JBF_T_INT_ARRAY 2u  // integer array (32-bit signed elements)
#define JBF_T_BOOL_ARRAY 3u // Boolean array (bits packed LSB first)
#define JBF_A_CONST 0x4u    // read-only
#define JBF_INIT_SHIFT 4
#define JBF_INIT_MASK 0x30u
#define JBF_INIT_ZERO 0u   // arrays: all zero
#define JBF_INIT_RAW 1u	   // arrays: raw bytes at 'value' in the data section
#define JBF_INIT_PACKED 2u // arrays: compressed stream at 'value' in the data section
#define JBF_ATTR_KNOWN 0x37u
#define JBF_NAME_MAX 32 // characters of a symbol name

// Procedure attribute bits.
#define JBF_PROC_OPTIONAL 1u
#define JBF_PROC_RECOMMENDED 2u

// ---- Opcodes. The number of 32-bit operands is opcode >> 6.
enum jbf_opcode {
	// No operands: values come from and go to the evaluation stack.
	OP_NOP = 0x00,
	OP_ADD = 0x01,
	OP_SUB = 0x02,
	OP_MUL = 0x03,
	OP_DIV = 0x04,
	OP_MOD = 0x05,
	OP_AND = 0x06,
	OP_OR = 0x07,
	OP_XOR = 0x08,
	OP_NOT = 0x09,
	OP_NEG = 0x0A,
	OP_SHL = 0x0B,
	OP_SHR = 0x0C,
	OP_EQ = 0x0D,
	OP_NE = 0x0E,
	OP_LT = 0x0F,
	OP_LE = 0x10,
	OP_GT = 0x11,
	OP_CMPB = 0x12, // (fixed) masked integer compare
	OP_GE = 0x13,
	OP_LNOT = 0x14,
	OP_LAND = 0x15,
	OP_LOR = 0x16,
	OP_ABS = 0x17,
	OP_LOG2 = 0x18,
	OP_SQRT = 0x19,
	OP_DUP = 0x1A,
	OP_DROP = 0x1B,
	OP_SWAP = 0x1C,
	OP_SPUSH = 0x1D,
	OP_RET = 0x1E,
	OP_EXIT = 0x1F,
	OP_PRTI = 0x20,
	OP_PRTC = 0x21,
	OP_PRINT = 0x22,
	// One operand.
	OP_PUSH = 0x40,
	OP_PUSHV = 0x41,
	OP_POPV = 0x42,
	OP_PUSHE = 0x43,
	OP_POPE = 0x44,
	OP_PUSHS = 0x45,
	OP_POPS = 0x46,
	OP_JMP = 0x47,
	OP_JZ = 0x48,
	OP_JNZ = 0x49,
	OP_CALL = 0x4A,
	OP_NEXT = 0x4B,
	OP_SPOP = 0x4C,
	OP_STATE = 0x4D,
	OP_WAITC = 0x4E,
	OP_WAITU = 0x4F,
	OP_DRSTOP = 0x50,
	OP_IRSTOP = 0x51,
	OP_PAD = 0x52,
	OP_DRSCAN = 0x53,
	OP_IRSCAN = 0x54,
	OP_PRTS = 0x55,
	OP_EXPI = 0x56,
	OP_SIZE = 0x57,
	// Two operands.
	OP_FOR = 0x80,
	OP_PADA = 0x81,
	OP_DRSWAP = 0x82,
	OP_IRSWAP = 0x83,
	OP_COPY = 0x84,
	OP_COPYR = 0x85,
	OP_EXPB = 0x86,
	// Three operands.
	OP_CMPA = 0xC0, // (fixed) array compare
};

// Padding kinds of PAD and PADA.
#define JBF_PAD_PREDR 0
#define JBF_PAD_POSTDR 1
#define JBF_PAD_PREIR 2
#define JBF_PAD_POSTIR 3

// Limits of one run.
#define JBI_STACK_SLOTS 128   // (fixed) evaluation stack; at most 127 values
#define JBI_CONTROL_SLOTS 128 // control stack: calls, loops, pushed integers
#define JBI_PRINT_MAX 1024    // characters of one PRINT line
