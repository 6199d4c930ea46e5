// The compressor for the assembler: greedy LZ77 with hash chains, in the
// bit stream that jbi_uncompress reads.
#include <cstring>

#include "jbi/stapl/stapl_asm.h"

namespace {

struct BitWriter {
	std::vector<uint8_t> out;
	unsigned nbits = 0;
	void put(uint32_t v, int n)
	{
		for (int i = 0; i < n; i++, nbits++) {
			if (nbits % 8 == 0)
				out.push_back(0);
			if ((v >> i) & 1)
				out.back() |= (uint8_t)(1u << (nbits % 8));
		}
	}
};

int bits_for(uint32_t n)
{
	int b = 1;
	while (n >> b)
		b++;
	return b;
}

} // namespace

std::vector<uint8_t> stapl_compress(const uint8_t *data, size_t n, int version)
{
	// Version 2 lets a match reach back at most 8191 bytes; any other version allows 8192.
	const size_t window = version == 2 ? 8191 : 8192;
	constexpr size_t kMinMatch = 3, kMaxMatch = 255, kChain = 64, kHash = 1 << 15;
	BitWriter w;
	// The stream opens with the uncompressed length as a 32-bit field.
	w.put((uint32_t)n, 32);
	std::vector<int64_t> head(kHash, -1), prev(n, -1);
	auto hash = [&](size_t i) { return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHash - 1); };
	auto insert = [&](size_t i) {
		if (i + 2 < n) {
			size_t h = hash(i);
			prev[i] = head[h];
			head[h] = (int64_t)i;
		}
	};
	size_t i = 0;
	while (i < n) {
		// The distance field is bits_for(reach) wide, so early positions spend fewer bits: at i =
		// 4, reach is 4 and the field takes 3 bits.
		size_t reach = i < window ? i : window;
		size_t best = 0, best_dist = 0;
		if (i + 2 < n) {
			size_t chain = 0;
			// The chain runs newest first, so distances only grow; the walk stops past reach or
			// after kChain candidates.
			for (int64_t c = head[hash(i)]; c >= 0 && chain < kChain; c = prev[c], chain++) {
				size_t dist = i - (size_t)c;
				if (dist > reach)
					break;
				size_t len = 0;
				while (len < kMaxMatch && i + len < n && data[c + len] == data[i + len])
					len++;
				if (len > best) {
					best = len;
					best_dist = dist;
				}
			}
		}
		// Match token: flag 1, distance, then length in 8 bits, which kMaxMatch of 255 fits.
		if (best >= kMinMatch) {
			w.put(1, 1);
			w.put((uint32_t)best_dist, bits_for((uint32_t)reach));
			w.put((uint32_t)best, 8);
			for (size_t k = 0; k < best; k++)
				insert(i + k);
			i += best;
		} else {
			w.put(0, 1);
			// Literal token: flag 0, then up to three raw bytes, fewer only at the end of data.
			for (int k = 0; k < 3 && i < n; k++, i++) {
				w.put(data[i], 8);
				insert(i);
			}
		}
	}
	return w.out;
}
