// Discovery, the factory and the module's entry in SoapySDR's registry.
#include <SoapySDR/Registry.hpp>

#include "soapy/zerin.h"

namespace {

SoapySDR::KwargsList findZerin(const SoapySDR::Kwargs &args)
{
	const ZerinVersionInfo &info = ZerinVersionInfo::instance();
	SoapySDR::Kwargs found = {
		{"type", "zerin"},     {"serial", info.serial},	    {"revision", info.revision},
		{"label", info.label}, {"firmware", info.firmware}, {"fpga", info.fpga},
		{"cpld", info.cpld},   {"som", info.som},
	};
	for (const char *key : {"type", "serial", "revision"}) {
		auto it = args.find(key);
		if (it != args.end() && it->second != found.at(key))
			return {};
	}
	return {found};
}

SoapySDR::Device *makeZerin(const SoapySDR::Kwargs &args) { return new Zerin(args); }

// Before the registry entry, so that discovery already logs through SoapySDR.
struct LogAttach {
	LogAttach() { zerin_log_attach(); }
} log_attach;

SoapySDR::Registry registerZerin("zerin", &findZerin, &makeZerin, "0.8");

} // namespace
