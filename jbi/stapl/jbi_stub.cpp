// The callbacks the interpreter makes, the string routines and the texts
// of status and exit codes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jbi/stapl/jbi_stapl.h"

namespace {

// Indexed by jbi_status code; the 25 entries cover codes 0..24, and jbi_status_text returns null
// for anything outside them.
const char *const status_texts[] = {
	"success",
	"out of memory",
	"file access error",
	"syntax error",
	"unexpected end of file",
	"undefined symbol",
	"redefined symbol",
	"integer overflow",
	"divide by zero",
	"CRC mismatch",
	"internal error",
	"bounds error",
	"type mismatch",
	"assignment to constant",
	"NEXT unexpected",
	"POP unexpected",
	"RETURN unexpected",
	"illegal symbol name",
	"vector signal name not found",
	"execution cancelled",
	"stack overflow",
	"illegal instruction code",
	"phase error",
	"scope error",
	"action not found",
};

// Texts for the exit codes of format 1 files, indexed directly by the code.
const char *const exit_texts_1[] = {
	"Success",
	"Illegal initialization values",
	"Unrecognized device",
	"Device revision is not supported",
	"Device programming failure",
	"Device is not blank",
	"Device verify failure",
	"SRAM configuration failure",
};

// Texts for the exit codes of format 2 files; the same code means something different here than in
// exit_texts_1, so the caller must pass the file's format.
const char *const exit_texts_2[] = {
	"Success",
	"Checking chain failure",
	"Reading IDCODE failure",
	"Reading USERCODE failure",
	"Reading UESCODE failure",
	"Entering ISP failure",
	"Unrecognized device",
	"Device revision is not supported",
	"Erase failure",
	"Device is not blank",
	"Device programming failure",
	"Device verify failure",
	"Read failure",
	"Calculating checksum failure",
	"Setting security bit failure",
	"Querying security bit failure",
	"Exiting ISP failure",
	"Performing system test failure",
};

// Bits [lo, hi) as upper-case hexadecimal, most significant digit first,
// bit lo the lowest bit of the last digit.
void print_hex(const unsigned char *data, long lo, long hi)
{
	static const char digits[] = "0123456789ABCDEF";
	// The digit count rounds up: for lo 0 and hi 10, (10 + 3) / 4 = 3 digits, printed for d = 2,
	// 1, 0. The top digit holds only bits 8 and 9, and the i < hi test leaves its two upper bits
	// zero.
	for (long d = (hi - lo + 3) / 4 - 1; d >= 0; d--) {
		unsigned nibble = 0;
		for (long k = 0; k < 4; k++) {
			// Bits are numbered least significant first within each byte: bit i is bit i & 7 of
			// byte i >> 3.
			long i = lo + 4 * d + k;
			if (i < hi)
				nibble |= (unsigned)((data[i >> 3] >> (i & 7)) & 1) << k;
		}
		putchar(digits[nibble]);
	}
}

} // namespace

const char *jbi_status_text(int status)
{
	// The bound comes from the table's own size, so adding a text extends the accepted range with
	// no other change.
	return status >= 0 && status < (int)(sizeof(status_texts) / sizeof(*status_texts)) ? status_texts[status]
											   : nullptr;
}

const char *jbi_exit_text(int format_version, int exit_code)
{
	// Any version other than 1 or 2 falls through to the unknown text, whatever the code.
	if (format_version == 2 && exit_code >= 0 && exit_code < (int)(sizeof(exit_texts_2) / sizeof(*exit_texts_2)))
		return exit_texts_2[exit_code];
	if (format_version == 1 && exit_code >= 0 && exit_code < (int)(sizeof(exit_texts_1) / sizeof(*exit_texts_1)))
		return exit_texts_1[exit_code];
	return "Unknown exit code";
}

void jbi_message(const char *text)
{
	printf("%s\n", text);
	// Flushed on each call so the text appears at once even when stdout is fully buffered.
	fflush(stdout);
}

void jbi_export_integer(const char *key, long value)
{
	// Exports are printed only when the process-wide verbose switch is set; otherwise they are
	// silently dropped.
	if (!verbose)
		return;
	printf("Export: key = \"%s\", value = %d\n", key, (int)value);
	fflush(stdout);
}

void jbi_export_boolean_array(const char *key, const unsigned char *data, long count)
{
	if (!verbose)
		return;
	constexpr long kLine = 288; // bits of one line: 72 digits
	if (count <= kLine) {
		printf("Export: key = \"%s\", %d bits, value = HEX ", key, (int)count);
		print_hex(data, 0, count);
		putchar('\n');
	} else {
		printf("Export: key = \"%s\", %d bits, value = HEX\n", key, (int)count);
		// The first line holds the highest 288 bits, the last the lowest rest.
		long rest = count % kLine ? count % kLine : kLine;
		for (long hi = count; hi > 0;) {
			long lo = hi > rest ? hi - kLine : 0;
			print_hex(data, lo, hi);
			putchar('\n');
			hi = lo;
		}
	}
	fflush(stdout);
}

// A zero size is raised to one byte, so a zero-size request is not answered with the null that
// malloc(0) may return.
void *jbi_malloc(unsigned long size) { return malloc(size ? size : 1); }

void jbi_free(void *ptr) { free(ptr); }

int jbi_strlen(const char *s) { return (int)strlen(s); }

long jbi_atol(const char *s)
{
	// Reads only leading decimal digits, with no sign or spaces: "12x" gives 12, and "" or "-5"
	// gives 0.
	unsigned long v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (unsigned long)(*s - '0');
	return (long)v;
}

void jbi_ltoa(char *buffer, long number)
{
	char digits[24];
	int n = 0;
	// The magnitude is taken in unsigned arithmetic, so the most negative long negates without
	// signed overflow.
	unsigned long u = number < 0 ? 0ul - (unsigned long)number : (unsigned long)number;
	// A do-while, so that 0 still produces the digit "0". Digits are collected least significant
	// first and reversed when copied out.
	do {
		digits[n++] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (number < 0)
		*buffer++ = '-';
	while (n)
		*buffer++ = digits[--n];
	*buffer = '\0';
}

char jbi_toupper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

int jbi_stricmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		// Folds ASCII letters only. The result is the difference of the first unequal folded
		// bytes, or 0 when both strings end together; "abc" against "ABD" gives 'C' - 'D' = -1.
		unsigned char x = (unsigned char)jbi_toupper(*a), y = (unsigned char)jbi_toupper(*b);
		if (x != y || !x)
			return x - y;
	}
}

// Copies at most n - 1 characters and always terminates when n > 0; with n <= 0 dest is left
// untouched.
void jbi_strncpy(char *dest, const char *src, int n)
{
	if (n <= 0)
		return;
	int i = 0;
	for (; i < n - 1 && src[i]; i++)
		dest[i] = src[i];
	dest[i] = '\0';
}

// Host byte order via memcpy, with no alignment needed. This differs from the big-endian put32
// that the assembler uses for file fields.
void jbi_make_dword(unsigned char *buf, uint32_t value) { memcpy(buf, &value, 4); }

uint32_t jbi_get_dword(const unsigned char *buf)
{
	uint32_t v;
	memcpy(&v, buf, 4);
	return v;
}
