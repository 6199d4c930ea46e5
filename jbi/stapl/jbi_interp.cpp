// jbi_execute: symbol set-up and the byte-code interpreter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jbi/stapl/jbi_internal.h"
#include "jbi/stapl/jbi_stapl.h"

unsigned char verbose;
// When nonzero, CMPB and CMPA trace their operands on stderr.
int print_cmp;
// When nonzero, CMPA prints the bits of its second array that the mask selects as hex bytes,
// through compare_data_bit.
int print_compare_data;
// Step budget for one jbi_execute call; each instruction costs one step and CHARGE adds cost for
// bulk work.
long long jbi_step_limit = JBI_STEP_LIMIT_DEFAULT;
// Cap in bytes on symbol storage, enforced by charge_memory.
long jbi_memory_limit = JBI_MEMORY_LIMIT_DEFAULT;
// Holds the program only while jbi_execute runs and is reset to null before it returns.
const unsigned char *jbi_program;

using jbi::File;

namespace {

// One symbol at run time, indexed by its position in the symbol table. name points into the
// program. Scalars use 'value'; integer arrays use 'ints' and Boolean arrays use 'bits'. A
// zero-element array has neither pointer.
struct Var {
	const char *name;
	uint32_t type;
	bool is_const;
	uint32_t size;	     // elements; 1 for scalars
	int32_t value;	     // scalars
	int32_t *ints;	     // integer arrays
	unsigned char *bits; // Boolean arrays
};

// Control-stack entries: calls (including the sentinel of an action's procedure), FOR loops, and
// values stored by SPUSH.
enum FrameKind : uint8_t { F_CALL, F_FOR, F_VALUE };
constexpr uint32_t kProcedureEnd = 0xFFFFFFFFu; // return address of an action's procedure

struct Frame {
	FrameKind kind;
	uint32_t var;  // F_FOR
	int32_t limit; // F_FOR
	int32_t step;  // F_FOR; the value of F_VALUE
	uint32_t addr; // F_CALL: return address; F_FOR: body
};

// All state of one jbi_execute call. The evaluation stack, control stack and print line are not
// reset between the procedures of an action, so anything one procedure leaves on them is seen by
// the next.
struct Run {
	File f;
	const unsigned char *code = nullptr;
	uint32_t code_off = 0, code_len = 0;
	uint32_t data_off = 0, data_len = 0;
	Var *vars = nullptr;
	uint32_t nvars = 0;
	// Bytes charged so far against jbi_memory_limit; nothing is refunded during a run.
	long memory = 0;
	long long budget = 0;
	uint32_t insn = 0; // offset of the instruction being run, in the code
	// File offset reported on failure: the header field, table entry or instruction being handled
	// when the error occurred.
	long error_address = 0;
	int32_t stack[JBI_STACK_SLOTS];
	int sp = 0;
	Frame ctl[JBI_CONTROL_SLOTS];
	int csp = 0;
	// The extra byte holds the NUL when the line is full.
	char print[JBI_PRINT_MAX + 1];
	int print_len = 0;
	bool exited = false;
	int32_t exit_code = 0;
	unsigned char *scratch = nullptr; // exports of unaligned slices
	uint32_t scratch_bytes = 0;
};

// Bits are numbered LSB first within each byte: bit 10 is bit 2 of byte 1.
inline int get_bit(const unsigned char *a, uint64_t i) { return (a[i >> 3] >> (i & 7)) & 1; }

inline void put_bit(unsigned char *a, uint64_t i, int bit)
{
	if (bit)
		a[i >> 3] |= (unsigned char)(1u << (i & 7));
	else
		a[i >> 3] &= (unsigned char)~(1u << (i & 7));
}

// A valid name has 1 to JBF_NAME_MAX characters: letters and underscore anywhere, digits anywhere
// but first. "_A1" passes; "1A" and "" fail.
bool name_ok(const char *s)
{
	int n = 0;
	for (; s[n]; n++) {
		char c = s[n];
		bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
		if (!alpha && !(n > 0 && c >= '0' && c <= '9'))
			return false;
	}
	return n > 0 && n <= JBF_NAME_MAX;
}

// The value of the last "NAME=value" entry naming 'name' (ignoring case).
bool init_value(char **init_list, const char *name, long *value)
{
	bool found = false;
	// A null list and entries without '=' are skipped. Scanning goes on after a match, so with
	// {"X=1", "x=5"} the value is 5.
	for (char **e = init_list; e && *e; e++) {
		const char *eq = strchr(*e, '=');
		if (!eq)
			continue;
		size_t n = (size_t)(eq - *e);
		if (n != strlen(name))
			continue;
		size_t i = 0;
		while (i < n && jbi_toupper((*e)[i]) == jbi_toupper(name[i]))
			i++;
		if (i == n) {
			*value = jbi_atol(eq + 1);
			found = true;
		}
	}
	return found;
}

// Comparator for qsort over Var pointers; it ignores case, so "abc" and "ABC" count as the same
// name.
int cmp_names(const void *a, const void *b)
{
	return jbi_stricmp((*(const Var *const *)a)->name, (*(const Var *const *)b)->name);
}

// Can run on a partly built table: entries are zeroed when allocated, so arrays that were never
// allocated hold null.
void free_vars(Run &r)
{
	for (uint32_t i = 0; r.vars && i < r.nvars; i++) {
		jbi_free(r.vars[i].ints);
		jbi_free(r.vars[i].bits);
	}
	jbi_free(r.vars);
	r.vars = nullptr;
	jbi_free(r.scratch);
	r.scratch = nullptr;
}

// The first test rejects sizes so large that adding them to r.memory could overflow 64 bits. A
// refused charge adds nothing.
bool charge_memory(Run &r, uint64_t bytes)
{
	if (bytes > (uint64_t)jbi_memory_limit || (uint64_t)r.memory + bytes > (uint64_t)jbi_memory_limit)
		return false;
	r.memory += (long)bytes;
	return true;
}

// Initial value of an array from the data section.
int load_array(Run &r, Var &v, uint32_t init, uint32_t at, uint64_t bytes)
{
	unsigned char *dst = v.bits ? v.bits : (unsigned char *)v.ints;
	// 'at' is relative to the data section; at == data_len is allowed and leaves zero bytes
	// available.
	if (at > r.data_len)
		return JBIC_IO_ERROR;
	const unsigned char *src = r.f.p + r.data_off + at;
	uint64_t avail = r.data_len - at;
	if (init == JBF_INIT_RAW) {
		if (bytes > avail)
			return JBIC_IO_ERROR;
		if (bytes)
			memcpy(dst, src, (size_t)bytes);
	} else {
		if (avail < 4)
			return JBIC_IO_ERROR;
		// The stream opens with its output length as a little-endian word, the same 32 bits LSB
		// first that jbi_uncompress reads. The decompressor must return exactly that length. A
		// stated length above 'bytes' makes it return 0, which fails unless both are 0. A shorter
		// one leaves the tail zero: with bytes 16 and stated 10, the last 6 bytes stay 0.
		long stated = (long)(src[0] | src[1] << 8 | src[2] << 16 | (uint32_t)src[3] << 24);
		if (stated < 0 || jbi_uncompress(src, (long)avail, dst, (long)bytes, r.f.version) != stated)
			return JBIC_IO_ERROR;
	}
	// Integer elements are big-endian in the file and are converted in place to host order after
	// either kind of load.
	if (v.ints) // stored big-endian
		for (uint32_t i = 0; i < v.size; i++)
			v.ints[i] = (int32_t)jbi::be32((const unsigned char *)&v.ints[i]);
	return JBIC_SUCCESS;
}

// Builds r.vars in four steps: header checks, then per-entry decoding and allocation, then the
// duplicate-name check, then init-list overrides. Code operands name symbols by table index. Setup
// stops at the first error with error_address at the entry at fault, and whatever was allocated is
// left for free_vars.
int setup_symbols(Run &r, char **init_list)
{
	const File &f = r.f;
	int ver = f.version;
	uint32_t count;
	uint64_t table;
	r.error_address = JBF_SYM_OFF(ver);
	if (!jbi::word(f, JBF_SYM_COUNT(ver), &count) || !jbi::table(f, JBF_SYM_OFF(ver), count, JBF_SYM_SIZE, &table))
		return JBIC_IO_ERROR;
	if (!jbi::word(f, JBF_DATA_OFF(ver), &r.data_off) || !jbi::word(f, JBF_DATA_LEN(ver), &r.data_len) ||
	    !jbi::span(f, r.data_off, r.data_len))
		return JBIC_IO_ERROR;
	// With no symbols, vars stays null, but the data-section fields were still checked above.
	if (count == 0)
		return JBIC_SUCCESS;
	// The Var records themselves count against the memory limit.
	if (!charge_memory(r, (uint64_t)count * sizeof(Var)))
		return JBIC_OUT_OF_MEMORY;
	r.vars = (Var *)jbi_malloc((unsigned long)count * sizeof(Var));
	if (!r.vars)
		return JBIC_OUT_OF_MEMORY;
	memset(r.vars, 0, (size_t)count * sizeof(Var));
	r.nvars = count;
	for (uint32_t i = 0; i < count; i++) {
		const unsigned char *e = f.p + table + (uint64_t)i * JBF_SYM_SIZE;
		r.error_address = (long)(table + (uint64_t)i * JBF_SYM_SIZE);
		Var &v = r.vars[i];
		uint32_t attr = jbi::be32(e + 4), init = (attr & JBF_INIT_MASK) >> JBF_INIT_SHIFT;
		v.name = jbi::string(f, jbi::be32(e));
		if (!v.name)
			return JBIC_IO_ERROR;
		if (!name_ok(v.name))
			return JBIC_ILLEGAL_SYMBOL;
		v.type = attr & JBF_TYPE_MASK;
		v.is_const = attr & JBF_A_CONST;
		// Rejects attribute bits outside JBF_ATTR_KNOWN, init value 3, and any initial data on a
		// scalar.
		if ((attr & ~JBF_ATTR_KNOWN) || init > JBF_INIT_PACKED ||
		    (v.type < JBF_T_INT_ARRAY && init != JBF_INIT_ZERO))
			return JBIC_SYNTAX_ERROR;
		if (v.type < JBF_T_INT_ARRAY) {
			v.size = 1;
			// For scalars the fourth word is the initial value; a Boolean is normalised, so a
			// stored 5 reads as 1.
			v.value = (int32_t)jbi::be32(e + 12);
			if (v.type == JBF_T_BOOL)
				v.value = v.value != 0;
			continue;
		}
		v.size = jbi::be32(e + 8);
		// Boolean arrays take one byte per 8 elements, rounded up; integers take 4 bytes each.
		// Size 10 gives 2 bytes as Boolean and 40 as integer.
		uint64_t bytes = v.type == JBF_T_BOOL_ARRAY ? ((uint64_t)v.size + 7) / 8 : (uint64_t)v.size * 4;
		if (!charge_memory(r, bytes))
			return JBIC_OUT_OF_MEMORY;
		if (bytes) {
			void *mem = jbi_malloc((unsigned long)bytes);
			if (!mem)
				return JBIC_OUT_OF_MEMORY;
			// Zero fill covers INIT_ZERO and any tail that a raw or compressed load does not
			// write.
			memset(mem, 0, (size_t)bytes);
			if (v.type == JBF_T_BOOL_ARRAY)
				v.bits = (unsigned char *)mem;
			else
				v.ints = (int32_t *)mem;
		}
		if (init != JBF_INIT_ZERO) {
			// For initialised arrays the fourth word is an offset into the data section.
			if (int rc = load_array(r, v, init, jbi::be32(e + 12), bytes))
				return rc;
		}
	}
	// One name, one symbol.
	Var **sorted = (Var **)jbi_malloc((unsigned long)count * sizeof(Var *));
	if (!sorted)
		return JBIC_OUT_OF_MEMORY;
	for (uint32_t i = 0; i < count; i++)
		sorted[i] = &r.vars[i];
	// Sorting puts equal names next to each other, so one pass finds any duplicate.
	qsort(sorted, count, sizeof(Var *), cmp_names);
	for (uint32_t i = 1; i < count; i++) {
		if (cmp_names(&sorted[i - 1], &sorted[i]) == 0) {
			// The later of the two in the table.
			Var *later = sorted[i] > sorted[i - 1] ? sorted[i] : sorted[i - 1];
			// The pointer difference is the symbol's table index.
			r.error_address = (long)(table + (uint64_t)(later - r.vars) * JBF_SYM_SIZE);
			jbi_free(sorted);
			return JBIC_REDEFINED_SYMBOL;
		}
	}
	jbi_free(sorted);
	// The init list sets the initial value of variable scalars.
	for (uint32_t i = 0; i < count; i++) {
		Var &v = r.vars[i];
		long value;
		// Only non-constant scalars take values from the init list. An integer keeps the low 32
		// bits of the parsed long; a Boolean becomes 1 for any nonzero value.
		if (v.type < JBF_T_INT_ARRAY && !v.is_const && init_value(init_list, v.name, &value))
			v.value = v.type == JBF_T_BOOL ? value != 0 : (int32_t)(uint32_t)value;
	}
	// Cleared so that a later failure reports its own location.
	r.error_address = 0;
	return JBIC_SUCCESS;
}

// Bits [from, from + n) of 'src' to 'dst' at 'to'; a reversed copy takes
// them from the top down. The arrays may be the same.
int copy_bits(Run &r, unsigned char *dst, uint64_t to, const unsigned char *src, uint64_t from, uint64_t n,
	      bool reversed)
{
	// A zero count does nothing, even when both arrays are null, as they are for zero-size arrays.
	if (n == 0)
		return JBIC_SUCCESS;
	// A reversed copy within one array over overlapping bits would read bits it has already
	// overwritten. The range is copied out to a temporary first and reversed from there. The
	// recursive call cannot come back here, because tmp differs from dst.
	if (dst == src && reversed && from < to + n && to < from + n) {
		unsigned char *tmp = (unsigned char *)jbi_malloc((unsigned long)((n + 7) / 8));
		if (!tmp)
			return JBIC_OUT_OF_MEMORY;
		for (uint64_t i = 0; i < n; i++)
			put_bit(tmp, i, get_bit(src, from + i));
		copy_bits(r, dst, to, tmp, 0, n, true);
		jbi_free(tmp);
		return JBIC_SUCCESS;
	}
	if (reversed) {
		for (uint64_t i = 0; i < n; i++)
			put_bit(dst, to + i, get_bit(src, from + n - 1 - i));
	} else if (((to | from) & 7) == 0 && dst != src) {
		// Between different byte-aligned arrays, whole bytes go by memcpy, then the last n % 8
		// bits are copied one at a time so destination bits past the range are kept.
		memcpy(dst + to / 8, src + from / 8, (size_t)(n / 8));
		for (uint64_t i = n & ~7ull; i < n; i++)
			put_bit(dst, to + i, get_bit(src, from + i));
	} else if (to <= from) {
		// Copying upward is correct when the destination starts at or below the source, since each
		// source bit is read before it can be overwritten.
		for (uint64_t i = 0; i < n; i++)
			put_bit(dst, to + i, get_bit(src, from + i));
	} else {
		// The destination lies above the source, so bits are copied from the top down, as memmove
		// does.
		for (uint64_t i = n; i-- > 0;)
			put_bit(dst, to + i, get_bit(src, from + i));
	}
	(void)r;
	return JBIC_SUCCESS;
}

// Characters past JBI_PRINT_MAX are dropped, and the line stays NUL-terminated.
void append(Run &r, const char *s)
{
	while (*s && r.print_len < JBI_PRINT_MAX)
		r.print[r.print_len++] = *s++;
	r.print[r.print_len] = '\0';
}

// Returns the smallest n with 2^n >= x: 1 gives 0, 5 gives 3, 8 gives 3. The 64-bit shift lets n
// reach 31 without overflow.
int32_t log2_up(int32_t x)
{
	int32_t n = 0;
	while (((int64_t)1 << n) < x)
		n++;
	return n;
}

// Floor square root by binary search, keeping lo^2 <= x < hi^2: 10 gives 3.
int32_t isqrt(int32_t x)
{
	int64_t lo = 0, hi = 46341; // 46341^2 > 2^31
	while (lo + 1 < hi) {
		int64_t mid = (lo + hi) / 2;
		if (mid * mid <= x)
			lo = mid;
		else
			hi = mid;
	}
	return (int32_t)lo;
}

// print_compare_data: the selected bits of the second operand, kept across
// compares.
unsigned char cmp_acc;
unsigned long cmp_bits;

// Each bit enters at the top of cmp_acc, so after 8 bits the first one is lowest. Every full byte
// is printed as hex and followed by a space; an extra space comes every 64 bits and a newline
// every 128. This state is global and carries over between runs.
void compare_data_bit(int bit)
{
	cmp_acc = (unsigned char)((cmp_acc >> 1) | (bit << 7));
	if (++cmp_bits % 8)
		return;
	printf("%02x ", cmp_acc);
	if (cmp_bits % 128 == 0)
		printf("\n");
	else if (cmp_bits % 64 == 0)
		printf(" ");
}

// Up to 8 bits of an array from 'from', the first lowest (the CMPA_1 line).
unsigned first_byte(const unsigned char *a, uint64_t from, uint64_t n)
{
	// Used only for the stderr trace; bits past n stay zero.
	unsigned v = 0;
	for (uint64_t i = 0; i < n && i < 8; i++)
		v |= (unsigned)get_bit(a, from + i) << i;
	return v;
}

bool valid_state(uint32_t s) { return s <= JTAG_IRUPDATE; }

// Runs code from 'start' until EXIT, the RET that pops the procedure sentinel, or an error. With
// 'procedure' true a call frame holding kProcedureEnd is pushed first, so the procedure's outer
// RET returns here. With it false, only EXIT ends the run with success. On any failure,
// error_address becomes the file offset of the instruction.
int run_code(Run &r, uint32_t start, bool procedure)
{
	const unsigned char *code = r.code;
	const uint32_t len = r.code_len;
	uint32_t pc = start;
	int32_t *st = r.stack;
	int status = JBIC_SUCCESS;
	uint32_t o[3];
	Var *v = nullptr, *w = nullptr, *m = nullptr;

// Every error goes through 'fail', so error_address is set the same way for all of them.
#define FAIL(code_)               \
	do {                      \
		status = (code_); \
		goto fail;        \
	} while (0)
// Too few operands is also reported as JBIC_STACK_OVERFLOW.
#define NEED(k)                                    \
	do {                                       \
		if (r.sp < (k))                    \
			FAIL(JBIC_STACK_OVERFLOW); \
	} while (0)
// One slot is always kept free, so the stack holds at most JBI_STACK_SLOTS - 1 values.
#define PUSH(x)                                    \
	do {                                       \
		if (r.sp >= JBI_STACK_SLOTS - 1)   \
			FAIL(JBIC_STACK_OVERFLOW); \
		st[r.sp++] = (x);                  \
	} while (0)
#define TOP st[r.sp - 1]
#define SECOND st[r.sp - 2]
// Operand indices are unsigned, so one comparison bounds them.
#define SYM(p, idx)                                  \
	do {                                         \
		if ((idx) >= r.nvars)                \
			FAIL(JBIC_UNDEFINED_SYMBOL); \
		p = &r.vars[idx];                    \
	} while (0)
#define SCALAR(p, idx)                            \
	do {                                      \
		SYM(p, idx);                      \
		if (p->type >= JBF_T_INT_ARRAY)   \
			FAIL(JBIC_TYPE_MISMATCH); \
	} while (0)
#define ARRAY(p, idx)                             \
	do {                                      \
		SYM(p, idx);                      \
		if (p->type < JBF_T_INT_ARRAY)    \
			FAIL(JBIC_TYPE_MISMATCH); \
	} while (0)
#define BOOLS(p, idx)                             \
	do {                                      \
		SYM(p, idx);                      \
		if (p->type != JBF_T_BOOL_ARRAY)  \
			FAIL(JBIC_TYPE_MISMATCH); \
	} while (0)
#define WRITABLE(p)                                 \
	do {                                        \
		if (p->is_const)                    \
			FAIL(JBIC_ASSIGN_TO_CONST); \
	} while (0)
// Elements [start, start + n) of array p, n and start from the stack.
#define RANGE(p, start, n)                                                                 \
	do {                                                                               \
		if ((n) < 0 || (start) < 0 || (uint64_t)(start) + (uint64_t)(n) > p->size) \
			FAIL(JBIC_BOUNDS_ERROR);                                           \
	} while (0)
// Bulk operations cost one step per 64 bits on top of the instruction's own step: a 640-bit scan
// costs 10 more.
#define CHARGE(n)                                            \
	do {                                                 \
		r.budget -= (long long)((uint64_t)(n) >> 6); \
	} while (0)
// Computed in 64 bits so that overflow is caught: INT32_MAX + 1 fails instead of wrapping. The
// result replaces the second operand.
#define ARITH(expr)                                         \
	do {                                                \
		NEED(2);                                    \
		int64_t a_ = SECOND, b_ = TOP, x_ = (expr); \
		if (x_ < INT32_MIN || x_ > INT32_MAX)       \
			FAIL(JBIC_INTEGER_OVERFLOW);        \
		SECOND = (int32_t)x_;                       \
		r.sp--;                                     \
	} while (0)
// No overflow check is made; comparisons and logical operations yield 0 or 1.
#define BINARY(expr)                           \
	do {                                   \
		NEED(2);                       \
		int32_t a_ = SECOND, b_ = TOP; \
		SECOND = (int32_t)(expr);      \
		r.sp--;                        \
	} while (0)

	// Popped by the procedure's own outermost RET.
	if (procedure) {
		if (r.csp >= JBI_CONTROL_SLOTS)
			FAIL(JBIC_STACK_OVERFLOW);
		r.ctl[r.csp++] = {F_CALL, 0, 0, 0, kProcedureEnd};
	}
	for (;;) {
		r.insn = pc;
		// Running out of steps is reported as a user abort.
		if (--r.budget < 0)
			FAIL(JBIC_USER_ABORT);
		if (pc >= len)
			FAIL(JBIC_UNEXPECTED_END);
		unsigned op = code[pc];
		// The top two bits of the opcode give the operand count: OP_JMP (0x47) has 1 and OP_CMPA
		// (0xC0) has 3.
		unsigned n = op >> 6;
		// pc < len here, so len - pc - 1 cannot underflow; the test checks that all operands are
		// inside the code.
		if (len - pc - 1 < 4 * n)
			FAIL(JBIC_UNEXPECTED_END);
		for (unsigned k = 0; k < n; k++)
			o[k] = jbi::be32(code + pc + 1 + 4 * k);
		// pc moves past the operands before execution, so CALL saves the next instruction and
		// jumps simply overwrite pc.
		pc += 1 + 4 * n;

		switch (op) {
		case OP_NOP:
			break;
		case OP_ADD:
			ARITH(a_ + b_);
			break;
		case OP_SUB:
			ARITH(a_ - b_);
			break;
		case OP_MUL:
			ARITH(a_ * b_);
			break;
		case OP_DIV:
			// The divisor is checked before ARITH. INT32_MIN / -1 gives 2^31, which ARITH then
			// rejects as overflow.
			NEED(2);
			if (TOP == 0)
				FAIL(JBIC_DIVIDE_BY_ZERO);
			ARITH(a_ / b_);
			break;
		case OP_MOD:
			NEED(2);
			if (TOP == 0)
				FAIL(JBIC_DIVIDE_BY_ZERO);
			ARITH(a_ % b_);
			break;
		case OP_AND:
			BINARY(a_ & b_);
			break;
		case OP_OR:
			BINARY(a_ | b_);
			break;
		case OP_XOR:
			BINARY(a_ ^ b_);
			break;
		case OP_NOT:
			NEED(1);
			TOP = ~TOP;
			break;
		case OP_NEG:
			NEED(1);
			if (TOP == INT32_MIN)
				FAIL(JBIC_INTEGER_OVERFLOW);
			TOP = -TOP;
			break;
		case OP_SHL:
		case OP_SHR:
			NEED(2);
			// The shift count must be 0 to 31. SHR is arithmetic: ~(~a >> b) keeps the sign, so -8
			// shifted by 1 gives -4.
			if (TOP < 0 || TOP > 31)
				FAIL(JBIC_BOUNDS_ERROR);
			if (op == OP_SHL)
				BINARY((uint32_t)a_ << b_);
			else
				BINARY(a_ < 0 ? ~(~a_ >> b_) : a_ >> b_);
			break;
		case OP_EQ:
			BINARY(a_ == b_);
			break;
		case OP_NE:
			BINARY(a_ != b_);
			break;
		case OP_LT:
			BINARY(a_ < b_);
			break;
		case OP_LE:
			BINARY(a_ <= b_);
			break;
		case OP_GT:
			BINARY(a_ > b_);
			break;
		case OP_GE:
			BINARY(a_ >= b_);
			break;
		case OP_CMPB: {
			NEED(4);
			// Operands in push order: a, b, mask, bit count. Only the low 'bits' bits of the mask
			// count; bits 4 with mask 0xFF gives eff 0x0F. Four values are replaced by one.
			int32_t a = st[r.sp - 4], b = st[r.sp - 3], mask = st[r.sp - 2], bits = st[r.sp - 1];
			if (bits < 1 || bits > 32)
				FAIL(JBIC_BOUNDS_ERROR);
			// 32 is handled apart because shifting 1u by 32 is undefined.
			uint32_t eff = (uint32_t)mask & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
			if (print_cmp)
				fprintf(stderr, "CMPB a = %02x b = %02x mask = %02x\n", (unsigned)a, (unsigned)b, eff);
			r.sp -= 3;
			TOP = (((uint32_t)a ^ (uint32_t)b) & eff) == 0;
			break;
		}
		case OP_LNOT:
			NEED(1);
			TOP = TOP == 0;
			break;
		case OP_LAND:
			BINARY(a_ != 0 && b_ != 0);
			break;
		case OP_LOR:
			BINARY(a_ != 0 || b_ != 0);
			break;
		case OP_ABS:
			NEED(1);
			if (TOP == INT32_MIN)
				FAIL(JBIC_INTEGER_OVERFLOW);
			TOP = TOP < 0 ? -TOP : TOP;
			break;
		case OP_LOG2:
			NEED(1);
			if (TOP <= 0)
				FAIL(JBIC_BOUNDS_ERROR);
			TOP = log2_up(TOP);
			break;
		case OP_SQRT:
			NEED(1);
			if (TOP < 0)
				FAIL(JBIC_BOUNDS_ERROR);
			TOP = isqrt(TOP);
			break;
		case OP_DUP: {
			NEED(1);
			int32_t t = TOP;
			PUSH(t);
			break;
		}
		case OP_DROP:
			NEED(1);
			r.sp--;
			break;
		case OP_SWAP: {
			NEED(2);
			int32_t t = TOP;
			TOP = SECOND;
			SECOND = t;
			break;
		}
		case OP_SPUSH:
			NEED(1);
			if (r.csp >= JBI_CONTROL_SLOTS)
				FAIL(JBIC_STACK_OVERFLOW);
			// Moves the top value to the control stack, where the next SPOP takes it into a
			// variable.
			r.ctl[r.csp++] = {F_VALUE, 0, 0, st[--r.sp], 0};
			break;
		case OP_RET:
			// RET matches only a call frame; an open FOR or SPUSH value on top of it is an error.
			if (r.csp == 0 || r.ctl[r.csp - 1].kind != F_CALL)
				FAIL(JBIC_RETURN_UNEXPECTED);
			pc = r.ctl[--r.csp].addr;
			// The sentinel hands control back to run_action.
			if (pc == kProcedureEnd)
				return JBIC_SUCCESS;
			break;
		case OP_EXIT:
			NEED(1);
			// r.exited also stops run_action from starting further procedures.
			r.exit_code = st[--r.sp];
			r.exited = true;
			return JBIC_SUCCESS;
		case OP_PRTI: {
			NEED(1);
			char num[16];
			jbi_ltoa(num, st[--r.sp]);
			append(r, num);
			break;
		}
		case OP_PRTC: {
			NEED(1);
			char c[2] = {(char)(st[--r.sp] & 0xFF), 0};
			append(r, c);
			break;
		}
		case OP_PRINT:
			jbi_message(r.print);
			// Printing costs as if each character were 8 bits.
			CHARGE(r.print_len * 8);
			r.print_len = 0;
			r.print[0] = '\0';
			break;

		case OP_PUSH:
			PUSH((int32_t)o[0]);
			break;
		case OP_PUSHV:
			SCALAR(v, o[0]);
			PUSH(v->value);
			break;
		case OP_POPV:
			SCALAR(v, o[0]);
			WRITABLE(v);
			NEED(1);
			r.sp--;
			v->value = v->type == JBF_T_BOOL ? st[r.sp] != 0 : st[r.sp];
			break;
		case OP_PUSHE: {
			ARRAY(v, o[0]);
			NEED(1);
			int32_t i = TOP;
			RANGE(v, i, 1);
			// The index on top is replaced by the element.
			TOP = v->bits ? get_bit(v->bits, (uint32_t)i) : v->ints[i];
			break;
		}
		case OP_POPE: {
			ARRAY(v, o[0]);
			WRITABLE(v);
			NEED(2);
			// The stack holds the index, then the value.
			int32_t i = SECOND, x = TOP;
			RANGE(v, i, 1);
			if (v->bits)
				put_bit(v->bits, (uint32_t)i, x != 0);
			else
				v->ints[i] = x;
			r.sp -= 2;
			break;
		}
		case OP_PUSHS:
		case OP_POPS: {
			BOOLS(v, o[0]);
			if (op == OP_POPS)
				WRITABLE(v);
			NEED(op == OP_PUSHS ? 2 : 3);
			// PUSHS takes [hi, lo] and leaves one integer; POPS takes [x, hi, lo]. Bit lo maps to
			// result bit 0 and then moves toward hi, in either direction: hi 5, lo 2 maps array
			// bits 2..5 to bits 0..3. At most 32 bits are moved.
			int32_t hi = SECOND, lo = TOP;
			if (hi < 0 || lo < 0 || (uint32_t)hi >= v->size || (uint32_t)lo >= v->size)
				FAIL(JBIC_BOUNDS_ERROR);
			int64_t n = (int64_t)(hi >= lo ? hi - lo : lo - hi) + 1;
			if (n > 32)
				FAIL(JBIC_BOUNDS_ERROR);
			int dir = hi >= lo ? 1 : -1;
			if (op == OP_PUSHS) {
				uint32_t x = 0;
				for (int64_t k = 0; k < n; k++)
					x |= (uint32_t)get_bit(v->bits, (uint64_t)(lo + dir * k)) << k;
				r.sp--;
				TOP = (int32_t)x;
			} else {
				uint32_t x = (uint32_t)st[r.sp - 3];
				for (int64_t k = 0; k < n; k++)
					put_bit(v->bits, (uint64_t)(lo + dir * k), (x >> k) & 1);
				r.sp -= 3;
			}
			break;
		}
		case OP_JMP:
			// Jump targets are code offsets; a bad one is caught when the next instruction is
			// fetched.
			pc = o[0];
			break;
		case OP_JZ:
		case OP_JNZ:
			NEED(1);
			// JZ jumps when the popped value is zero, and JNZ when it is nonzero.
			if ((st[--r.sp] == 0) == (op == OP_JZ))
				pc = o[0];
			break;
		case OP_CALL:
			if (r.csp >= JBI_CONTROL_SLOTS)
				FAIL(JBIC_STACK_OVERFLOW);
			r.ctl[r.csp++] = {F_CALL, 0, 0, 0, pc};
			pc = o[0];
			break;
		case OP_NEXT: {
			SCALAR(v, o[0]);
			// NEXT must close the innermost FOR frame on the same variable.
			if (r.csp == 0 || r.ctl[r.csp - 1].kind != F_FOR || r.ctl[r.csp - 1].var != o[0])
				FAIL(JBIC_NEXT_UNEXPECTED);
			Frame &fr = r.ctl[r.csp - 1];
			// The sum is taken in 64 bits, so a step past the int32 range ends the loop without
			// wrapping; the variable then keeps its last value. With value 10, step 3 and limit
			// 12, x is 13 and the loop ends with the variable at 13.
			int64_t x = (int64_t)v->value + fr.step;
			bool again = fr.step > 0 ? x <= fr.limit : x >= fr.limit;
			if (x >= INT32_MIN && x <= INT32_MAX)
				v->value = (int32_t)x;
			if (again)
				pc = fr.addr;
			else
				r.csp--;
			break;
		}
		case OP_SPOP:
			SCALAR(v, o[0]);
			WRITABLE(v);
			if (r.csp == 0 || r.ctl[r.csp - 1].kind != F_VALUE)
				FAIL(JBIC_POP_UNEXPECTED);
			r.csp--;
			// The frame's step field carries the value saved by SPUSH.
			v->value = v->type == JBF_T_BOOL ? r.ctl[r.csp].step != 0 : r.ctl[r.csp].step;
			break;
		case OP_STATE:
			if (!valid_state(o[0]))
				FAIL(JBIC_SYNTAX_ERROR);
			if (int rc = jbi_goto_jtag_state((int)o[0]))
				FAIL(rc);
			break;
		case OP_WAITC:
		case OP_WAITU: {
			if (!valid_state(o[0]))
				FAIL(JBIC_SYNTAX_ERROR);
			NEED(1);
			int32_t x = st[--r.sp];
			if (x < 0)
				FAIL(JBIC_BOUNDS_ERROR);
			int rc;
			if (op == OP_WAITC) {
				// WAITC is charged per cycle divided by 64; WAITU is not charged.
				CHARGE(x);
				rc = jbi_do_wait_cycles(x, (int)o[0]);
			} else {
				rc = jbi_do_wait_microseconds(x, (int)o[0]);
			}
			if (rc)
				FAIL(rc);
			break;
		}
		case OP_DRSTOP:
		case OP_IRSTOP:
			if (!valid_state(o[0]))
				FAIL(JBIC_SYNTAX_ERROR);
			if (op == OP_DRSTOP)
				jbi_set_drstop_state((int)o[0]);
			else
				jbi_set_irstop_state((int)o[0]);
			break;
		case OP_PAD:
		case OP_PADA: {
			// o[0] indexes the four-entry table of setters below, so it is checked first.
			if (o[0] > JBF_PAD_POSTIR)
				FAIL(JBIC_SYNTAX_ERROR);
			int32_t count, start = 0;
			const unsigned char *data = nullptr;
			if (op == OP_PADA) {
				BOOLS(v, o[1]);
				NEED(2);
				// PADA pops [count, start] and passes a slice of a Boolean array. PAD pops only
				// the count and passes null data with start 0.
				count = SECOND;
				start = TOP;
				RANGE(v, start, count);
				data = v->bits;
				r.sp -= 2;
			} else {
				NEED(1);
				count = st[--r.sp];
				if (count < 0)
					FAIL(JBIC_BOUNDS_ERROR);
			}
			CHARGE(count);
			static int (*const set[4])(unsigned, unsigned, const unsigned char *) = {
				jbi_set_dr_preamble, jbi_set_dr_postamble, jbi_set_ir_preamble, jbi_set_ir_postamble};
			if (int rc = set[o[0]]((unsigned)count, (unsigned)start, data))
				FAIL(rc);
			break;
		}
		case OP_DRSCAN:
		case OP_IRSCAN: {
			BOOLS(v, o[0]);
			NEED(2);
			int32_t count = SECOND, start = TOP;
			RANGE(v, start, count);
			r.sp -= 2;
			CHARGE(count);
			int rc = op == OP_DRSCAN ? jbi_do_drscan((unsigned)count, v->bits, (unsigned)start)
						 : jbi_do_irscan((unsigned)count, v->bits, (unsigned)start);
			if (rc)
				FAIL(rc);
			break;
		}
		case OP_DRSWAP:
		case OP_IRSWAP: {
			BOOLS(v, o[0]);
			BOOLS(w, o[1]);
			WRITABLE(w);
			NEED(3);
			// The stack holds [count, in, out]. v supplies the bits to shift in, and w, which must
			// be writable, receives them.
			int32_t count = st[r.sp - 3], in = st[r.sp - 2], out = st[r.sp - 1];
			RANGE(v, in, count);
			RANGE(w, out, count);
			r.sp -= 3;
			CHARGE(count);
			int rc = op == OP_DRSWAP
					 ? jbi_swap_dr((unsigned)count, v->bits, (unsigned)in, w->bits, (unsigned)out)
					 : jbi_swap_ir((unsigned)count, v->bits, (unsigned)in, w->bits, (unsigned)out);
			if (rc)
				FAIL(rc);
			break;
		}
		case OP_PRTS: {
			// The operand is an offset relative to the strings offset.
			const char *s = jbi::string(r.f, o[0]);
			if (!s)
				FAIL(JBIC_IO_ERROR);
			append(r, s);
			break;
		}
		case OP_EXPI: {
			const char *key = jbi::string(r.f, o[0]);
			if (!key)
				FAIL(JBIC_IO_ERROR);
			NEED(1);
			jbi_export_integer(key, st[--r.sp]);
			break;
		}
		case OP_SIZE:
			SYM(v, o[0]);
			// Sizes are unsigned 32-bit, so a size above INT32_MAX cannot be pushed.
			if (v->size > INT32_MAX)
				FAIL(JBIC_INTEGER_OVERFLOW);
			PUSH((int32_t)v->size);
			break;

		// Pops [limit, step] for a writable integer variable. If its value is already past the
		// limit, control jumps to o[1] and no frame is pushed; otherwise the frame records the
		// next instruction as the loop body.
		case OP_FOR: {
			SCALAR(v, o[0]);
			WRITABLE(v);
			if (v->type != JBF_T_INT)
				FAIL(JBIC_TYPE_MISMATCH);
			NEED(2);
			int32_t limit = SECOND, step = TOP;
			if (step == 0)
				FAIL(JBIC_BOUNDS_ERROR);
			r.sp -= 2;
			if (step > 0 ? v->value > limit : v->value < limit) {
				pc = o[1];
				break;
			}
			if (r.csp >= JBI_CONTROL_SLOTS)
				FAIL(JBIC_STACK_OVERFLOW);
			r.ctl[r.csp++] = {F_FOR, o[0], limit, step, pc};
			break;
		}
		case OP_COPY:
		case OP_COPYR: {
			ARRAY(v, o[0]);
			ARRAY(w, o[1]);
			WRITABLE(v);
			if (v->type != w->type)
				FAIL(JBIC_TYPE_MISMATCH);
			NEED(3);
			// The stack holds [count, to, from]. v is the destination and w the source.
			int32_t count = st[r.sp - 3], to = st[r.sp - 2], from = st[r.sp - 1];
			RANGE(v, to, count);
			RANGE(w, from, count);
			r.sp -= 3;
			CHARGE(count);
			// The types match, so a non-null bits pointer means both arrays are Boolean.
			if (v->bits || w->bits) {
				if (int rc = copy_bits(r, v->bits, (uint64_t)to, w->bits, (uint64_t)from,
						       (uint64_t)count, op == OP_COPYR))
					FAIL(rc);
			} else if (count > 0 && op == OP_COPY) {
				// memmove keeps a forward copy within one array correct when the ranges overlap.
				memmove(v->ints + to, w->ints + from, (size_t)count * 4);
			} else if (count > 0) {
				// The reversed integer copy goes through a temporary, so overlapping ranges in one
				// array still come out right.
				int32_t *tmp = (int32_t *)jbi_malloc((unsigned long)count * 4);
				if (!tmp)
					FAIL(JBIC_OUT_OF_MEMORY);
				for (int32_t i = 0; i < count; i++)
					tmp[i] = w->ints[from + count - 1 - i];
				memcpy(v->ints + to, tmp, (size_t)count * 4);
				jbi_free(tmp);
			}
			break;
		}
		case OP_EXPB: {
			const char *key = jbi::string(r.f, o[0]);
			if (!key)
				FAIL(JBIC_IO_ERROR);
			BOOLS(v, o[1]);
			NEED(2);
			int32_t count = SECOND, start = TOP;
			RANGE(v, start, count);
			r.sp -= 2;
			CHARGE(count);
			// The export reads whole bytes from start / 8. When start is not byte-aligned, the
			// bits are first shifted to bit 0 of a scratch buffer. That buffer is kept in Run,
			// grows when needed and is freed by free_vars.
			const unsigned char *bits = v->bits ? v->bits + start / 8 : nullptr;
			if (start % 8 && count > 0) {
				uint32_t bytes = ((uint32_t)count + 7) / 8;
				if (bytes > r.scratch_bytes) {
					jbi_free(r.scratch);
					r.scratch_bytes = 0;
					r.scratch = (unsigned char *)jbi_malloc(bytes);
					if (!r.scratch)
						FAIL(JBIC_OUT_OF_MEMORY);
					r.scratch_bytes = bytes;
				}
				memset(r.scratch, 0, bytes);
				copy_bits(r, r.scratch, 0, v->bits, (uint64_t)start, (uint64_t)count, false);
				bits = r.scratch;
			}
			static const unsigned char none = 0;
			// A zero-size array passes a pointer to one zero byte instead of null.
			jbi_export_boolean_array(key, bits ? bits : &none, count);
			break;
		}

		case OP_CMPA: {
			BOOLS(v, o[0]);
			BOOLS(w, o[1]);
			BOOLS(m, o[2]);
			NEED(4);
			// The stack holds [count, ia, ib, im]. Positions where the mask bit is 0 are skipped,
			// so a zero count or an all-zero mask gives 1.
			int32_t count = st[r.sp - 4], ia = st[r.sp - 3], ib = st[r.sp - 2], im = st[r.sp - 1];
			RANGE(v, ia, count);
			RANGE(w, ib, count);
			RANGE(m, im, count);
			CHARGE(count);
			if (print_cmp)
				fprintf(stderr, "CMPA_1 a = %02x b = %02x mask = %02x\n",
					first_byte(v->bits, (uint64_t)ia, (uint64_t)count),
					first_byte(w->bits, (uint64_t)ib, (uint64_t)count),
					first_byte(m->bits, (uint64_t)im, (uint64_t)count));
			int match = 1;
			for (int32_t i = 0; i < count; i++) {
				if (!get_bit(m->bits, (uint64_t)im + i))
					continue;
				int a = get_bit(v->bits, (uint64_t)ia + i), b = get_bit(w->bits, (uint64_t)ib + i);
				match &= a == b;
				if (print_cmp)
					fprintf(stderr, "CMPA_2 a = %02x b = %02x mask = %02x\n", a, b, match);
				if (print_compare_data)
					compare_data_bit(b);
			}
			// The four operands are replaced by the result.
			r.sp -= 3;
			TOP = match;
			break;
		}
		default:
			FAIL(JBIC_ILLEGAL_OPCODE);
		}
	}
fail:
	// code_off plus the instruction offset gives the file offset.
	r.error_address = (long)r.code_off + r.insn;
	return status;
#undef FAIL
#undef NEED
#undef PUSH
#undef TOP
#undef SECOND
#undef SYM
#undef SCALAR
#undef ARRAY
#undef BOOLS
#undef WRITABLE
#undef RANGE
#undef CHARGE
#undef ARITH
#undef BINARY
}

// Format 2: the action's procedures in chain order, each unless it is
// optional and not forced on, or forced off by the init list.
int run_action(Run &r, const char *action, char **init_list)
{
	const File &f = r.f;
	uint32_t n_act, n_proc;
	uint64_t acts, procs;
	r.error_address = JBF_ACT_OFF;
	if (!jbi::word(f, JBF_ACT_COUNT, &n_act) || !jbi::word(f, JBF_PROC_COUNT, &n_proc) ||
	    !jbi::table(f, JBF_ACT_OFF, n_act, JBF_ACT_SIZE, &acts) ||
	    !jbi::table(f, JBF_PROC_OFF, n_proc, JBF_PROC_SIZE, &procs))
		return JBIC_IO_ERROR;
	const unsigned char *a = nullptr;
	// Names match ignoring case. A null action matches nothing and gives JBIC_ACTION_NOT_FOUND.
	for (uint32_t i = 0; action && i < n_act; i++) {
		const unsigned char *e = f.p + acts + (uint64_t)i * JBF_ACT_SIZE;
		const char *name = jbi::string(f, jbi::be32(e));
		if (!name) {
			r.error_address = (long)(e - f.p);
			return JBIC_IO_ERROR;
		}
		if (jbi_stricmp(name, action) == 0) {
			a = e;
			break;
		}
	}
	if (!a) {
		r.error_address = 0;
		return JBIC_ACTION_NOT_FOUND;
	}
	uint32_t first = jbi::be32(a + 8), count = jbi::be32(a + 12);
	r.error_address = (long)(a - f.p);
	if (first > n_proc || count > n_proc - first)
		return JBIC_IO_ERROR;
	// Stops as soon as a procedure executes EXIT.
	for (uint32_t i = 0; i < count && !r.exited; i++) {
		const unsigned char *p = f.p + procs + (uint64_t)(first + i) * JBF_PROC_SIZE;
		const char *name = jbi::string(f, jbi::be32(p));
		uint32_t attr = jbi::be32(p + 8);
		if (!name || attr > 3) {
			r.error_address = (long)(p - f.p);
			return JBIC_IO_ERROR;
		}
		// Attribute 0 always runs. For any other attribute a "NAME=value" init entry decides.
		// Without one, an optional procedure (bit 0) is skipped, while one that is only
		// recommended (attribute 2) runs.
		bool run = !(attr & JBF_PROC_OPTIONAL);
		long value;
		if (attr != 0 && init_value(init_list, name, &value))
			run = value != 0;
		if (!run)
			continue;
		// The second procedure word is the entry point as an offset into the code.
		if (int rc = run_code(r, jbi::be32(p + 4), true))
			return rc;
	}
	return JBIC_SUCCESS;
}

} // namespace

// Sets the globals and starts JTAG, then opens the file, locates the code and builds the symbols.
// Format 1 runs from code offset 0; format 2 runs the named action. Cleanup runs whatever the
// outcome. format_version is set once the file opens, exit_code is 0 when no EXIT ran, and
// error_address is written only on failure.
int jbi_execute(const unsigned char *program, long program_size, unsigned char *workspace, long workspace_size,
		const char *action, char **init_list, int reset_jtag, long *error_address, int *exit_code,
		int *format_version)
{
	Run r;
	r.budget = jbi_step_limit;
	jbi_program = program;
	jbi_workspace = workspace;
	jbi_workspace_size = workspace ? workspace_size : 0;
	if (error_address)
		*error_address = 0;

	int status = jbi_init_jtag();
	if (status == JBIC_SUCCESS && !jbi::open_file(program, program_size, &r.f))
		status = JBIC_IO_ERROR;
	if (status == JBIC_SUCCESS && format_version)
		*format_version = r.f.version;
	if (status == JBIC_SUCCESS) {
		int ver = r.f.version;
		r.error_address = JBF_CODE_OFF(ver);
		if (!jbi::word(r.f, JBF_CODE_OFF(ver), &r.code_off) ||
		    !jbi::word(r.f, JBF_CODE_LEN(ver), &r.code_len) || !jbi::span(r.f, r.code_off, r.code_len))
			status = JBIC_IO_ERROR;
		// If the code offset is past the file, r.code falls back to the program start, so no
		// pointer is formed beyond the buffer; the status already records the failure.
		r.code = program + (r.code_off <= r.f.size ? r.code_off : 0);
	}
	if (status == JBIC_SUCCESS)
		status = setup_symbols(r, init_list);
	if (status == JBIC_SUCCESS)
		status = r.f.version == 1 ? run_code(r, 0, false) : run_action(r, action, init_list);

	if (status == JBIC_SUCCESS && exit_code)
		*exit_code = r.exited ? r.exit_code : 0;
	if (status != JBIC_SUCCESS && error_address)
		*error_address = r.error_address;
	free_vars(r);
	jbi_free_jtag_padding_buffers(reset_jtag);
	jbi_workspace = nullptr;
	jbi_workspace_size = 0;
	jbi_program = nullptr;
	return status;
}
