// The decompressor on hand-made streams, and the assembler's compressor
// against it.
#include <random>

#include "tests/jbi/stapl/stapl_testutil.h"

namespace {

// Writes a stream as the format reads it: LSB first, values lowest bit first.
struct Stream {
	std::vector<uint8_t> bytes;
	unsigned n = 0;
	Stream &bits(uint32_t v, int count)
	{
		for (int i = 0; i < count; i++, n++) {
			if (n % 8 == 0)
				bytes.push_back(0);
			if ((v >> i) & 1)
				bytes.back() |= (uint8_t)(1u << (n % 8));
		}
		return *this;
	}
	Stream &length(uint32_t len) { return bits(len, 32); }
	Stream &literals(const std::string &s)
	{
		bits(0, 1);
		for (char c : s)
			bits((uint8_t)c, 8);
		return *this;
	}
	Stream &ref(uint32_t offset, int offset_bits, uint32_t repeat)
	{
		return bits(1, 1).bits(offset, offset_bits).bits(repeat, 8);
	}
};

std::string run(const Stream &s, long capacity, int version, long *len)
{
	std::vector<uint8_t> out(capacity > 0 ? capacity : 1, 0xEE);
	*len = jbi_uncompress(s.bytes.data(), (long)s.bytes.size(), out.data(), capacity, version);
	return std::string(out.begin(), out.begin() + (*len > 0 ? *len : 0));
}

TEST(StaplUncompress, LiteralsComeInThreesAndStopAtTheLength)
{
	Stream s;
	s.length(5).literals("abc").literals("de");
	long len;
	EXPECT_EQ("abcde", run(s, 5, 2, &len));
	EXPECT_EQ(5, len);
	EXPECT_EQ((long)s.bytes.size(), jbi_in_index);
}

TEST(StaplUncompress, BackReferenceOverlapsItsOwnOutput)
{
	// After "abc" the reach is 3, written in 2 bits: offset 3, repeat 6.
	Stream s;
	s.length(9).literals("abc").ref(3, 2, 6);
	long len;
	EXPECT_EQ("abcabcabc", run(s, 16, 2, &len));
	// Offset 1 repeats the last byte.
	Stream t;
	t.length(4).bits(0, 1).bits('z', 8).bits('y', 8).bits('x', 8).ref(1, 2, 1);
	EXPECT_EQ("zyxx", run(t, 4, 1, &len));
}

TEST(StaplUncompress, ZeroTakesOneBit)
{
	// A reference before anything was produced has a 1-bit offset, and no
	// offset can reach back: malformed.
	Stream s;
	s.length(3).ref(1, 1, 3);
	long len;
	run(s, 8, 2, &len);
	EXPECT_EQ(0, len);
	Stream z;
	z.length(0);
	std::vector<uint8_t> out(1);
	EXPECT_EQ(0, jbi_uncompress(z.bytes.data(), (long)z.bytes.size(), out.data(), 0, 2));
}

TEST(StaplUncompress, StatedLengthBeyondTheSpaceGivenIsZero)
{
	Stream s;
	s.length(6).literals("abc").literals("def");
	long len;
	EXPECT_EQ("abcdef", run(s, 6, 2, &len));
	run(s, 5, 2, &len);
	EXPECT_EQ(0, len);
	Stream huge;
	huge.length(0xFFFFFFFF).literals("abc");
	run(huge, 1 << 20, 2, &len);
	EXPECT_EQ(0, len);
}

TEST(StaplUncompress, TruncatedStreamsAndBadOffsets)
{
	Stream s;
	s.length(6).literals("abc").literals("def");
	std::vector<uint8_t> out(6);
	for (size_t cut = 0; cut < s.bytes.size(); cut++)
		EXPECT_EQ(0, jbi_uncompress(s.bytes.data(), (long)cut, out.data(), 6, 2)) << cut;
	EXPECT_EQ(0, jbi_uncompress(nullptr, 0, out.data(), 6, 2));
	// An offset past what was produced (3 bytes, 2-bit offset 3 is fine, 0 is not).
	Stream z;
	z.length(6).literals("abc").ref(0, 2, 3);
	long len;
	run(z, 6, 2, &len);
	EXPECT_EQ(0, len);
	// Six bytes produced: 3-bit offsets; 7 reaches before the start.
	Stream far;
	far.length(8).literals("abc").literals("def").ref(7, 3, 2);
	run(far, 8, 2, &len);
	EXPECT_EQ(0, len);
}

// Format 2 reaches back at most 8191 bytes, in 13-bit offsets; format 1
// 8192, in 14 bits once 8192 bytes are out.
TEST(StaplUncompress, WindowOfEachFormat)
{
	std::string text;
	for (int i = 0; i < 8193; i++) // whole literal items: 2731 of 3
		text += (char)('a' + (i * 7 + i / 26) % 26);
	auto stream = [&](uint32_t offset, int bits) {
		Stream s;
		s.length(8193 + 4);
		for (size_t i = 0; i < text.size(); i += 3)
			s.literals(text.substr(i, 3));
		s.ref(offset, bits, 4);
		return s;
	};
	long len;
	std::string got = run(stream(8191, 13), 8197, 2, &len);
	ASSERT_EQ(8197, len);
	EXPECT_EQ(text.substr(2, 4), got.substr(8193));
	got = run(stream(8192, 14), 8197, 1, &len);
	ASSERT_EQ(8197, len);
	EXPECT_EQ(text.substr(1, 4), got.substr(8193));
	// Beyond each window.
	run(stream(8192, 13), 8197, 2, &len);
	EXPECT_EQ(0, len);
	run(stream(8193, 14), 8197, 1, &len);
	EXPECT_EQ(0, len);
	// A format-1 reference read as format 2 loses its top bit and the rest
	// of the stream with it.
	run(stream(8192, 14), 8197, 2, &len);
	EXPECT_EQ(0, len);
}

TEST(StaplCompress, RoundTripsInBothFormats)
{
	std::mt19937 rng(7);
	std::vector<std::vector<uint8_t>> inputs = {{}, {1}, {1, 2}, std::vector<uint8_t>(70000, 0xAA)};
	std::vector<uint8_t> mixed;
	for (int i = 0; i < 50000; i++)
		mixed.push_back(i % 1000 < 500 ? (uint8_t)(rng() & 3) : (uint8_t)rng());
	inputs.push_back(mixed);
	for (int version : {1, 2}) {
		for (auto &in : inputs) {
			auto c = stapl_compress(in.data(), in.size(), version);
			std::vector<uint8_t> out(in.size() + 1, 0x5A);
			long n = jbi_uncompress(c.data(), (long)c.size(), out.data(), (long)in.size(), version);
			ASSERT_EQ((long)in.size(), n) << version;
			out.resize(in.size());
			EXPECT_EQ(in, out);
		}
	}
	auto c = stapl_compress(inputs[3].data(), inputs[3].size(), 2);
	EXPECT_LT(c.size(), inputs[3].size() / 20); // repetitive data shrinks
}

} // namespace
