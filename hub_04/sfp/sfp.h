// SFP modules in the hub's cages: bus lookup by device-tree bus name,
// identity and SFF-8472 diagnostics, flag reports and the memory dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 2-wire addresses of a module's two memories.
constexpr uint8_t SFP_A0 = 0x50;
constexpr uint8_t SFP_A2 = 0x51;

struct sfp_eth_i2c_info_t {
	// Identity strings as read, trailing blanks removed.
	char mfg[17];
	char pn[17];
	char rev[5];
	char sn[17];
	bool has_diag;
	double temp;	 // degrees Celsius
	double vcc;	 // volts
	double tx_bias;	 // amperes
	double tx_power; // milliwatts
	double rx_power; // milliwatts
	uint16_t alarm;
	uint16_t warn;
	uint8_t stat;
};

// Device path ("/dev/i2c-3") of 10G cage n, or of chain c's cage s; null
// when no bus carries the cage's name. Points into a per-thread buffer
// valid until the next lookup on the same thread.
const char *zerinhub04_lookup_i2c_eth(unsigned n);
const char *zerinhub04_lookup_i2c_ch(unsigned c, int s);

// 'len' bytes of memory 'addr' from 'offset' in one combined transfer:
// 'len', or -1.
int sfp_eth_i2c_read_reg(int fd, uint8_t addr, uint8_t offset, uint8_t *buf, size_t len);

bool sfp_eth_i2c_is_present(int fd);
// An identity string of A0h: its length, or a negative error.
int sfp_eth_i2c_read_str(int fd, char *out, uint8_t offset, size_t n);
// Refreshes 'info': 1 on success, 0 on failure.
int sfp_eth_i2c_get_info(int fd, sfp_eth_i2c_info_t *info);
// Refreshes 'info' and reports the flag words that changed (the link
// monitor's once-a-second call). 1 when reported, else 0.
int sfp_eth_i2c_get_info_print(int fd, const char *name, sfp_eth_i2c_info_t *info);
// The module's memory on stdout: 0, or -1 when it cannot be read.
int sfp_eth_i2c_print_hexdump(int fd);

// fabricmon -d DEVICE: 0, or 1 on any failure.
int print_eth_info(const char *device);

// An identity string as it is to be published: SFF-8472 defines these
// fields as printable ASCII, so every other byte becomes '?'. The result is
// always valid UTF-8, whatever the module holds.
std::string sfp_clean_str(const char *s);
