// Register fields as the maps write them: masks, read, placed and indexed.
#include <gtest/gtest.h>

#include "common/regs/field.h"

namespace {

TEST(RegField, GetPrepAndBit)
{
	const struct {
		uint64_t mask, reg, got;
	} gets[] = {
		{0x0f00, 0xabcd, 0xb},
		{0xff000000, 0xdeadbeef, 0xde},
		{3ull << 48, 2ull << 48 | 0xffff, 2}, // a field of the upper half
		{0x8000, 0x7fff, 0},
	};
	for (auto &c : gets)
		EXPECT_EQ(c.got, field_get(c.mask, c.reg)) << std::hex << c.mask;

	const struct {
		uint64_t mask, val, put;
	} preps[] = {
		{0x0f00, 0x1b, 0x0b00}, // bits beyond the field dropped
		{0x000f, 0x13, 0x0003},
		{0xffull << 56, 0x1ff, 0xffull << 56},
	};
	for (auto &c : preps)
		EXPECT_EQ(c.put, field_prep(c.mask, c.val)) << std::hex << c.mask;

	const struct {
		uint64_t mask;
		unsigned n;
		uint64_t bit;
	} bits[] = {
		{0x0f00, 0, 0x0100},
		{0x0f00, 3, 0x0800},
		{0x0f00, 4, 0}, // past the field
		{0x0fffull << 16, 11, 1ull << 27},
	};
	for (auto &c : bits)
		EXPECT_EQ(c.bit, field_bit(c.mask, c.n)) << std::hex << c.mask << " " << c.n;

	// The mask's own width: what a 16-bit register cannot hold is gone.
	EXPECT_EQ(0xf000, field_prep<uint16_t>(0xf000, 0x1f));
}

} // namespace
