// The Si5344 clock buffer on bus 0 at 0x69: 16 pages of 256
// byte registers behind the page register 0x01 (present on every page) and
// an auto-incrementing register pointer. Identity, device ready at 0x00FE
// (0xF3 for a number of reads after an NVM command), soft reset whose bits
// 5 and 2 read 1 while calibration runs and clear after it, live LOS/OOF
// and LOL/HOLD status with sticky flags (cleared by writing 0) and masks
// that drive the interrupt line, NVM bank codes. Held in reset (line
// clkbuf_reset) the chip does not acknowledge. Writes to registers other
// than the page register are journalled "i2c-0:0x69 W 0xPPRR 0xVV".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace {

constexpr int kBus = 0;
constexpr unsigned kAddr = 0x69;
constexpr unsigned kPages = 16;

struct Si {
	uint8_t regs[kPages][256];
	uint8_t page;
	uint8_t ptr;
	uint8_t silent;
	uint8_t pad;
	uint32_t nvm_busy_reads; // reads of 0x00FE answering 0xF3 after an NVM command
	uint32_t busy_left;
	uint32_t cal_reads; // reads of 0x001C answering calibration after a soft reset
	uint32_t cal_left;
	uint32_t nvm_burns;
	uint32_t soft_resets;
	uint32_t stuck; // a register (0xPPRR + 1; 0 none) that ignores writes
	uint32_t writes;
};

Si *state(sim::Board &b) { return (Si *)b.state("si534x", sizeof(Si)); }

uint8_t &reg(Si *s, uint16_t a) { return s->regs[(a >> 8) % kPages][a & 0xff]; }

// The lines the platform library samples.
void update_lines(sim::Board &b, Si *s)
{
	bool irq = false;
	for (int g = 0; g < 4; g++)
		irq |= (reg(s, 0x0011 + g) & ~reg(s, 0x0017 + g)) != 0;
	b.set_line("clkbuf_irq", irq);
	b.set_line("clkbuf_locked", !(reg(s, 0x000E) & 0x02) && !b.line("clkbuf_reset"));
}

bool read_only(uint16_t a)
{
	switch (a) {
	case 0x0000:
	case 0x0002:
	case 0x0003:
	case 0x0004:
	case 0x0005:
	case 0x000C:
	case 0x000D:
	case 0x000E:
	case 0x00E2:
	case 0x00FE:
		return true;
	}
	return false;
}

void store(sim::Board &b, Si *s, uint8_t r, uint8_t v)
{
	if (r == 0x01) {
		s->page = v % kPages;
		for (unsigned p = 0; p < kPages; p++)
			s->regs[p][0x01] = s->page;
		return;
	}
	uint16_t a = (uint16_t)(s->page << 8 | r);
	b.journal("i2c-%d:0x%x W 0x%04x 0x%02x", kBus, kAddr, a, v);
	s->writes++;
	if (s->stuck && s->stuck - 1 == a)
		return;
	if (read_only(a))
		return;
	switch (a) {
	case 0x0011:
	case 0x0012:
	case 0x0013:
	case 0x0014:
		// Sticky flags: a written 0 clears, a 1 leaves the flag.
		reg(s, a) &= v;
		break;
	case 0x001C:
		if (v & 0x01) {
			s->soft_resets++;
			s->cal_left = s->cal_reads;
		}
		reg(s, a) = v & ~0x25;
		break;
	case 0x00E3:
		if (v == 0xC7) {
			uint8_t &bank = reg(s, 0x00E2);
			// Each burn takes the next bank; the last one stays.
			if (bank != 0x3F) {
				bank = (uint8_t)(bank << 2 | 0x03);
				s->nvm_burns++;
			}
			s->busy_left = s->nvm_busy_reads;
		}
		break; // self-clearing
	case 0x00E4:
		if (v & 0x01)
			s->busy_left = s->nvm_busy_reads;
		break;
	case 0x0514:
		break; // bandwidth update, self-clearing
	default:
		reg(s, a) = v;
	}
	update_lines(b, s);
}

uint8_t load(Si *s, uint8_t r)
{
	uint16_t a = (uint16_t)(s->page << 8 | r);
	if (a == 0x00FE) {
		if (s->busy_left) {
			s->busy_left--;
			return 0xF3;
		}
		return 0x0F;
	}
	if (a == 0x001C && s->cal_left) {
		s->cal_left--;
		return reg(s, a) | 0x24;
	}
	return reg(s, a);
}

class Si5344 : public sim::I2cDevice {
public:
	int write(sim::Board &b, const uint8_t *data, size_t len) override
	{
		Si *s = state(b);
		if (!s || s->silent || b.line("clkbuf_reset"))
			return -ENXIO;
		if (len == 0)
			return 0;
		s->ptr = data[0];
		for (size_t i = 1; i < len; i++)
			store(b, s, s->ptr++, data[i]);
		return 0;
	}
	int read(sim::Board &b, uint8_t *data, size_t len) override
	{
		Si *s = state(b);
		if (!s || s->silent || b.line("clkbuf_reset"))
			return -ENXIO;
		for (size_t i = 0; i < len; i++)
			data[i] = load(s, s->ptr++);
		return 0;
	}
};

sim::I2cDevice *lookup(sim::Board &, int bus, unsigned addr)
{
	static Si5344 dev;
	return bus == kBus && addr == kAddr ? &dev : nullptr;
}

const char kDesignId[] = "ZHUB04B1";

int create(sim::Board &b)
{
	Si *s = state(b);
	if (!s)
		return -EIO;
	memset(s, 0, sizeof(*s));
	// An Si5344 grade A, revision B, as a hub's is after its plan.
	reg(s, 0x0002) = 0x44;
	reg(s, 0x0003) = 0x53;
	reg(s, 0x0004) = 0x00;
	reg(s, 0x0005) = 0x01;
	reg(s, 0x00E2) = 0x03; // bank 1: the factory burn
	reg(s, 0x0017) = 0x00;
	reg(s, 0x0018) = 0x00;
	reg(s, 0x0019) = 0x00;
	reg(s, 0x001A) = 0x00;
	// Outputs 1-7 on, 0, 8 and 9 powered down.
	static const uint16_t out_cfg[] = {0x0108, 0x010D, 0x0112, 0x0117, 0x011C,
					   0x0121, 0x0126, 0x012B, 0x0130, 0x013A};
	for (unsigned i = 0; i < 10; i++)
		reg(s, out_cfg[i]) = (i >= 1 && i <= 7) ? 0x06 : 0x01;
	reg(s, 0x052A) = 0x01; // register control, input 0
	reg(s, 0x0536) = 0x02; // automatic revertive
	reg(s, 0x0538) = 0x20; // priorities 0x3120: inputs 0-3 at 0, 2, 1, 3
	reg(s, 0x0539) = 0x31;
	reg(s, 0x0949) = 0x0F;
	reg(s, 0x0B24) = 0xDB;
	reg(s, 0x0B25) = 0x02;
	for (int i = 0; i < 8; i++)
		reg(s, 0x026B + i) = (uint8_t)kDesignId[i];
	s->nvm_busy_reads = 3;
	s->cal_reads = 3;
	std::string name = "Cadence I2C at bus 0\n";
	int rc = sim::write_root_file(b, "/sys/class/i2c-adapter/i2c-0/name", name.data(), name.size());
	return rc < 0 ? rc : sim::write_root_file(b, "/dev/i2c-0", "", 0);
}

// Named registers for show and set.
const struct {
	const char *key;
	uint16_t addr;
} named[] = {
	{"die_rev", 0x0000},	 {"pn_lo", 0x0002},	  {"pn_hi", 0x0003},	    {"grade", 0x0004},
	{"dev_rev", 0x0005},	 {"internal", 0x000C},	  {"los_oof", 0x000D},	    {"lol_hold", 0x000E},
	{"flg_sys", 0x0011},	 {"flg_los_oof", 0x0012}, {"flg_lol_hold", 0x0013}, {"flg_cal", 0x0014},
	{"msk_sys", 0x0017},	 {"msk_los_oof", 0x0018}, {"msk_lol_hold", 0x0019}, {"msk_cal", 0x001A},
	{"soft_reset", 0x001C},	 {"hard_reset", 0x001E},  {"nvm_bank", 0x00E2},	    {"in_sel", 0x052A},
	{"switch_mode", 0x0536}, {"prio_lo", 0x0538},	  {"prio_hi", 0x0539},	    {"in_en", 0x0949},
	{"preamble", 0x0B24},	 {"postamble", 0x0B25},
};

const char kUsage[] = "  hubsim si534x DIR [KEY VALUE]...      show or set the Si5344 (bus 0, 0x69). KEY: a register\n"
		      "                                        address 0xPPRR, or die_rev pn_lo pn_hi grade dev_rev\n"
		      "                                        internal los_oof lol_hold flg_* msk_* (sys los_oof\n"
		      "                                        lol_hold cal) soft_reset hard_reset nvm_bank in_sel\n"
		      "                                        switch_mode prio_lo prio_hi in_en preamble postamble;\n"
		      "                                        design_id TEXT (8 characters); events: los MASK\n"
		      "                                        (LOS bits 3..0 live, sticky flags raised), oof MASK,\n"
		      "                                        lol 0|1 (loses or regains lock, sticky flag raised);\n"
		      "                                        nvm_busy_reads cal_reads stuck 0xPPRR (ignores writes,\n"
		      "                                        0 none) silent 0|1; shows page nvm_burns soft_resets\n";

void show(sim::Board &b, Si *s)
{
	for (auto &n : named)
		printf("%-14s 0x%02x\n", n.key, reg(s, n.addr));
	char id[9] = {0};
	for (int i = 0; i < 8; i++)
		id[i] = (char)reg(s, 0x026B + i);
	printf("%-14s %s\n", "design_id", id);
	printf("%-14s 0x%02x\n%-14s %u\n%-14s %u\n%-14s %u\n%-14s %u\n%-14s %u\n%-14s %u\n", "page", s->page,
	       "nvm_busy_reads", s->nvm_busy_reads, "cal_reads", s->cal_reads, "nvm_burns", s->nvm_burns, "soft_resets",
	       s->soft_resets, "silent", s->silent, "writes", s->writes);
	printf("%-14s 0x%04x\n", "stuck", s->stuck ? s->stuck - 1 : 0);
	printf("%-14s %u\n%-14s %u\n", "irq", b.line("clkbuf_irq"), "locked", b.line("clkbuf_locked"));
}

int command(sim::Board &b, int argc, char **argv)
{
	Si *s = state(b);
	if (!s) {
		fprintf(stderr, "hubsim: no Si5344 state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1) {
		show(b, s);
		return 0;
	}
	if (argc % 2 == 0) {
		fprintf(stderr, "usage: hubsim si534x DIR [KEY VALUE]...\n");
		return 2;
	}
	for (int i = 1; i < argc; i += 2) {
		const char *key = argv[i], *val = argv[i + 1];
		uint32_t v = 0;
		if (!strcmp(key, "design_id")) {
			for (int k = 0; k < 8; k++)
				reg(s, 0x026B + k) = k < (int)strlen(val) ? (uint8_t)val[k] : 0;
			continue;
		}
		bool ok = sim::parse_u32(val, &v);
		bool done = false;
		if (ok && !strcmp(key, "los") && v <= 0xf) {
			reg(s, 0x000D) = (uint8_t)((reg(s, 0x000D) & 0xF0) | v);
			reg(s, 0x0012) |= (uint8_t)v;
			done = true;
		} else if (ok && !strcmp(key, "oof") && v <= 0xf) {
			reg(s, 0x000D) = (uint8_t)((reg(s, 0x000D) & 0x0F) | v << 4);
			reg(s, 0x0012) |= (uint8_t)(v << 4);
			done = true;
		} else if (ok && !strcmp(key, "lol") && v <= 1) {
			reg(s, 0x000E) = (uint8_t)((reg(s, 0x000E) & ~0x02) | (v ? 0x02 : 0));
			reg(s, 0x0013) |= 0x02;
			done = true;
		} else if (ok && !strcmp(key, "nvm_busy_reads")) {
			s->nvm_busy_reads = v;
			done = true;
		} else if (ok && !strcmp(key, "cal_reads")) {
			s->cal_reads = v;
			done = true;
		} else if (ok && !strcmp(key, "silent")) {
			s->silent = v != 0;
			done = true;
		} else if (ok && !strcmp(key, "stuck") && v <= 0xffff) {
			s->stuck = v ? v + 1 : 0;
			done = true;
		} else if (ok && v <= 0xff) {
			uint32_t a;
			if (!strncmp(key, "0x", 2) && sim::parse_u32(key, &a, 16) && a <= 0xffff && (a >> 8) < kPages) {
				reg(s, (uint16_t)a) = (uint8_t)v;
				done = true;
			}
			for (auto &n : named) {
				if (!strcmp(key, n.key)) {
					reg(s, n.addr) = (uint8_t)v;
					done = true;
				}
			}
		}
		if (!done) {
			fprintf(stderr, "hubsim: bad Si5344 setting '%s %s'\n", key, val);
			return 1;
		}
	}
	update_lines(b, s);
	return 0;
}

sim::Register r([] {
	sim::add_i2c_model(lookup);
	sim::add_create_hook(create);
	sim::add_command({"si534x", kUsage, command});
});

} // namespace
