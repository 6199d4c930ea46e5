// The seven LTC4260 hot-swap controllers: the main supply on bus 1 at 0x48
// and one per chain on buses 2, 4, ... 12 at 0x4a. Seven registers; STATUS
// and the ADC registers are read-only and a FAULT bit is cleared by
// writing 0 to it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim/sim.h"

namespace {

// Index i is controller N = i + 1 of the command, and also picks its address in where[], its state
// name and its silent flag; index 0 is the main supply.
constexpr int kDevs = 7;
constexpr unsigned kRegs = 7;
constexpr uint8_t kControl = 0x00, kAlert = 0x01, kFault = 0x03;

const struct {
	int bus;
	unsigned addr;
} where[kDevs] = {{1, 0x48}, {2, 0x4a}, {4, 0x4a}, {6, 0x4a}, {8, 0x4a}, {10, 0x4a}, {12, 0x4a}};

const char *const reg_names[kRegs] = {"control", "alert", "status", "fault", "sense", "source", "adin"};

// A healthy board: FET on, board present, 12 V in; the main supply draws
// 5 A, each chain about 0.5 A.
const uint8_t healthy_main[kRegs] = {0x1b, 0x00, 0x90, 0x00, 33, 30, 120};
// Bytes follow reg_names order; a chain differs from the main supply only in the sense reading (13
// against 33).
const uint8_t healthy_chain[kRegs] = {0x1b, 0x00, 0x90, 0x00, 13, 30, 120};

std::string state_name(int i) { return "ltc4260-" + std::to_string(i + 1); }

// One byte per controller, kept in board state; a nonzero byte makes that controller refuse every
// read and write with -ENXIO.
uint8_t *silent_flags(sim::Board &b) { return (uint8_t *)b.state("ltc4260-silent", kDevs); }

class Ltc4260 : public sim::RegDevice8 {
public:
	Ltc4260(int index) : RegDevice8(where[index].bus, where[index].addr, state_name(index)), index_(index) {}

	int write(sim::Board &b, const uint8_t *data, size_t len) override
	{
		return silent(b) ? -ENXIO : RegDevice8::write(b, data, len);
	}

	int read(sim::Board &b, uint8_t *data, size_t len) override
	{
		return silent(b) ? -ENXIO : RegDevice8::read(b, data, len);
	}

protected:
	// Register numbers 7 and up are refused before journalling. FAULT bits are ANDed, so only bits
	// written as 0 clear: 0x05 written with 0xfe leaves 0x04. Writes to STATUS or the ADC
	// registers are journalled but change nothing.
	int store(sim::Board &b, uint8_t reg, uint8_t val) override
	{
		if (reg >= kRegs)
			return -ENXIO;
		b.journal("i2c-%d:0x%x W 0x%x 0x%x", bus_, addr_, reg, val);
		uint8_t *r = regs(b);
		if (reg == kFault)
			r[reg] &= val;
		else if (reg == kControl || reg == kAlert)
			r[reg] = val;
		// STATUS and the ADC registers are read-only.
		return 0;
	}

private:
	// When the flags cannot be had, the controller also counts as silent.
	bool silent(sim::Board &b)
	{
		uint8_t *s = silent_flags(b);
		return !s || s[index_];
	}
	int index_;
};

int index_of(int bus, unsigned addr)
{
	for (int i = 0; i < kDevs; i++)
		if (where[i].bus == bus && where[i].addr == addr)
			return i;
	return -1;
}

// Each controller object is made on first lookup and kept for the process; its registers live in
// board state, so the object itself holds only its index and address.
sim::I2cDevice *lookup(sim::Board &, int bus, unsigned addr)
{
	static std::unique_ptr<Ltc4260> devs[kDevs];
	int i = index_of(bus, addr);
	if (i < 0)
		return nullptr;
	if (!devs[i])
		devs[i].reset(new Ltc4260(i));
	return devs[i].get();
}

// A short-lived Ltc4260 reaches the same board state as the one lookup makes, so it can seed the
// registers. The first failure returns at once, leaving later controllers unseeded.
int create(sim::Board &b)
{
	for (int i = 0; i < kDevs; i++) {
		std::string bus = std::to_string(where[i].bus);
		std::string name = "Cadence I2C at bus " + bus + "\n";
		int rc;
		if ((rc = sim::write_root_file(b, "/sys/class/i2c-adapter/i2c-" + bus + "/name", name.data(),
					       name.size())) < 0 ||
		    (rc = sim::write_root_file(b, "/dev/i2c-" + bus, "", 0)) < 0)
			return rc;
		Ltc4260 dev(i);
		uint8_t *r = dev.regs(b);
		if (!r)
			return -EIO;
		memcpy(r, i == 0 ? healthy_main : healthy_chain, kRegs);
	}
	return silent_flags(b) ? 0 : -EIO;
}

// Takes a name or a number: "fault" and "3" both give 3, while "7" gives -1.
int reg_of(const char *key)
{
	for (unsigned r = 0; r < kRegs; r++)
		if (!strcmp(key, reg_names[r]))
			return (int)r;
	uint32_t v;
	return sim::parse_u32(key, &v) && v < kRegs ? (int)v : -1;
}

int command(sim::Board &b, int argc, char **argv)
{
	uint32_t n;
	// After N the arguments must come in pairs, so argc is even, as in "1 fault 0" with argc 4.
	if (argc < 2 || !sim::parse_u32(argv[1], &n) || n < 1 || n > kDevs || argc % 2) {
		fprintf(stderr, "usage: hubsim ltc4260 DIR N [REG VALUE]...  (N 1..7)\n");
		return 2;
	}
	Ltc4260 dev(n - 1);
	uint8_t *r = dev.regs(b);
	uint8_t *s = silent_flags(b);
	if (!r || !s) {
		fprintf(stderr, "hubsim: no LTC4260 state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 2) {
		printf("i2c-%d:0x%02x%s\n", where[n - 1].bus, where[n - 1].addr, s[n - 1] ? " silent" : "");
		for (unsigned i = 0; i < kRegs; i++)
			printf("0x%02x %-8s 0x%02x\n", i, reg_names[i], r[i]);
		return 0;
	}
	for (int i = 2; i < argc; i += 2) {
		uint32_t v;
		bool is_silent = !strcmp(argv[i], "silent");
		// Register 0 only lets silent pass the reg < 0 test; its value is still limited to 0xff.
		int reg = is_silent ? 0 : reg_of(argv[i]);
		// Pairs apply in order, so an error leaves earlier pairs applied. These stores skip
		// store(): read-only registers take the value, FAULT is set outright, and nothing is
		// journalled.
		if (reg < 0 || !sim::parse_u32(argv[i + 1], &v) || v > 0xff) {
			fprintf(stderr, "hubsim: bad LTC4260 setting '%s %s'\n", argv[i], argv[i + 1]);
			return 1;
		}
		if (is_silent)
			s[n - 1] = v != 0;
		else
			r[reg] = (uint8_t)v;
	}
	return 0;
}

sim::Register reg([] {
	sim::add_i2c_model(lookup);
	sim::add_create_hook(create);
	sim::add_command({"ltc4260",
			  "  hubsim ltc4260 DIR N [REG VALUE]...   show or set hot-swap controller N (1 MAIN,\n"
			  "                                        2..7 CHAIN 1..6); REG: control alert status\n"
			  "                                        fault sense source adin or 0..6;\n"
			  "                                        'silent 1' stops it answering\n",
			  command});
});

} // namespace
