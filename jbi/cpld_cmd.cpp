/*
 * Drives the CPLD's JTAG port through a table of step functions held in the file-wide pointer
 * steps, which cpld_cmd_set_steps can replace. Each public routine takes the port with init, sets
 * the stop states and moves to IDLE in setup, then issues instructions through ir_cmd and shifts
 * data. It then leaves flash access and loads BYPASS in finish before handing the port back. Step
 * codes are ORed, so cleanup steps still run after a failure. The checksum-block routines build a
 * header with marker, CRC-16 and length on top of read_device, write_device and erase_device.
 */
#include "jbi/cpld_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jbi/jbi_jtag.h"

// Above 1 each routine names itself and its arguments on stderr; above 2 it also traces each word
// or buffer.
int JBI_PROG_DBG = 0;

// Indexed by pad number, so entry i has index i; get_iomap hands out pointers into this table.
const struct cpld_io_pin maxv_mbga68_io_map[MAXV_MBGA68_PADS + 1] = {
	{0, "I/O pin G2"},  {1, "I/O pin F3"},	{2, "I/O pin F2"},  {3, "unused pad"},	{4, "unused pad"},
	{5, "unused pad"},  {6, "unused pad"},	{7, "I/O pin E1"},  {8, "I/O pin E2"},	{9, "I/O pin D2"},
	{10, "I/O pin D1"}, {11, "I/O pin C2"}, {12, "I/O pin C1"}, {13, "I/O pin B1"}, {14, "I/O pin A1"},
	{15, "unused pad"}, {16, "unused pad"}, {17, "I/O pin A2"}, {18, "I/O pin B2"}, {19, "I/O pin A3"},
	{20, "I/O pin B3"}, {21, "I/O pin A4"}, {22, "I/O pin B4"}, {23, "I/O pin A5"}, {24, "I/O pin B5"},
	{25, "unused pad"}, {26, "I/O pin B6"}, {27, "unused pad"}, {28, "I/O pin B7"}, {29, "I/O pin A6"},
	{30, "I/O pin A7"}, {31, "I/O pin B8"}, {32, "I/O pin A8"}, {33, "unused pad"}, {34, "unused pad"},
	{35, "unused pad"}, {36, "unused pad"}, {37, "unused pad"}, {38, "unused pad"}, {39, "unused pad"},
	{40, "I/O pin A9"}, {41, "I/O pin B9"}, {42, "I/O pin C8"}, {43, "I/O pin D8"}, {44, "I/O pin C9"},
	{45, "I/O pin D9"}, {46, "unused pad"}, {47, "unused pad"}, {48, "I/O pin E8"}, {49, "I/O pin E9"},
	{50, "unused pad"}, {51, "unused pad"}, {52, "I/O pin F9"}, {53, "unused pad"}, {54, "I/O pin F8"},
	{55, "I/O pin G8"}, {56, "I/O pin G9"}, {57, "I/O pin H9"}, {58, "unused pad"}, {59, "I/O pin J9"},
	{60, "I/O pin J8"}, {61, "I/O pin H8"}, {62, "I/O pin J7"}, {63, "I/O pin H7"}, {64, "I/O pin J6"},
	{65, "I/O pin H6"}, {66, "I/O pin G6"}, {67, "unused pad"}, {68, "unused pad"}, {69, "unused pad"},
	{70, "unused pad"}, {71, "unused pad"}, {72, "unused pad"}, {73, "unused pad"}, {74, "I/O pin H5"},
	{75, "I/O pin J4"}, {76, "I/O pin H4"}, {77, "I/O pin J3"}, {78, "I/O pin H3"}, {79, "I/O pin J2"},
	{0, nullptr},
};

// The initialiser order must match the field order of cpld_jtag_steps, from init to release.
const struct cpld_jtag_steps cpld_jtag_real = {
	jbi_init_jtag, jbi_set_drstop_state, jbi_set_irstop_state, jbi_goto_jtag_state,	     jbi_do_irscan,
	jbi_do_drscan, jbi_swap_dr,	     jbi_do_wait_cycles,   jbi_do_wait_microseconds, release_jtag_hardware,
};

// One pointer used by every routine here, so a replacement applies to all calls that follow it.
static const struct cpld_jtag_steps *steps = &cpld_jtag_real;

void cpld_cmd_set_steps(const struct cpld_jtag_steps *s) { steps = s ? s : &cpld_jtag_real; }

namespace {

// The largest block read: header, 4096 bytes and the word read beyond.
constexpr int kBlockReadWords = (FLASH_BLOCK_MAX + 3) / 4 + 3;

// Reverses the bit order: 0x00000001 becomes 0x80000000, 0x0000000F becomes 0xF0000000.
uint32_t reverse32(uint32_t v)
{
	uint32_t r = 0;
	for (int i = 0; i < 32; i++, v >>= 1)
		r = (r << 1) | (v & 1);
	return r;
}

void put_le32(unsigned char *b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[i] = (unsigned char)(v >> (8 * i));
}

// Byte 0 is least significant; b[3] is widened before the 24-bit shift so a byte of 0x80 or more
// cannot reach an int's sign bit.
uint32_t get_le32(const unsigned char *b) { return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }

// Stop states and the first move, after steps->init().
int setup()
{
	// Data scans end in IDLE and instruction scans in IRPAUSE, where ir_cmd's first wait takes
	// place.
	int rc = steps->set_drstop(JTAG_IDLE);
	rc |= steps->set_irstop(JTAG_IRPAUSE);
	return rc | steps->goto_state(JTAG_IDLE);
}

int finish(bool release)
{
	// BYPASS is loaded before the port is left, so no flash or sample instruction stays selected.
	int rc = ir_cmd(CPLD_IR_BYPASS);
	rc |= steps->goto_state(JTAG_IDLE);
	if (release)
		steps->release();
	return rc;
}

// The 23-bit address register takes the address most significant bit first.
int shift_address(uint16_t address)
{
	int rc = ir_cmd(CPLD_IR_ADDRESS);
	if (rc)
		return rc;
	// Stream bit i carries address bit 22-i, packed least significant bit first into bytes; bits
	// above 15 do not exist, so the first 7 stream bits are 0. Address 0x0200 (bit 9) sets stream
	// bit 13, that is bits[1] bit 5.
	unsigned char bits[3] = {0, 0, 0};
	for (int i = 0; i < 23; i++)
		if (22 - i < 16 && ((address >> (22 - i)) & 1))
			bits[i / 8] |= (unsigned char)(1u << (i % 8));
	return steps->drscan(23, bits, 0);
}

int enter_at(uint16_t address, uint8_t ufm)
{
	int rc = ir_cmd(ufm ? CPLD_IR_UFM_ENTER : CPLD_IR_ISC_ENABLE);
	return rc ? rc : shift_address(address);
}

int leave(uint8_t ufm) { return ir_cmd(ufm ? CPLD_IR_UFM_LEAVE : CPLD_IR_ISC_DISABLE); }

} // namespace

int ir_cmd(unsigned instruction)
{
	// The 10-bit code goes low byte first, its top two bits in the second byte: 0x2F4 becomes
	// {0xF4, 0x02}.
	unsigned char code[2] = {(unsigned char)(instruction & 0xff), (unsigned char)((instruction >> 8) & 0x3)};
	int rc = steps->irscan(10, code, 0);
	// Codes are ORed rather than checked, so every wait is still issued after a failed scan.
	rc |= steps->wait_us(5, JTAG_IRPAUSE);
	// The address register is loaded right after, from IRPAUSE.
	if (instruction == CPLD_IR_ADDRESS)
		return rc;
	rc |= steps->wait_cycles(3, JTAG_IDLE);
	if (instruction == CPLD_IR_ISC_ENABLE || instruction == CPLD_IR_ISC_DISABLE) {
		rc |= steps->wait_us(10000, JTAG_IDLE);
	} else if (instruction == CPLD_IR_ERASE) {
		rc |= steps->wait_cycles(3, JTAG_IDLE);
		rc |= steps->wait_us(350000, JTAG_IRPAUSE);
	}
	return rc;
}

int read_cmd_code(unsigned instruction, uint32_t *value)
{
	int rc = steps->init();
	if (rc)
		return rc;
	rc = setup();
	if (!rc)
		rc = ir_cmd(instruction);
	if (!rc) {
		unsigned char ones[4] = {0xff, 0xff, 0xff, 0xff}, captured[4] = {0, 0, 0, 0};
		// 32 ones go in and the 32 bits shifted out are kept, not bit-reversed as read_device
		// does; *value is written only when the shift succeeds.
		rc = steps->swap_dr(32, ones, 0, captured, 0);
		if (!rc)
			*value = get_le32(captured);
	}
	// IDLE and release follow whatever happened, so a failed read still hands the port back; only
	// a failed init returns before them.
	rc |= steps->goto_state(JTAG_IDLE);
	steps->release();
	return rc;
}

// A failed step ends the data transfer (no word goes to an address that
// was not set), but flash access is still left and the port handed back.
int write_device(uint16_t address, const uint32_t *words, int count, uint8_t ufm)
{
	int rc = steps->init();
	if (rc)
		return rc;
	rc = setup();
	if (JBI_PROG_DBG > 1)
		fprintf(stderr, "\t%s(%04x, %0d)\n", "write_device", address, count);
	if (!rc)
		rc = enter_at(address, ufm);
	if (!rc)
		rc = ir_cmd(CPLD_IR_PROGRAM);
	for (int i = 0; !rc && i < count; i++) {
		// The flash takes a word most significant bit first.
		uint32_t tdi = reverse32(words[i]);
		unsigned char bits[4];
		// Word 0x00000001 is sent as tdi 0x80000000, bytes {0x00, 0x00, 0x00, 0x80}.
		put_le32(bits, tdi);
		if (JBI_PROG_DBG > 2) {
			printf("\t\twriting data[%02d] = %08x\n", i, words[i]);
			fprintf(stderr, "\t\ttdi_data = %08x\n", tdi);
		}
		rc = steps->drscan(32, bits, 0);
		// A failed wait also ends the loop, since rc is tested before the next word.
		rc |= steps->wait_cycles(3, JTAG_IDLE);
		rc |= steps->wait_us(100, JTAG_IDLE);
	}
	// Leaving flash access and finish run even after a failure, their codes ORed into the result.
	rc |= leave(ufm);
	return rc | finish(true);
}

int read_device(uint16_t address, uint32_t *words, int count, uint8_t ufm)
{
	int rc = steps->init();
	if (rc)
		return rc;
	rc = setup();
	if (JBI_PROG_DBG > 1)
		fprintf(stderr, "\t%s(%04x, %0d)\n", "read_device", address, count);
	if (!rc)
		rc = enter_at(address, ufm);
	if (!rc)
		rc = ir_cmd(CPLD_IR_READ);
	for (int i = 0; !rc && i < count; i++) {
		unsigned char ones[4] = {0xff, 0xff, 0xff, 0xff}, captured[4] = {0, 0, 0, 0};
		// A failed shift ends the loop after this word; later entries of words are left as they
		// were.
		rc = steps->swap_dr(32, ones, 0, captured, 0);
		// The first bit out is the word's bit 31.
		words[i] = reverse32(get_le32(captured));
		if (JBI_PROG_DBG > 2)
			printf("\t\ttdo_data[%02d] = %04x\n", i, words[i]);
	}
	rc |= leave(ufm);
	return rc | finish(true);
}

int erase_device(uint16_t address, uint8_t ufm)
{
	int rc = steps->init();
	if (rc)
		return rc;
	rc = setup();
	if (JBI_PROG_DBG > 1)
		fprintf(stderr, "\t%s(%04x)\n", "erase_device", address);
	if (!rc)
		rc = enter_at(address, ufm);
	if (!rc)
		rc = ir_cmd(CPLD_IR_ERASE);
	rc |= leave(ufm);
	// finish(false) keeps the port; write_flash_checksum_block releases it itself when the erase
	// fails.
	return rc | finish(false);
}

uint16_t crc16(const uint8_t *data, uint32_t length)
{
	// Empty input returns the initial 0xFFFF unchanged.
	uint16_t crc = 0xFFFF;
	for (uint32_t i = 0; i < length; i++) {
		crc ^= (uint16_t)(data[i] << 8);
		for (int b = 0; b < 8; b++)
			crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
	}
	return crc;
}

int read_flash_checksum_block(uint16_t address, char *dest)
{
	uint32_t words[kBlockReadWords] = {0};
	unsigned char bytes[kBlockReadWords * 4];
	// dest starts empty, so every failure leaves an empty string.
	dest[0] = '\0';

	// The first read takes only the 8-byte header: bytes 0-1 the marker 1, bytes 2-3 the CRC and
	// bytes 4-5 the payload length, all little-endian.
	if (read_device(address, words, 2, 1))
		return FLASH_EDEVICE;
	// read_device has already undone the bit order, so the words are only laid out little-endian.
	for (int i = 0; i < 2; i++)
		put_le32(bytes + 4 * i, words[i]);
	if ((bytes[0] | bytes[1] << 8) != 1)
		return FLASH_EMARKER;
	unsigned length = bytes[4] | bytes[5] << 8;
	if (length > FLASH_BLOCK_MAX)
		return FLASH_ELENGTH;

	// Re-reads from the block start: header, payload rounded up to words, and one word more.
	// Length 10 gives 13/4 + 3 = 6 words, 24 bytes; length 4096 gives 1027, the size of words.
	int count = (int)(length + 3) / 4 + 3;
	if (read_device(address, words, count, 1))
		return FLASH_EDEVICE;
	for (int i = 0; i < count; i++)
		put_le32(bytes + 4 * i, words[i]);
	// The CRC covers the payload only, not the header.
	if (crc16(bytes + FLASH_BLOCK_HEADER, length) != (bytes[2] | bytes[3] << 8))
		return FLASH_ECRC;
	// dest needs room for length bytes and the NUL after them.
	memcpy(dest, bytes + FLASH_BLOCK_HEADER, length);
	dest[length] = '\0';
	return (int)length;
}

int write_flash_checksum_block(uint16_t address, const char *source, int length)
{
	// Refused before the erase: a block that does not fit must not cost
	// the one already there.
	if (length < 0 || length > FLASH_PAYLOAD_MAX || (length && !source))
		return FLASH_ESIZE;
	// erase_device keeps the port, so a failed erase is followed by release here.
	if (erase_device(address, 1)) {
		steps->release();
		return FLASH_EDEVICE;
	}

	// Zeroed, so header bytes 1, 6 and 7 and the padding up to the next word are 0.
	unsigned char block[FLASH_BLOCK_MAX] = {0};
	// With length 0, source may be null: crc16 reads nothing and the copy is skipped.
	uint16_t crc = crc16((const uint8_t *)source, (uint32_t)length);
	block[0] = 1;
	block[2] = (unsigned char)crc;
	block[3] = (unsigned char)(crc >> 8);
	block[4] = (unsigned char)length;
	block[5] = (unsigned char)(length >> 8);
	if (length)
		memcpy(block + FLASH_BLOCK_HEADER, source, length);

	// Two header words plus the payload rounded up: length 10 gives 3 + 2 = 5 words, 20 bytes; the
	// largest, 4088, gives 1024 words, all of words.
	int count = (length + 3) / 4 + 2;
	uint32_t words[FLASH_BLOCK_MAX / 4];
	for (int i = 0; i < count; i++)
		words[i] = get_le32(block + 4 * i);
	return write_device(address, words, count, 1) ? FLASH_EDEVICE : length;
}

int read_io(uint8_t *pads, int pads_count)
{
	// Any count works (the last byte may be partly used); the pin map's
	// 80 pads are 240 bits.
	if (!pads || pads_count <= 0 || pads_count > 1 << 20)
		return -1;
	// 3 bits per pad rounded up to bytes: 5 pads are 15 bits in 2 bytes, the last one partly used.
	unsigned bits = 3u * (unsigned)pads_count;
	unsigned bytes = (bits + 7) / 8;
	unsigned char *tdi = (unsigned char *)malloc(bytes);
	if (!tdi) {
		fprintf(stderr, "%s(+%0d) failed to allocate memory\n", "read_io", 461);
		return -1;
	}
	// All ones are shifted in while SAMPLE captures the pins; only the captured bits are kept.
	memset(tdi, 0xff, bytes);
	unsigned char *captured = (unsigned char *)calloc(bytes, 1);
	if (!captured) {
		fprintf(stderr, "%s(+%0d) failed to allocate memory\n", "read_io", 466);
		free(tdi);
		return -1;
	}

	// On a failed init neither finish nor release runs; both buffers are freed and init's code is
	// returned.
	int rc = steps->init();
	if (!rc) {
		rc = setup();
		if (JBI_PROG_DBG > 1)
			fprintf(stderr, "\t%s(%0d)\n", "read_io", pads_count);
		if (!rc)
			rc = ir_cmd(CPLD_IR_SAMPLE);
		if (!rc)
			rc = steps->swap_dr(bits, tdi, 0, captured, 0);
		rc |= finish(true);
	}
	free(tdi);
	if (rc) {
		free(captured);
		return rc;
	}

	unsigned char *bit = (unsigned char *)malloc(bits);
	if (!bit) {
		fprintf(stderr, "%s(+%0d) failed to allocate memory\n", "read_io", 490);
		free(captured);
		return -1;
	}
	if (JBI_PROG_DBG > 2)
		printf("\t\trepacking data into bit array %s.io_bit_buf[%0d]\n", "read_io", bytes);
	// Captured bits are unpacked least significant first; pad p then takes stream bits 3p, 3p+1
	// and 3p+2 as its bits 0 to 2.
	for (unsigned i = 0; i < bits; i++)
		bit[i] = (captured[i / 8] >> (i % 8)) & 1;
	if (JBI_PROG_DBG > 2)
		printf("\t\tcopying the data from bit buffer back to user %s.buf[%0d]\n", "read_io", bits);
	for (int p = 0; p < pads_count; p++)
		pads[p] = (uint8_t)(bit[3 * p] | bit[3 * p + 1] << 1 | bit[3 * p + 2] << 2);
	free(bit);
	free(captured);
	return 0;
}

const struct cpld_io_pin *get_iomap(int flag, int index)
{
	// Only flag 0 is known; index 80 returns the terminating entry {0, null}.
	if (flag != 0 || index < 0 || index > MAXV_MBGA68_PADS)
		return nullptr;
	return &maxv_mbga68_io_map[index];
}

int force_sram_download(void)
{
	int rc = steps->init();
	if (rc)
		return rc;
	rc = setup();
	if (JBI_PROG_DBG > 1)
		fprintf(stderr, "\t%s()\n", "force_sram_download");
	if (!rc)
		rc = ir_cmd(CPLD_IR_RELOAD);
	if (!rc)
		rc = shift_address(0);
	if (!rc)
		rc = ir_cmd(CPLD_IR_READ);
	if (!rc) {
		unsigned char zeros[2] = {0, 0};
		rc = steps->drscan(16, zeros, 0);
	}
	// ISC_DISABLE and its 10 ms wait run even after a failed reload, address, read or shift.
	rc |= ir_cmd(CPLD_IR_ISC_DISABLE);
	return rc | finish(true);
}
