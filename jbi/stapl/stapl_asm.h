// The byte-code assembler: a readable listing in, a byte-code file with
// its notes, symbols, actions, compressed arrays and CRC out. A build tool
// and test aid (jbcasm); docs/stapl.md describes the listing language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stapl_asm_error {
	int line = 0; // 1-based line of the first error; 0 for the file as a whole
	std::string message;
};

// True with the file in 'out'; false with the first error in 'err'.
bool stapl_assemble(const std::string &listing, std::vector<uint8_t> *out, stapl_asm_error *err);

// The compressed stream of 'n' bytes, as jbi_uncompress reads it for a
// file of format 'version' (1 or 2).
std::vector<uint8_t> stapl_compress(const uint8_t *data, size_t n, int version);

// Recomputes the CRC of a byte-code file after a change (tests). False
// when the header holds no CRC offset inside the file.
bool stapl_fix_crc(std::vector<uint8_t> &file);
