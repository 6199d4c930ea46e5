// The SiT5356 oscillator on bus 1 at 0x61: 16-bit registers
// behind an 8-bit register pointer, sent most significant byte first both
// ways. Register 0 holds the frequency control word bits 15..0, register 1
// bits 25..16 (bits 9..0) and the output enable (bit 10), register 2 the
// pull-range code (bits 3..0). Writes are journalled "i2c-1:0x61 W 0xR 0xVVVV"
// with the register value as the chip takes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace {

constexpr int kBus = 1;
constexpr unsigned kAddr = 0x61;

// Register file kept in board state under "sit5356"; ptr is a uint8_t, so every index into regs is
// in range.
struct Sit {
	uint16_t regs[256];
	uint8_t ptr;
	uint8_t silent;
	uint16_t pad;
	uint32_t writes;
};

Sit *state(sim::Board &b) { return (Sit *)b.state("sit5356", sizeof(Sit)); }

// Bits the chip keeps of each register.
uint16_t writable(uint8_t reg)
{
	switch (reg) {
	case 0:
		return 0xffff;
	case 1:
		return 0x07ff;
	case 2:
		return 0x000f;
	}
	// Registers above 2 keep no bits, so they read 0 after any write.
	return 0;
}

class Sit5356 : public sim::I2cDevice {
public:
	int write(sim::Board &b, const uint8_t *data, size_t len) override
	{
		Sit *s = state(b);
		if (!s || s->silent)
			return -ENXIO;
		if (len == 0)
			return 0;
		// Byte 0 sets the pointer, and each following byte pair is one register, high byte first.
		// Bytes 01 04 12 store 0x0412 in register 1 and leave the pointer at 2; an unpaired last
		// byte is dropped.
		s->ptr = data[0];
		for (size_t i = 1; i + 1 < len; i += 2) {
			uint16_t v = (uint16_t)(data[i] << 8 | data[i + 1]);
			b.journal("i2c-%d:0x%x W 0x%x 0x%04x", kBus, kAddr, s->ptr, v);
			s->writes++;
			s->regs[s->ptr] = v & writable(s->ptr);
			s->ptr++;
		}
		return 0;
	}
	int read(sim::Board &b, uint8_t *data, size_t len) override
	{
		Sit *s = state(b);
		if (!s || s->silent)
			return -ENXIO;
		// Byte i comes from register ptr + i/2, with the high byte on even i. From pointer 1, four
		// bytes give register 1 and then register 2 and leave the pointer at 3; an odd length
		// leaves the pointer on the half-read register.
		for (size_t i = 0; i < len; i++)
			data[i] = i % 2 ? s->regs[(uint8_t)(s->ptr + i / 2)] & 0xff
					: s->regs[(uint8_t)(s->ptr + i / 2)] >> 8;
		s->ptr = (uint8_t)(s->ptr + len / 2);
		return 0;
	}
};

sim::I2cDevice *lookup(sim::Board &, int bus, unsigned addr)
{
	static Sit5356 dev;
	return bus == kBus && addr == kAddr ? &dev : nullptr;
}

int create(sim::Board &b)
{
	Sit *s = state(b);
	if (!s)
		return -EIO;
	// Zeroing first means every register but register 1 starts at 0 each time the board is
	// created.
	memset(s, 0, sizeof(*s));
	s->regs[1] = 0x0400; // output enabled, word 0, pull-range code 0
	return sim::write_root_file(b, "/dev/i2c-1", "", 0);
}

int command(sim::Board &b, int argc, char **argv)
{
	Sit *s = state(b);
	if (!s) {
		fprintf(stderr, "hubsim: no SiT5356 state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1) {
		// The 26-bit control word is reg1 bits 9..0 above reg0. The shift pair sign-extends bit
		// 25, so reg1 0x0600 with reg0 0 shows word -33554432 and oe 1.
		uint32_t raw = (uint32_t)(s->regs[1] & 0x3ff) << 16 | s->regs[0];
		printf("%-8s 0x%04x\n%-8s 0x%04x\n%-8s 0x%04x\n", "reg0", s->regs[0], "reg1", s->regs[1], "reg2",
		       s->regs[2]);
		printf("%-8s %d\n%-8s %d\n%-8s %d\n", "word", (int32_t)(raw << 6) >> 6, "oe", (s->regs[1] >> 10) & 1,
		       "pull", s->regs[2] & 0xf);
		printf("%-8s %u\n%-8s %u\n", "silent", s->silent, "writes", s->writes);
		return 0;
	}
	if (argc % 2 == 0) {
		fprintf(stderr, "usage: hubsim sit5356 DIR [KEY VALUE]...\n");
		return 2;
	}
	// Settings apply in order and bypass the writable masks, the journal and the write count; a
	// bad pair stops the rest but keeps the settings before it.
	for (int i = 1; i < argc; i += 2) {
		const char *key = argv[i];
		uint32_t v;
		bool ok = sim::parse_u32(argv[i + 1], &v);
		// oe changes only bit 10 of register 1; pull replaces register 2 whole.
		if (ok && v <= 0xffff && !strncmp(key, "reg", 3) && key[3] >= '0' && key[3] <= '2' && !key[4])
			s->regs[key[3] - '0'] = (uint16_t)v;
		else if (ok && v <= 1 && !strcmp(key, "oe"))
			s->regs[1] = (uint16_t)((s->regs[1] & ~0x400) | v << 10);
		else if (ok && v <= 15 && !strcmp(key, "pull"))
			s->regs[2] = (uint16_t)v;
		else if (ok && !strcmp(key, "silent"))
			s->silent = v != 0;
		else {
			fprintf(stderr, "hubsim: bad SiT5356 setting '%s %s'\n", key, argv[i + 1]);
			return 1;
		}
	}
	return 0;
}

sim::Register r([] {
	sim::add_i2c_model(lookup);
	sim::add_create_hook(create);
	sim::add_command({"sit5356",
			  "  hubsim sit5356 DIR [KEY VALUE]...     show or set the SiT5356 (bus 1, 0x61). KEY: reg0\n"
			  "                                        reg1 reg2 (register values), oe 0|1, pull 0-15,\n"
			  "                                        silent (1: acknowledges nothing); shows the\n"
			  "                                        frequency word and the writes seen\n",
			  command});
});

} // namespace
