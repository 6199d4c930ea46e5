// The HDC1010 temperature and humidity sensor on bus 1 at 0x40. Pointing
// at register 0x00 or 0x01 starts a conversion; until it is done the chip
// does not acknowledge a read. Registers are 16 bits, sent MSB first.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim.h"

namespace {

constexpr int kBus = 1;
constexpr unsigned kAddr = 0x40;

struct Hdc {
	uint16_t regs[256];
	uint8_t ptr;
	uint8_t silent; // acknowledges nothing at all
	uint8_t converting;
	uint8_t conv_reg;    // the measurement under way: 0x00 or 0x01
	uint32_t conv_us[2]; // temperature, humidity
	uint32_t busy_reads; // reads refused after each start, on top of the time
	uint32_t busy_left;
	uint32_t reads; // reads seen since the last start
	int64_t started_ns;
};

const struct {
	const char *key;
	uint8_t reg;
} reg_keys[] = {
	{"temp", 0x00},	    {"humid", 0x01},	{"config", 0x02},   {"serial_0", 0xfb},
	{"serial_1", 0xfc}, {"serial_2", 0xfd}, {"manuf_id", 0xfe}, {"device_id", 0xff},
};

Hdc *state(sim::Board &b) { return (Hdc *)b.state("hdc1010", sizeof(Hdc)); }

class Hdc1010 : public sim::I2cDevice {
public:
	int write(sim::Board &b, const uint8_t *data, size_t len) override
	{
		Hdc *h = state(b);
		if (!h || h->silent)
			return -ENXIO;
		if (len == 0)
			return 0;
		h->ptr = data[0];
		if (len == 1 && h->ptr <= 0x01) {
			h->converting = 1;
			h->conv_reg = h->ptr;
			h->started_ns = sim::now_ns();
			h->busy_left = h->busy_reads;
			h->reads = 0;
			return 0;
		}
		// Register writes are whole words; only the configuration is
		// writable.
		for (size_t i = 1; i + 1 < len; i += 2) {
			uint16_t v = (uint16_t)(data[i] << 8 | data[i + 1]);
			b.journal("i2c-%d:0x%x W 0x%x 0x%x", kBus, kAddr, h->ptr, v);
			if (h->ptr == 0x02)
				h->regs[0x02] = v;
		}
		return 0;
	}

	int read(sim::Board &b, uint8_t *data, size_t len) override
	{
		Hdc *h = state(b);
		if (!h || h->silent)
			return -ENXIO;
		// Busy whatever the pointer was moved to since the start.
		if (h->converting) {
			h->reads++;
			if (h->busy_left) {
				h->busy_left--;
				return -ENXIO;
			}
			if (sim::now_ns() < h->started_ns + (int64_t)h->conv_us[h->conv_reg] * 1000)
				return -ENXIO;
			h->converting = 0;
		}
		uint8_t reg = h->ptr;
		for (size_t i = 0; i < len; i++)
			data[i] = i % 2 ? h->regs[(uint8_t)(reg + i / 2)] & 0xff : h->regs[(uint8_t)(reg + i / 2)] >> 8;
		return 0;
	}
};

sim::I2cDevice *lookup(sim::Board &, int bus, unsigned addr)
{
	static Hdc1010 dev;
	return bus == kBus && addr == kAddr ? &dev : nullptr;
}

int create(sim::Board &b)
{
	Hdc *h = state(b);
	if (!h)
		return -EIO;
	// 25.0 degrees, 40 % relative humidity.
	h->regs[0x00] = 0x64d9;
	h->regs[0x01] = 0x6666;
	h->regs[0x02] = 0x1000;
	h->regs[0xfb] = 0x0217;
	h->regs[0xfc] = 0x4a3c;
	h->regs[0xfd] = 0x8000;
	h->regs[0xfe] = 0x5449;
	h->regs[0xff] = 0x1000;
	// 14-bit conversion times of the datasheet.
	h->conv_us[0] = 6350;
	h->conv_us[1] = 6500;
	std::string name = "Cadence I2C at bus 1\n";
	int rc = sim::write_root_file(b, "/sys/class/i2c-adapter/i2c-1/name", name.data(), name.size());
	return rc < 0 ? rc : sim::write_root_file(b, "/dev/i2c-1", "", 0);
}

// A setting by key; null when there is no such key.
uint32_t *setting(Hdc *h, const char *key)
{
	if (!strcmp(key, "conv_temp_us"))
		return &h->conv_us[0];
	if (!strcmp(key, "conv_humid_us"))
		return &h->conv_us[1];
	if (!strcmp(key, "busy_reads"))
		return &h->busy_reads;
	return nullptr;
}

int command(sim::Board &b, int argc, char **argv)
{
	Hdc *h = state(b);
	if (!h) {
		fprintf(stderr, "hubsim: no HDC1010 state in %s\n", b.dir().c_str());
		return 1;
	}
	if (argc == 1) {
		for (auto &k : reg_keys)
			printf("%-13s 0x%04x\n", k.key, h->regs[k.reg]);
		printf("%-13s %u\n%-13s %u\n%-13s %u\n%-13s %u\n%-13s %u\n", "conv_temp_us", h->conv_us[0],
		       "conv_humid_us", h->conv_us[1], "busy_reads", h->busy_reads, "silent", h->silent, "reads",
		       h->reads);
		return 0;
	}
	if (argc % 2 == 0) {
		fprintf(stderr, "usage: hubsim hdc1010 DIR [KEY VALUE]...\n");
		return 2;
	}
	for (int i = 1; i < argc; i += 2) {
		uint32_t v;
		const char *key = argv[i];
		bool ok = sim::parse_u32(argv[i + 1], &v);
		if (ok && !strcmp(key, "silent")) {
			h->silent = v != 0;
			continue;
		}
		if (uint32_t *s = ok ? setting(h, key) : nullptr) {
			*s = v;
			continue;
		}
		bool found = false;
		for (auto &k : reg_keys) {
			if (ok && v <= 0xffff && !strcmp(key, k.key)) {
				h->regs[k.reg] = (uint16_t)v;
				found = true;
			}
		}
		if (!found) {
			fprintf(stderr, "hubsim: bad HDC1010 setting '%s %s'\n", key, argv[i + 1]);
			return 1;
		}
	}
	return 0;
}

sim::Register reg([] {
	sim::add_i2c_model(lookup);
	sim::add_create_hook(create);
	sim::add_command({"hdc1010",
			  "  hubsim hdc1010 DIR [KEY VALUE]...     show or set the HDC1010 (bus 1, 0x40). KEY:\n"
			  "                                        temp humid config serial_0 serial_1 serial_2\n"
			  "                                        manuf_id device_id (register values),\n"
			  "                                        conv_temp_us conv_humid_us (conversion times),\n"
			  "                                        busy_reads (reads refused after each start),\n"
			  "                                        silent (1: acknowledges nothing); 'reads'\n"
			  "                                        shows the reads seen since the last start\n",
			  command});
});

} // namespace
