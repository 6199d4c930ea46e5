#include "hub_04/sensors/hexdump.h"

void hexdump_row(FILE *out, uint32_t offset, const uint8_t row[16])
{
	fprintf(out, "%.8x ", offset);
	for (int i = 0; i < 16; i++)
		fprintf(out, "%s %.2x", i == 8 ? " " : "", row[i]);
	fputs("  |", out);
	// Printable in the C locale only, whatever the user's locale says.
	for (int i = 0; i < 16; i++)
		fputc(row[i] >= 0x20 && row[i] < 0x7f ? row[i] : '.', out);
	fputs("|\n", out);
}
