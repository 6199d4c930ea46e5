// SFP cages: the four 10G cages and two per chain, each an I2C adapter of
// its own named by the device tree. A module is a memory image answering
// at 0x50 (A0h, bytes 0-255) and, when the image has them, 0x51 (A2h,
// bytes 256-511). Inserting or removing one moves the cage's presence bit
// in the top window as the fabric does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "sim/sim.h"

namespace {

// Cage index c: 0-3 are XG0-XG3; from 4 on, cage c is chain (c-4)/2, slot (c-4)%2, so 16 covers
// four XG cages and six chains of two.
constexpr int kCages = 16; // XG0..XG3, then CH0.0, CH0.1, ... CH5.1
// Value of reads_left that means no limit; read never counts it down.
constexpr uint32_t kForever = 0xffffffffu;
constexpr uint32_t kXgPresent = 0x8c, kChPresent = 0x90;

// One record per cage in board state, so every process sharing the board sees the same modules;
// mem holds A0h in bytes 0-255 and A2h in bytes 256-511.
struct Cage {
	uint8_t mem[512];
	uint8_t present;
	uint8_t has_a2;
	uint8_t ptr[2];	     // register pointer of A0h and A2h
	uint32_t reads_left; // reads still answered; kForever normally
};

// Cage 0 is i2c-16 and cage 15 is i2c-31; lookup turns the bus back into the cage.
int bus_of(int cage) { return 16 + cage; }

std::string name_of(int cage)
{
	// Cage 9 gives chain 2, slot 1, so the name is "CH2.1".
	char name[16];
	if (cage < 4)
		snprintf(name, sizeof(name), "XG%d", cage);
	else
		snprintf(name, sizeof(name), "CH%d.%d", (cage - 4) / 2, (cage - 4) % 2);
	return name;
}

// The device tree's bus_name of the cage's adapter.
std::string bus_name_of(int cage)
{
	char name[32];
	// Chains and XG cages are numbered from 1 here, but slots stay from 0: cage 9 is "CH3 SFP1
	// Diagnostics" and cage 0 is "XG1 SFP Diagnostics".
	if (cage < 4)
		snprintf(name, sizeof(name), "XG%d SFP Diagnostics", cage + 1);
	else
		snprintf(name, sizeof(name), "CH%d SFP%d Diagnostics", (cage - 4) / 2 + 1, (cage - 4) % 2);
	return name;
}

int cage_by_name(const char *name)
{
	// Matches only the exact names name_of produces; any other text gives -1, which command
	// reports as no such cage.
	for (int c = 0; c < kCages; c++)
		if (name_of(c) == name)
			return c;
	return -1;
}

// The board's "sfp" state, viewed as an array of kCages records; callers treat null as no state.
Cage *cages(sim::Board &b) { return (Cage *)b.state("sfp", sizeof(Cage) * kCages); }

// XG cages use bits 8-11 of 0x8c; chain slot 0 uses bits 8-13 of 0x90 and slot 1 uses bits 16-21.
// CH2.1 (cage 9) is chain 2, slot 1, so it is bit 18 of 0x90. Without a top window nothing
// changes.
void set_presence(sim::Board &b, int cage, bool on)
{
	size_t len;
	volatile uint32_t *top = b.window("top", &len);
	if (!top)
		return;
	uint32_t reg, bit;
	if (cage < 4) {
		reg = kXgPresent;
		bit = 8 + cage;
	} else {
		int chain = (cage - 4) / 2, slot = (cage - 4) % 2;
		reg = kChPresent;
		bit = (slot ? 16 : 8) + chain;
	}
	if (on)
		top[reg / 4] |= 1u << bit;
	else
		top[reg / 4] &= ~(1u << bit);
}

class Module : public sim::I2cDevice {
public:
	// Holds only the cage and the page (0 for 0x50, 1 for 0x51); the module's memory and pointers
	// come from the board on each call.
	Module(int cage, int page) : cage_(cage), page_(page) {}

	int write(sim::Board &b, const uint8_t *data, size_t len) override
	{
		Cage *c = answering(b);
		if (!c)
			return -ENXIO;
		if (len == 0)
			return 0;
		// The first byte sets this page's pointer. Each further byte goes at the pointer, which
		// then moves on and wraps from 255 to 0 as a uint8_t. A one-byte write only moves the
		// pointer, ready for a following read.
		uint8_t &ptr = c->ptr[page_];
		ptr = data[0];
		for (size_t i = 1; i < len; i++, ptr++) {
			b.journal("i2c-%d:0x%x W 0x%x 0x%x", bus_of(cage_), 0x50 + page_, ptr, data[i]);
			// A0h is write-protected; A2h takes the host's bytes.
			if (page_ == 1)
				c->mem[256 + ptr] = data[i];
		}
		return 0;
	}

	int read(sim::Board &b, uint8_t *data, size_t len) override
	{
		Cage *c = answering(b);
		if (!c)
			return -ENXIO;
		// Each read uses one remaining read, whatever its length: with reads_left at 2, two reads
		// answer and the third gets ENXIO.
		if (c->reads_left != kForever)
			c->reads_left--;
		uint8_t &ptr = c->ptr[page_];
		// The pointer wraps within the page, so a read past byte 255 of A2h continues at its byte
		// 0 and never reaches A0h.
		for (size_t i = 0; i < len; i++)
			data[i] = c->mem[page_ * 256 + ptr++];
		return 0;
	}

private:
	// Returns null, so the caller answers ENXIO, when there is no state, the cage is empty, A2h is
	// asked of a module without one, or the module has gone silent; once silent, writes are
	// refused too.
	Cage *answering(sim::Board &b)
	{
		Cage *c = cages(b);
		if (!c)
			return nullptr;
		c += cage_;
		if (!c->present || (page_ == 1 && !c->has_a2) || c->reads_left == 0)
			return nullptr;
		return c;
	}

	int cage_, page_;
};

sim::I2cDevice *lookup(sim::Board &, int bus, unsigned addr)
{
	// One device object per cage and address, made on first use and kept for the process; it holds
	// no module state, so it serves whichever board is current.
	static std::unique_ptr<Module> modules[kCages][2];
	int cage = bus - bus_of(0);
	// Buses outside 16-31 and addresses other than 0x50 and 0x51 are left to other models.
	if (cage < 0 || cage >= kCages || (addr != 0x50 && addr != 0x51))
		return nullptr;
	auto &m = modules[cage][addr - 0x50];
	if (!m)
		m.reset(new Module(cage, addr - 0x50));
	return m.get();
}

int create(sim::Board &b)
{
	// Each cage gets its adapter's bus_name and an empty /dev/i2c-N; the first failing write ends
	// creation with its error.
	for (int c = 0; c < kCages; c++) {
		std::string adapter = "/sys/class/i2c-adapter/i2c-" + std::to_string(bus_of(c));
		std::string name = bus_name_of(c);
		int rc;
		// The property carries its terminating NUL.
		if ((rc = sim::write_root_file(b, adapter + "/of_node/bus_name", name.c_str(), name.size() + 1)) < 0 ||
		    (rc = sim::write_root_file(b, "/dev/i2c-" + std::to_string(bus_of(c)), "", 0)) < 0)
			return rc;
	}
	// Fails with EIO when the board cannot provide the cage state.
	return cages(b) ? 0 : -EIO;
}

int load(sim::Board &b, Cage *c, int cage, const char *file)
{
	int fd = open(file, O_RDONLY);
	if (fd < 0) {
		fprintf(stderr, "hubsim: %s: %s\n", file, strerror(errno));
		return 1;
	}
	// One byte over the largest image, so a longer file reads 513 bytes and is refused rather than
	// cut to 512.
	uint8_t buf[513];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	if (n != 256 && n != 512) {
		fprintf(stderr, "hubsim: %s: a module image is 256 or 512 bytes\n", file);
		return 1;
	}
	// A 256-byte image leaves A2h zeroed and has_a2 clear, so 0x51 then does not answer.
	memset(c->mem, 0, sizeof(c->mem));
	memcpy(c->mem, buf, n);
	c->has_a2 = n == 512;
	// Loading replaces any earlier module: the pointers restart at 0 and a silenced cage answers
	// again.
	c->ptr[0] = c->ptr[1] = 0;
	c->reads_left = kForever;
	c->present = 1;
	set_presence(b, cage, true);
	return 0;
}

int show(Cage *c)
{
	for (int i = 0; i < kCages; i++) {
		// Empty outranks silent, and silent outranks the image size.
		const char *what = !c[i].present	  ? "empty"
				   : c[i].reads_left == 0 ? "silent"
				   : c[i].has_a2	  ? "module A0h+A2h"
							  : "module A0h";
		printf("%-6s /dev/i2c-%d  %-22s %s\n", name_of(i).c_str(), bus_of(i), bus_name_of(i).c_str(), what);
	}
	return 0;
}

int poke(Cage *c, int argc, char **argv)
{
	uint32_t addr, off, val;
	// argv starts at the address. The range check keeps every byte inside the chosen page: "set
	// 0x51 0x60 0x12 0x34" writes mem[0x160] and mem[0x161]. Bytes before a bad one stay written,
	// and an empty cage takes bytes too.
	if (argc < 3 || !sim::parse_u32(argv[0], &addr) || (addr != 0x50 && addr != 0x51) ||
	    !sim::parse_u32(argv[1], &off) || off + (argc - 2) > 256) {
		fprintf(stderr, "usage: hubsim sfp DIR CAGE set 0x50|0x51 OFFSET BYTE...\n");
		return 2;
	}
	for (int i = 2; i < argc; i++) {
		if (!sim::parse_u32(argv[i], &val) || val > 0xff) {
			fprintf(stderr, "hubsim: bad byte '%s'\n", argv[i]);
			return 1;
		}
		c->mem[(addr - 0x50) * 256 + off + i - 2] = (uint8_t)val;
	}
	return 0;
}

int command(sim::Board &b, int argc, char **argv)
{
	Cage *all = cages(b);
	if (!all) {
		fprintf(stderr, "hubsim: no SFP state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1)
		return show(all);
	// argv[1] is the cage name and argv[2] the operation.
	int cage = cage_by_name(argv[1]);
	if (cage < 0) {
		fprintf(stderr, "hubsim: no cage '%s' (XG0..XG3, CH0.0..CH5.1)\n", argv[1]);
		return 2;
	}
	Cage *c = all + cage;
	std::string op = argc > 2 ? argv[2] : "";
	// "silent" without N leaves n at 0, so the module stops answering at once.
	uint32_t n = 0;
	if (op == "load" && argc == 4)
		return load(b, c, cage, argv[3]);
	if (op == "remove" && argc == 3) {
		// Only presence goes and the memory stays; the image is not answered again until the next
		// load.
		c->present = 0;
		set_presence(b, cage, false);
		return 0;
	}
	if (op == "silent" && (argc == 3 || (argc == 4 && sim::parse_u32(argv[3], &n)))) {
		c->reads_left = n;
		return 0;
	}
	if (op == "answer" && argc == 3) {
		c->reads_left = kForever;
		return 0;
	}
	if (op == "set")
		return poke(c, argc - 3, argv + 3);
	fprintf(stderr, "usage: hubsim sfp DIR [CAGE load FILE | CAGE remove | CAGE silent [N] | CAGE answer |\n"
			"                        CAGE set 0x50|0x51 OFFSET BYTE...]\n");
	return 2;
}

// Runs at static initialization and hooks the model into I2C lookup, board creation and the
// command table.
sim::Register reg([] {
	sim::add_i2c_model(lookup);
	sim::add_create_hook(create);
	sim::add_command({"sfp",
			  "  hubsim sfp DIR                        list the SFP cages, their buses and modules\n"
			  "  hubsim sfp DIR CAGE load FILE         insert a module: a 256-byte (A0h) or 512-byte\n"
			  "                                        (A0h then A2h) memory image\n"
			  "  hubsim sfp DIR CAGE remove            pull the module out\n"
			  "  hubsim sfp DIR CAGE silent [N]        the module stops answering (after N more reads)\n"
			  "  hubsim sfp DIR CAGE answer            the module answers again\n"
			  "  hubsim sfp DIR CAGE set 0x50|0x51 OFFSET BYTE...\n"
			  "                                        change bytes of the module's memory\n"
			  "  CAGE: XG0..XG3, CH0.0..CH5.1 (chain.cage, as fabricmon -d names them);\n"
			  "        cage buses are i2c-16..i2c-31 in that order\n",
			  command});
});

} // namespace
