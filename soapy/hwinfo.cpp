// The device's windows, the hardware identity and the answers built on it.
#include <SoapySDR/Logger.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/hal.h"
#include "common/reg_access.h"
#include "common/regs/top.h"
#include "common/uio.h"
#include "jbi/cpld_cmd.h"
#include "jbi/jbi_jtag.h"
#include "soapy/zerin.h"

namespace {

// Flash address of the identity record that zerin_identity_record reads through the JTAG flash
// reader.
constexpr uint16_t kIdentityAddress = 0x200;
constexpr char kFirmwareVersion[] = "2020.11.0.1-0-53c84bf";
constexpr char kConfigReg[] = "/sys/firmware/zynqmp/config_reg";
// Written to config_reg before reading it back; the read that follows returns at most kIdcodeChars
// characters.
constexpr char kIdcodeRequest[] = "0xffca0040\n";
constexpr size_t kIdcodeChars = 11;
// Clears the top four bits of the code, so codes that differ only there select the same SoM name
// below.
constexpr uint32_t kIdcodeMask = 0x0fffffff;
constexpr uint32_t kIdcodeZu9eg = 0x04738093;
constexpr uint32_t kIdcodeZu6eg = 0x04739093;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 127 characters is cut short by vsnprintf, which still ends the buffer with a
// NUL.
std::string format(const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

// An absent key gives an empty string, so a record that lacks a field leaves that part of the
// answer blank.
std::string json_string(const nlohmann::json &record, const char *key) { return record.value(key, std::string()); }

// The JTAG layer has said why; ending the application is not ours to do.
struct jtag_unavailable : std::runtime_error {
	jtag_unavailable() : std::runtime_error("JTAG unavailable") {}
};

// Installed as the JTAG fail handler, so a JTAG failure unwinds through read_flash_checksum_block
// to the catch in zerin_identity_record.
[[noreturn]] void throw_jtag_unavailable() { throw jtag_unavailable(); }

// With no record, or with JTAG unavailable, the fields keep the values they had. A record that
// does not parse throws out of the constructor. The revision is model and revision joined and
// upper-cased: model "hub" with revision "b2" gives "HUB-B2".
void read_identity(ZerinVersionInfo &info)
{
	std::string text;
	try {
		if (!zerin_identity_record(&text))
			return;
	} catch (const jtag_unavailable &) {
		return;
	}
	nlohmann::json record = nlohmann::json::parse(text);
	std::string label = json_string(record, "label");
	std::string revision = json_string(record, "model") + "-" + json_string(record, "revision");
	std::string serial = json_string(record, "serial");
	std::transform(revision.begin(), revision.end(), revision.begin(),
		       [](unsigned char c) { return (char)toupper(c); });
	info.label = label;
	info.revision = revision;
	info.serial = serial;
}

} // namespace

bool zerin_identity_record(std::string *text)
{
	// One byte beyond the block and zero-filled, so a block that fills all FLASH_BLOCK_MAX bytes
	// still has a terminator.
	char buf[FLASH_BLOCK_MAX + 1] = {};
	// Set before every read, so a failure in this read ends in the catch below.
	jbi_set_jtag_fail_handler(throw_jtag_unavailable);
	int n;
	try {
		n = read_flash_checksum_block(kIdentityAddress, buf);
	} catch (const jtag_unavailable &) {
		// Released before rethrowing, so the port is closed on the failing path as well as the
		// normal one.
		close_jtag_hardware();
		throw;
	}
	// A radio application lives long: the port goes back to the header.
	close_jtag_hardware();
	// A count of zero or below means no record; the caller then keeps its defaults.
	if (n <= 0)
		return false;
	// The record ends at its first NUL; one that starts with it is empty
	// text, which the caller's parser refuses.
	*text = std::string(buf, strnlen(buf, FLASH_BLOCK_MAX));
	return true;
}

namespace {

// Register access is opened and closed around this one read. Bit 31 marks a dirty build and the
// rest prints in hex: 0x80001234 gives "1234-dirty".
std::string read_cpld_version()
{
	reg_access_init();
	uint32_t word = get_device_fw_version();
	reg_access_cleanup();
	return format("%x%s", word & 0x7fffffff, (word & 0x80000000) ? "-dirty" : "");
}

// The top window is mapped only for three reads; if it cannot be mapped, the fallback is returned.
// With version 0x21030201, build number 0x5a clean and the SDR flag set, the result is
// "2021.03.2.1-5a-sdr". RRH wins when both flags are set.
std::string read_fpga_version(const std::string &fallback)
{
	void *top = uio_map(UIO_TOP_NAME, UIO_TOP_LEN);
	if (!top)
		return fallback;
	uint32_t build = hal_rd32(top, FPGA_VERSION);
	uint32_t version = hal_rd32(top, FPGA_RELEASE);
	uint32_t flags = hal_rd32(top, LINK_CFG);
	uio_unmap(top, UIO_TOP_LEN);
	const char *suffix = (flags & LINK_CFG_RRH) ? "-rrh" : (flags & LINK_CFG_SDR) ? "-sdr" : "";
	return format("20%.2x.%.2x.%x.%x-%x%s%s", version >> 24, (version >> 16) & 0xff, (version >> 8) & 0xff,
		      version & 0xff, build & FPGA_VERSION_NUMBER, (build & FPGA_VERSION_MODIFIED) ? "-dirty" : "",
		      suffix);
}

std::string read_som(const std::string &fallback)
{
	long written = hal_file_write(kConfigReg, kIdcodeRequest, strlen(kIdcodeRequest));
	// Only a complete write counts. Certain errno values additionally log an open failure.
	bool asked = written == (long)strlen(kIdcodeRequest);
	if (written == -ENOENT || written == -EACCES || written == -EPERM || written == -EROFS || written == -ENXIO ||
	    written == -ENODEV || written == -EISDIR)
		SoapySDR::logf(SOAPY_SDR_WARNING, "failed to open %s", kConfigReg);
	if (!asked)
		SoapySDR::logf(SOAPY_SDR_WARNING, "failed to write %s", kConfigReg);
	// What the file holds answers the address written; without that write
	// it would be someone else's answer.
	char buf[kIdcodeChars + 1] = {};
	// Without the write, nothing is read, buf stays all zeros, the scan fails and the code becomes
	// 0, which maps to the fallback.
	long got = asked ? hal_file_read(kConfigReg, buf, kIdcodeChars) : 0;
	if (got < (long)kIdcodeChars)
		SoapySDR::logf(SOAPY_SDR_INFO, "read improperly from fs. chars read %d", got < 0 ? 0 : (int)got);
	buf[kIdcodeChars] = '\0';
	unsigned code = 0;
	// The text must start with a literal "0x" for the scan to take a number.
	int scanned = sscanf(buf, "0x%x", &code);
	if (scanned < 1) {
		code = 0;
		SoapySDR::logf(SOAPY_SDR_INFO, "failed to read idcode from buf: %s, err: %d", buf, scanned);
	}
	SoapySDR::logf(SOAPY_SDR_INFO, "idcode found for board 0x%x", code);
	switch (code & kIdcodeMask) {
	case kIdcodeZu9eg:
		return "zu9eg";
	case kIdcodeZu6eg:
		return "zu6eg";
	default:
		return fallback;
	}
}

void map_window(Zerin::Window &w)
{
	// Failure names the UIO device in the exception.
	w.base = uio_map(w.uio, w.length);
	if (!w.base)
		throw std::runtime_error(std::string("Zerin: failed to map ") + w.uio);
}

void unmap_window(Zerin::Window &w)
{
	// A null base is skipped, and base is cleared afterwards, so a window may be unmapped any
	// number of times whether or not it was mapped.
	if (w.base)
		uio_unmap(w.base, w.length);
	w.base = nullptr;
}

} // namespace

// The reads run in this order: identity over JTAG, CPLD through register access, FPGA through the
// top window, SoM through config_reg. fpga and som are passed their current values as fallbacks,
// so a failed read keeps them.
ZerinVersionInfo::ZerinVersionInfo()
{
	read_identity(*this);
	cpld = read_cpld_version();
	fpga = read_fpga_version(fpga);
	firmware = kFirmwareVersion;
	som = read_som(som);
}

// The hardware is read once per process; discovery and every device share the result.
ZerinVersionInfo &ZerinVersionInfo::instance()
{
	// A constructor that throws leaves it unconstructed for the next call.
	static ZerinVersionInfo info;
	return info;
}

Zerin::Zerin(const SoapySDR::Kwargs &)
    : top_{UIO_TOP_NAME, UIO_TOP_LEN, nullptr}, fec_{UIO_FEC_NAME, UIO_FEC_LEN, nullptr}, dec_{UIO_DEC_NAME,
											       UIO_DEC_LEN, nullptr},
      fec_dmover_{UIO_FEC_DMOVER_NAME, UIO_FEC_DMOVER_LEN, nullptr}, dec_dmover_{UIO_DEC_DMOVER_NAME,
										 UIO_DEC_DMOVER_LEN, nullptr}
{
	// One list drives both mapping and cleanup. Windows not yet mapped still have a null base and
	// are skipped when unmapping.
	Window *windows[] = {&top_, &fec_, &dec_, &fec_dmover_, &dec_dmover_};
	try {
		for (Window *w : windows)
			map_window(*w);
	} catch (...) {
		for (Window *w : windows)
			unmap_window(*w);
		throw;
	}
	// A failure here is only logged; the device still comes up with its windows mapped.
	int rc = reg_access_init();
	if (rc != 0)
		SoapySDR::logf(SOAPY_SDR_WARNING, "reg_access_init() = %d", rc);
}

Zerin::~Zerin()
{
	for (Window *w : {&top_, &fec_, &dec_, &fec_dmover_, &dec_dmover_})
		unmap_window(*w);
	// Pairs with the reg_access_init in the constructor.
	reg_access_cleanup();
}

std::string Zerin::getDriverKey() const { return "zerin"; }

// The hardware key is the upper-cased model-revision string from the identity record.
std::string Zerin::getHardwareKey() const { return ZerinVersionInfo::instance().revision; }

SoapySDR::Kwargs Zerin::getHardwareInfo() const
{
	const ZerinVersionInfo &info = ZerinVersionInfo::instance();
	return {
		{"serial", info.serial},     {"revision", info.revision}, {"label", info.label},
		{"firmware", info.firmware}, {"fpga", info.fpga},	  {"cpld", info.cpld},
		{"som", info.som},
	};
}
