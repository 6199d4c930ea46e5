// One 16-byte row of the hub's hex dumps:
// "OFFSET   b0 .. b7  b8 .. b15  |chars|".
#pragma once

#include <cstdint>
#include <cstdio>

void hexdump_row(FILE *out, uint32_t offset, const uint8_t row[16]);
