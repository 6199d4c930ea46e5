// Named register interfaces: the fabric windows, the CPLD and the FEC
// snooper.
#include <SoapySDR/Logger.hpp>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/hal.h"
#include "common/reg_access.h"
#include "common/regs/top.h"
#include "soapy/zerin.h"

namespace {

// Only builds the exception; callers throw the value it returns.
std::runtime_error unknown_interface(const char *op, const std::string &name)
{
	return std::runtime_error(std::string("Zerin::") + op + "(" + name + ") unknown register interface");
}

// An access outside the mapping would hit whatever lies beyond it.
void check_address(const char *op, const std::string &name, const Zerin::Window &w, unsigned addr, size_t words)
{
	// As a signed value, addresses at or above 0x80000000 turn negative and are refused. With a
	// window length of 0x1000, address 0xffc passes for one word and fails for two. The 64-bit sum
	// keeps a large word count from wrapping.
	int32_t offset = (int32_t)addr;
	char text[32];
	snprintf(text, sizeof(text), "0x%x", addr);
	if (offset % 4 != 0)
		throw std::runtime_error(std::string("Zerin::") + op + "(" + name + ") address " + text +
					 " not a multiple of 4");
	if (offset < 0 || (uint64_t)offset + 4 * (uint64_t)words > w.length)
		throw std::runtime_error(std::string("Zerin::") + op + "(" + name + ") address " + text +
					 (words > 1 ? " and length " + std::to_string(words) : std::string()) +
					 " outside the window");
}

} // namespace

std::vector<std::string> Zerin::listRegisterInterfaces() const
{
	return {"ZERIN_TOP", "ZERIN_FEC", "CPLDTOOL", "FEC_DMOVER", "DEC_DMOVER"};
}

// Only names that allow single-word window access map here. CPLDTOOL and unknown names give null,
// so the callers fall through to their own cases.
const Zerin::Window *Zerin::window(const std::string &name) const
{
	if (name == "ZERIN_TOP")
		return &top_;
	if (name == "ZERIN_FEC")
		return &fec_;
	if (name == "FEC_DMOVER")
		return &fec_dmover_;
	if (name == "DEC_DMOVER")
		return &dec_dmover_;
	return nullptr;
}

void Zerin::writeRegister(const std::string &name, const unsigned addr, const unsigned value)
{
	if (const Window *w = window(name)) {
		check_address("writeRegister", name, *w, addr, 1);
		hal_wr32(w->base, addr, value);
		return;
	}
	if (name == "CPLDTOOL") {
		// The value is cut to 16 bits. A failure is logged, not thrown.
		int rc = reg_access_wr16(addr, (uint16_t)value);
		if (rc != 0)
			SoapySDR::logf(SOAPY_SDR_ERROR, "reg_access_wr16(%u, %u) = %d", addr, value, rc);
		return;
	}
	throw unknown_interface("writeRegister", name);
}

unsigned Zerin::readRegister(const std::string &name, const unsigned addr) const
{
	if (const Window *w = window(name)) {
		check_address("readRegister", name, *w, addr, 1);
		return hal_rd32(w->base, addr);
	}
	if (name == "CPLDTOOL") {
		uint16_t value = 0;
		// On failure, the logged result is still returned, as 0.
		int rc = reg_access_rd16(addr, &value);
		if (rc != 0)
			SoapySDR::logf(SOAPY_SDR_ERROR, "reg_access_rd16(%u) = %d", addr, rc);
		return value;
	}
	throw unknown_interface("readRegister", name);
}

void Zerin::writeRegisters(const std::string &name, const unsigned addr, const std::vector<unsigned> &value)
{
	// Block access is allowed only on the two data mover windows. The whole range is checked
	// before the first write, so a request that runs outside the window writes nothing.
	const Window *w = nullptr;
	if (name == "FEC_DMOVER")
		w = &fec_dmover_;
	else if (name == "DEC_DMOVER")
		w = &dec_dmover_;
	else
		throw unknown_interface("writeRegisters", name);
	check_address("writeRegisters", name, *w, addr, value.size());
	for (size_t i = 0; i < value.size(); i++)
		hal_wr32(w->base, addr + 4 * (uint32_t)i, value[i]);
}

std::vector<unsigned> Zerin::readRegisters(const std::string &name, const unsigned addr, const size_t length) const
{
	const Window *w = nullptr;
	if (name == "FEC_DMOVER")
		w = &fec_dmover_;
	else if (name == "DEC_DMOVER")
		w = &dec_dmover_;
	else if (name == "FEC_SNOOPER")
		return read_snooper(length);
	else
		throw unknown_interface("readRegisters", name);
	check_address("readRegisters", name, *w, addr, length);
	std::vector<unsigned> out(length);
	for (size_t i = 0; i < length; i++)
		out[i] = hal_rd32(w->base, addr + 4 * (uint32_t)i);
	return out;
}

// Reads whole beats while the status says VALID and returns at the beat marked LAST. The cap is
// checked only after a beat that is not last. With length 8 and four-word beats, a packet must end
// by its second beat, or this throws.
std::vector<unsigned> Zerin::read_snooper(size_t length) const
{
	std::vector<unsigned> out;
	// The reservation is capped so that a huge length does not allocate that much up front.
	out.reserve(std::min<size_t>(length, 4096));
	for (;;) {
		uint32_t status = hal_rd32(top_.base, FEC_SNOOP_STAT);
		if (!(status & FEC_SNOOP_STAT_VALID))
			throw std::runtime_error("fec snooper ran out of data before last!");
		for (unsigned i = 0; i < FEC_SNOOP_BEAT_WORDS; i++)
			out.push_back(hal_rd32(top_.base, FEC_SNOOP_DATA(i)));
		if (status & FEC_SNOOP_STAT_LAST)
			return out;
		if (out.size() >= length)
			throw std::runtime_error("fec snooper packet longer than supplied length!");
	}
}
