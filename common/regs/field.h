// Register fields are masks, read and placed the way the kernel's
// FIELD_GET and FIELD_PREP do it, so a field is written down once.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The field 'mask' of 'reg', shifted down. 'mask' is never 0.
template <typename M> constexpr M field_get(M mask, uint64_t reg) { return (M)((reg & mask) >> __builtin_ctzll(mask)); }

// 'val' shifted into the field 'mask'; bits beyond the field are dropped.
template <typename M> constexpr M field_prep(M mask, uint64_t val)
{
	return (M)((val << __builtin_ctzll(mask)) & mask);
}

// Bit n of a field that holds one bit per port, link or domain; 0 past the
// field's end.
template <typename M> constexpr M field_bit(M mask, unsigned n)
{
	return (M)((1ull << (__builtin_ctzll(mask) + n)) & mask);
}

// For the maps' own compile-time checks.
template <size_t N> constexpr bool regs_distinct(const uint32_t (&addrs)[N])
{
	for (size_t a = 0; a < N; a++)
		for (size_t b = a + 1; b < N; b++)
			if (addrs[a] == addrs[b])
				return false;
	return true;
}
