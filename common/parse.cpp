#include "common/parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// strtoull takes blanks, a sign (and negates!) and an empty number; the
// first character decides before it is asked.
static bool starts_digit(const char *s, int base)
{
	unsigned char c = (unsigned char)*s;
	return base == 16 ? isxdigit(c) : isdigit(c);
}

int parse_ull(const char *s, int base, unsigned long long max, unsigned long long *out)
{
	if (!s || !starts_digit(s, base))
		return -1;
	char *end;
	errno = 0;
	unsigned long long v = strtoull(s, &end, base);
	if (errno || *end || v > max)
		return -1;
	*out = v;
	return 0;
}

int parse_ll(const char *s, int base, long long min, long long max, long long *out)
{
	if (!s)
		return -1;
	const char *digits = *s == '-' || *s == '+' ? s + 1 : s;
	if (!starts_digit(digits, base))
		return -1;
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, base);
	if (errno || *end || v < min || v > max)
		return -1;
	*out = v;
	return 0;
}
