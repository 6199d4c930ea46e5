/*
 * Reads SFP modules over I2C. A name such as CH2.1 or XG0 becomes a /dev/i2c-N node by finding the
 * adapter whose device-tree bus_name matches. Each read of the A0h identity page or the A2h
 * diagnostics page is a combined offset write and data read. The diagnostics are raw big-endian
 * words, calibrated externally when the module says so and then scaled to degrees, volts, amperes
 * and milliwatts. The print functions report flag changes against the previous reading and dump
 * both pages in hex.
 */
#include "hub_04/sfp/sfp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/i2c.h>
#include <unistd.h>

#include "common/console.h"
#include "common/fd.h"
#include "common/hal.h"
#include "hub_04/sensors/hexdump.h"
#include "hub_04/sensors/of_lookup.h"

// A0h fields.
static constexpr uint8_t kIdentifier = 0;
// In A0h byte 92, bit 6 says diagnostics are present and bit 4 says they need external
// calibration.
static constexpr uint8_t kDiagType = 92;
static constexpr uint8_t kDiagImplemented = 0x40;
// The A2h values are raw; the module's own constants at A2h 56-91 turn
// them into units.
static constexpr uint8_t kDiagExternal = 0x10;
static constexpr uint8_t kCalFirst = 56;
// Bytes 56 through 91 inclusive: 91 - 56 + 1 = 36.
static constexpr size_t kCalLen = 36;
// A2h: diagnostics from byte 96 to the warning flags at 116-117.
static constexpr uint8_t kDiagFirst = 96;
// Bytes 96 through 118 (96 + 23 - 1), which take in the status byte at 110, the alarm word at 112
// and the warning word at 116.
static constexpr size_t kDiagLen = 23;

static const char *lookup_bus(const char *bus_name)
{
	static thread_local char path[4096];
	std::string entry = of_find_device("/sys/class/i2c-adapter", "i2c-", "bus_name", bus_name);
	if (entry.empty())
		return nullptr;
	snprintf(path, sizeof(path), "/dev/%s", entry.c_str());
	return path;
}

const char *zerinhub04_lookup_i2c_eth(unsigned n)
{
	char name[64];
	// Ports are numbered from 0 on the command line and from 1 in the bus names: XG0 looks up "XG1
	// SFP Diagnostics".
	snprintf(name, sizeof(name), "XG%u SFP Diagnostics", n + 1);
	return lookup_bus(name);
}

const char *zerinhub04_lookup_i2c_ch(unsigned c, int s)
{
	char name[64];
	// Only the chain is shifted by one, and the SFP number goes in as given: CH0.1 looks up "CH1
	// SFP1 Diagnostics".
	snprintf(name, sizeof(name), "CH%u SFP%d Diagnostics", c + 1, s);
	return lookup_bus(name);
}

int sfp_eth_i2c_read_reg(int fd, uint8_t addr, uint8_t offset, uint8_t *buf, size_t len)
{
	// The first message writes the one-byte offset and the second reads len bytes from there, both
	// sent as one combined transfer.
	struct i2c_msg msgs[2] = {
		{addr, 0, 1, &offset},
		{addr, I2C_M_RD, (uint16_t)len, buf},
	};
	return hal_i2c_rdwr(fd, msgs, 2) == 2 ? (int)len : -1;
}

bool sfp_eth_i2c_is_present(int fd)
{
	uint8_t id;
	if (sfp_eth_i2c_read_reg(fd, SFP_A0, kIdentifier, &id, 1) != 1)
		return false;
	// An empty cage can read as all ones.
	return id != 0x00 && id != 0xff;
}

int sfp_eth_i2c_read_str(int fd, char *out, uint8_t offset, size_t n)
{
	if (n == 0)
		return -1;
	memset(out, 0, n);
	int rc = sfp_eth_i2c_read_reg(fd, SFP_A0, offset, (uint8_t *)out, n);
	if (rc < 0)
		return rc;
	// The last byte is forced to NUL, so an n-byte field yields at most n - 1 characters. Trailing
	// blanks and NULs are then cut from n - 2 backwards: "AB12  " becomes "AB12", and an all-blank
	// field becomes empty.
	out[n - 1] = '\0';
	// Fields are padded with blanks; some modules pad with NULs instead.
	for (ssize_t i = (ssize_t)n - 2; i >= 0; i--) {
		if (out[i] != '\0' && !isspace((unsigned char)out[i]))
			break;
		out[i] = '\0';
	}
	return (int)strlen(out);
}

static uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

static float be_float(const uint8_t *p)
{
	// The four bytes are assembled most significant first, and their bits are reinterpreted as a
	// float.
	uint32_t bits = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

// SFF-8472 external calibration of the raw readings, 'c' being A2h bytes
// 56-91: receive power a polynomial of five floats, the others a slope
// (unsigned 8.8 fixed point) and a signed offset, all in the units of the
// internally calibrated values. Light and current are never negative.
static void external_calibration(const uint8_t *c, double *temp, double *vcc, double *bias, double *tx, double *rx)
{
	// Each lambda reads a constant by its A2h address, rebased into c: slope(76) reads c[20] and
	// c[21].
	auto slope = [c](int at) { return be16(&c[at - kCalFirst]) / 256.0; };
	auto offset = [c](int at) { return (double)(int16_t)be16(&c[at - kCalFirst]); };
	// The loop uses Horner's rule, multiplying the sum so far by the raw reading ad and adding the
	// next lower coefficient. With coefficients R4..R0 the result is R4*ad^4 + R3*ad^3 + ... + R0.
	double ad = *rx, power = 0;
	for (int k = 0; k < 5; k++) // Rx_PWR(4) at 56 down to Rx_PWR(0) at 72
		power = power * ad + be_float(&c[56 + 4 * k - kCalFirst]);
	*rx = std::max(0.0, power);
	*bias = std::max(0.0, slope(76) * *bias + offset(78));
	*tx = std::max(0.0, slope(80) * *tx + offset(82));
	*temp = slope(84) * *temp + offset(86);
	*vcc = slope(88) * *vcc + offset(90);
}

int sfp_eth_i2c_get_info(int fd, sfp_eth_i2c_info_t *info)
{
	*info = sfp_eth_i2c_info_t{};
	// The info is cleared first so no earlier values survive. The identity strings sit at A0h 20,
	// 40, 56 and 68, and any failed read returns 0 with every field cleared again.
	if (sfp_eth_i2c_read_str(fd, info->mfg, 20, sizeof(info->mfg)) < 0 ||
	    sfp_eth_i2c_read_str(fd, info->pn, 40, sizeof(info->pn)) < 0 ||
	    sfp_eth_i2c_read_str(fd, info->rev, 56, sizeof(info->rev)) < 0 ||
	    sfp_eth_i2c_read_str(fd, info->sn, 68, sizeof(info->sn)) < 0) {
		*info = sfp_eth_i2c_info_t{};
		return 0;
	}
	uint8_t diag_type;
	// Missing diagnostics, or an unreadable type byte, still count as a good read: the result is 1
	// with has_diag false.
	if (sfp_eth_i2c_read_reg(fd, SFP_A0, kDiagType, &diag_type, 1) != 1 || !(diag_type & kDiagImplemented))
		return 1;
	info->has_diag = true;
	uint8_t d[kDiagLen];
	if (sfp_eth_i2c_read_reg(fd, SFP_A2, kDiagFirst, d, sizeof(d)) < 0)
		return 0;
	// Temperature is the only signed word; the other four are unsigned.
	double temp = (int16_t)be16(&d[96 - kDiagFirst]), vcc = be16(&d[98 - kDiagFirst]);
	double bias = be16(&d[100 - kDiagFirst]), tx = be16(&d[102 - kDiagFirst]), rx = be16(&d[104 - kDiagFirst]);
	if (diag_type & kDiagExternal) {
		uint8_t c[kCalLen];
		if (sfp_eth_i2c_read_reg(fd, SFP_A2, kCalFirst, c, sizeof(c)) < 0)
			return 0;
		external_calibration(c, &temp, &vcc, &bias, &tx, &rx);
	}
	// Scales the calibrated units: temperature in 1/256 degree, Vcc in 100 microvolts, bias in 2
	// microamperes, power in 0.1 microwatt shown as milliwatts. A tx word of 5000 gives 0.5 mW.
	info->temp = temp / 256.0;
	info->vcc = vcc * 0.0001;
	info->tx_bias = bias * 2e-6;
	info->tx_power = tx * 1e-7 * 1000;
	info->rx_power = rx * 1e-7 * 1000;
	// The status byte sits at 110, the alarm flags at 112-113 and the warning flags at 116-117,
	// all indexed from byte 96.
	info->stat = d[110 - kDiagFirst];
	info->alarm = be16(&d[112 - kDiagFirst]);
	info->warn = be16(&d[116 - kDiagFirst]);
	return 1;
}

// Alarm and warning bits 15 down to 6, each with the value it concerns.
static const struct {
	const char *name;
	// A pointer to the member holding the value each flag concerns, read from the module's info
	// when printing.
	double sfp_eth_i2c_info_t::*value;
} flag_bits[10] = {
	{"TEMP_HIGH", &sfp_eth_i2c_info_t::temp},	 {"TEMP_LOW", &sfp_eth_i2c_info_t::temp},
	{"VCC_HIGH", &sfp_eth_i2c_info_t::vcc},		 {"VCC_LOW", &sfp_eth_i2c_info_t::vcc},
	{"TXBIAS_HIGH", &sfp_eth_i2c_info_t::tx_bias},	 {"TXBIAS_LOW", &sfp_eth_i2c_info_t::tx_bias},
	{"TXPOWER_HIGH", &sfp_eth_i2c_info_t::tx_power}, {"TXPOWER_LOW", &sfp_eth_i2c_info_t::tx_power},
	{"RXPOWER_HIGH", &sfp_eth_i2c_info_t::rx_power}, {"RXPOWER_LOW", &sfp_eth_i2c_info_t::rx_power},
};

// Status bits 7 down to 0.
static const char *const stat_bits[8] = {
	"TX_DISABLE", "TX_DIS_OVR", "RS1", "RS0", "RS0_OVR", "TX_FAULT", "RX_LOS", "DRDYn",
};

int sfp_eth_i2c_get_info_print(int fd, const char *name, sfp_eth_i2c_info_t *info)
{
	// The previous flags are saved before the read overwrites info, so a change can only be seen
	// when the caller keeps info from one call to the next.
	uint16_t alarm = info->alarm, warn = info->warn;
	uint8_t stat = info->stat;
	int rc = sfp_eth_i2c_get_info(fd, info);
	if (rc != 1)
		return rc;
	// A module without diagnostics returns 0 here, where get_info alone would return 1.
	if (!info->has_diag)
		return 0;
	// The link monitor's trace of every module, whatever the verbosity.
	con_print(CON_DBG, "SFP %s Diag [°C]%3.2f [V]%3.2f TX[uA]%3.2f TX[mW]%3.2f RX[mW]%3.2f", name, info->temp,
		  info->vcc, info->tx_bias * 1000000, info->tx_power, info->rx_power);
	// A changed word reports all its set bits.
	if (info->warn != warn)
		for (int i = 0; i < 10; i++)
			if (info->warn & (0x8000 >> i))
				con_warn("SPF %s %-10s (%3.2f)", name, flag_bits[i].name, info->*flag_bits[i].value);
	// As with the warnings, bit 15 is index 0: 0x8000 >> 0 tests TEMP_HIGH and 0x8000 >> 9
	// (0x0040) tests RXPOWER_LOW.
	if (info->alarm != alarm)
		for (int i = 0; i < 10; i++)
			if (info->alarm & (0x8000 >> i))
				con_err("SPF %s %-10s (%3.2f)", name, flag_bits[i].name, info->*flag_bits[i].value);
	if (info->stat != stat)
		for (int i = 0; i < 8; i++)
			if (info->stat & (0x80 >> i))
				con_info("SPF %s %-10s", name, stat_bits[i]);
	return 1;
}

int sfp_eth_i2c_print_hexdump(int fd)
{
	// Room for both pages: A0h in the first 256 bytes and A2h in the second.
	uint8_t mem[512] = {0};
	if (sfp_eth_i2c_read_reg(fd, SFP_A0, 0, mem, 256) < 0)
		return -1;
	if (mem[kIdentifier] == 0x00 || mem[kIdentifier] == 0xff)
		return -1;
	size_t len = 256;
	// A2h is dumped only when the module claims diagnostics and the page reads; otherwise the dump
	// is A0h alone, 16 rows.
	if ((mem[kDiagType] & kDiagImplemented) && sfp_eth_i2c_read_reg(fd, SFP_A2, 0, mem + 256, 256) >= 0)
		len = 512;
	// Offsets run on across the pages, so A2h byte 0 shows as 0x100.
	for (size_t o = 0; o < len; o += 16)
		hexdump_row(stdout, (uint32_t)o, mem + o);
	fflush(stdout);
	return 0;
}

// A port number as typed: decimal digits only, nothing after them.
static bool parse_port_number(const char *s, const char **end, int *out)
{
	// strtol would accept leading blanks and a sign, so a digit is required first.
	if (!isdigit((unsigned char)*s))
		return false;
	char *e;
	errno = 0;
	long v = strtol(s, &e, 10);
	// Values that overflow or lie beyond int are refused rather than cut.
	if (errno || v > INT_MAX)
		return false;
	*out = (int)v;
	*end = e;
	return true;
}

static const char *device_path(const char *device)
{
	const char *end;
	int a, b;
	if (strncmp(device, "/dev/i2c-", 9) == 0)
		return device;
	if (strncmp(device, "CH", 2) == 0) {
		// CHa.b needs both numbers and nothing after them: CH2.1 passes, while CH2, CH2.1x and
		// CH2.+1 fail.
		if (!parse_port_number(device + 2, &end, &a) || *end != '.' || !parse_port_number(end + 1, &end, &b) ||
		    *end) {
			con_err("Cant parse %s! [not CH0/1/.../5.0/1]", device);
			return nullptr;
		}
		if (const char *path = zerinhub04_lookup_i2c_ch(a, b))
			return path;
	} else if (strncmp(device, "XG", 2) == 0) {
		if (!parse_port_number(device + 2, &end, &a) || *end) {
			con_err("Cant parse %s! [not XG0/1/2/3]", device);
			return nullptr;
		}
		if (const char *path = zerinhub04_lookup_i2c_eth(a))
			return path;
	} else {
		con_err("Cant parse %s! [not /dev/i2c-x, XG0/1/2/3, CH0/1/.../5.0/1]", device);
		return nullptr;
	}
	// Reached when a well-formed name has no matching bus.
	con_err("zerinhub04_lookup_i2c() failed!");
	return nullptr;
}

int print_eth_info(const char *device)
{
	const char *found = device_path(device);
	if (!found)
		return 1;
	// A copy, because the lookup returns its per-thread buffer.
	std::string path = found;
	con_info("Opening %s...", path.c_str());
	unique_fd fd(hal_i2c_open(path.c_str()));
	if (!fd) {
		con_err("Failed to open %s!", path.c_str());
		return 1;
	}
	if (!sfp_eth_i2c_is_present(fd.get())) {
		con_err("No SFP present on %s!", path.c_str());
		return 1;
	}
	// A module that answered the presence check may still fail the dump
	// (pulled, or silent since): that is no success.
	int rc = sfp_eth_i2c_print_hexdump(fd.get());
	if (rc < 0) {
		con_err("Failed to read SFP on %s!", path.c_str());
		return 1;
	}
	return 0;
}

std::string sfp_clean_str(const char *s)
{
	std::string out;
	// Bytes outside printable ASCII become '?', so a module's string puts no control codes on the
	// console: a tab prints as '?'.
	for (; *s; s++)
		out += (unsigned char)*s >= 0x20 && (unsigned char)*s < 0x7f ? *s : '?';
	return out;
}
