// The decompressor for the initial values of compressed arrays: an
// LZ77-style bit stream, read LSB first (docs/stapl.md, "Compressed data").
#include "jbi/stapl/jbi_stapl.h"

long jbi_in_index, jbi_in_length;
int jbi_bits_avail;

namespace {

const unsigned char *in_data;
unsigned in_byte; // the rest of the current byte, next bit lowest

// 'n' bits (at most 32), the first read lowest; false past the input.
bool read_bits(int n, uint32_t *value)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++) {
		if (jbi_bits_avail == 0) {
			if (jbi_in_index >= jbi_in_length)
				return false;
			in_byte = in_data[jbi_in_index++];
			jbi_bits_avail = 8;
		}
		v |= (uint32_t)(in_byte & 1) << i;
		in_byte >>= 1;
		jbi_bits_avail--;
	}
	*value = v;
	return true;
}

// Bits needed to write n; 0 takes one.
int bits_for(uint32_t n)
{
	int b = 1;
	while (n >> b)
		b++;
	return b;
}

} // namespace

long jbi_uncompress(const unsigned char *in, long in_length, unsigned char *out, long out_capacity, int version)
{
	in_data = in;
	jbi_in_index = 0;
	jbi_in_length = in ? in_length : 0;
	jbi_bits_avail = 0;
	uint32_t length, bit, v;
	if (!read_bits(32, &length) || out_capacity < 0 || (uint64_t)length > (uint64_t)out_capacity)
		return 0;
	const uint32_t window = version == 2 ? 8191 : 8192;
	uint32_t produced = 0;
	while (produced < length) {
		if (!read_bits(1, &bit))
			return 0;
		if (!bit) {
			for (int k = 0; k < 3 && produced < length; k++) {
				if (!read_bits(8, &v))
					return 0;
				out[produced++] = (unsigned char)v;
			}
			continue;
		}
		uint32_t reach = produced < window ? produced : window;
		uint32_t offset, repeat;
		if (!read_bits(bits_for(reach), &offset) || !read_bits(8, &repeat))
			return 0;
		// A reference reaches back 1 to 'reach' bytes; anything else is
		// not a stream this format can hold.
		if (offset == 0 || offset > reach)
			return 0;
		for (uint32_t k = 0; k < repeat && produced < length; k++, produced++)
			out[produced] = out[produced - offset];
	}
	return (long)length;
}
