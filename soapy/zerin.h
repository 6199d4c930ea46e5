// The hub as the SoapySDR device "zerin": hardware identity, register
// interfaces over the fabric windows and the CPLD.
#pragma once

#include <SoapySDR/Device.hpp>
#include <cstdint>
#include <string>
#include <vector>

// Process-wide hardware identity, read once on first use.
class ZerinVersionInfo {
public:
	// Reads the hardware on the first call; a fill that throws is retried by
	// the next caller.
	static ZerinVersionInfo &instance();

	std::string label = "ZERIN-HUB-Uninitialized";
	std::string revision = "ZERIN-HUB-Uninitialized";
	std::string serial = "ZH4U000000";
	std::string firmware = "unknown";
	std::string fpga = "unknown";
	std::string cpld = "unknown";
	std::string som = "unknown";

private:
	ZerinVersionInfo();
};

class Zerin : public SoapySDR::Device {
public:
	// Throws std::runtime_error naming a window that cannot be mapped.
	explicit Zerin(const SoapySDR::Kwargs &args);
	~Zerin() override;
	Zerin(const Zerin &) = delete;
	Zerin &operator=(const Zerin &) = delete;

	std::string getDriverKey() const override;
	std::string getHardwareKey() const override;
	SoapySDR::Kwargs getHardwareInfo() const override;

	std::vector<std::string> listRegisterInterfaces() const override;
	void writeRegister(const std::string &name, const unsigned addr, const unsigned value) override;
	unsigned readRegister(const std::string &name, const unsigned addr) const override;
	void writeRegisters(const std::string &name, const unsigned addr, const std::vector<unsigned> &value) override;
	std::vector<unsigned> readRegisters(const std::string &name, const unsigned addr,
					    const size_t length) const override;

	SoapySDR::ArgInfoList getSettingInfo() const override;
	void writeSetting(const std::string &key, const std::string &value) override;
	std::string readSetting(const std::string &key) const override;

	// A mapped register window.
	struct Window {
		const char *uio;
		uint32_t length;
		void *base;
	};

private:
	// Null for a name that is not a window interface.
	const Window *window(const std::string &name) const;
	std::vector<unsigned> read_snooper(size_t length) const;
	void load_framer(const std::string &value);

	Window top_, fec_, dec_, fec_dmover_, dec_dmover_;
};

// The identity record's text from the CPLD's user flash, up to its first
// NUL; false when there is none. Throws std::runtime_error when JTAG
// cannot be had (the JTAG layer has said why).
bool zerin_identity_record(std::string *text);

// The last IPv6 address of an interface in getifaddrs order, with
// "%SCOPE" when scoped; empty when it has none.
std::string getIPv6Address(const std::string &ifname);

// SoapySDR's logger, for the module and the shared code it links.
void zerin_log_attach();
