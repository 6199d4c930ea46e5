// Registers decoded as words: a table gives each bit the word it prints,
// and one loop builds the words of a value, in table order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct bit_word {
	uint32_t mask;
	const char *set;	     // when a bit of 'mask' is set; null: nothing
	const char *clear = nullptr; // when none is
};

template <size_t N> std::string bit_words(const bit_word (&tbl)[N], uint32_t value)
{
	std::string s;
	for (const bit_word &w : tbl)
		if (const char *t = value & w.mask ? w.set : w.clear)
			s += t;
	return s;
}

// For a table's compile-time check: no bit has two entries.
template <size_t N> constexpr bool bit_words_distinct(const bit_word (&tbl)[N])
{
	uint32_t seen = 0;
	for (const bit_word &w : tbl) {
		if (!w.mask || (seen & w.mask))
			return false;
		seen |= w.mask;
	}
	return true;
}
