// Strict numbers from command lines, files and messages: the whole text is
// one number, in range. No blanks, no trailing characters; a sign only
// where negatives are allowed. The words of a refusal are the caller's.
#pragma once

#include <stdint.h>

// Base 10, 16 (an optional "0x") or 0 (C's prefixes). 0 on success, -1 with
// *out untouched otherwise.
int parse_ull(const char *s, int base, unsigned long long max, unsigned long long *out);
int parse_ll(const char *s, int base, long long min, long long max, long long *out);

template <typename T> int parse_uint(const char *s, int base, unsigned long long max, T *out)
{
	unsigned long long v;
	if (parse_ull(s, base, max, &v))
		return -1;
	*out = (T)v;
	return 0;
}

template <typename T> int parse_int(const char *s, int base, long long min, long long max, T *out)
{
	long long v;
	if (parse_ll(s, base, min, max, &v))
		return -1;
	*out = (T)v;
	return 0;
}
