// The shared code's console messages go to SoapySDR's logger: a module must
// not write to the application's stderr on its own.
#include <SoapySDR/Logger.hpp>
#include <string>

#include "common/console.h"
#include "soapy/zerin.h"

namespace {

// A line started by a *_PART message, completed by the next one.
std::string pending;

void zerin_log_sink(con_class cls, const char *body)
{
	if (cls == CON_WARN_PART || cls == CON_INFO_PART) {
		pending += body;
		return;
	}
	SoapySDRLogLevel level = SOAPY_SDR_INFO;
	if (cls == CON_ERR)
		level = SOAPY_SDR_ERROR;
	else if (cls == CON_WARN)
		level = SOAPY_SDR_WARNING;
	else if (cls == CON_DBG)
		level = SOAPY_SDR_DEBUG;
	std::string line = pending + body;
	pending.clear();
	while (!line.empty() && line.back() == '\n')
		line.pop_back();
	SoapySDR::logf(level, "%s", line.c_str());
}

} // namespace

void zerin_log_attach() { con_set_sink(zerin_log_sink); }
