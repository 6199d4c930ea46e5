// A SoapySDR client of this build, run against one virtual hub per call:
// the module reads the hardware identity once per process.
//   zerin_probe find [ARGS]   discovery results, "key=value" lines, "--" between
//   zerin_probe info          hardware key and info of a made device
// Log lines go to stderr as "LEVEL message"; a failure prints "error: TEXT"
// and exits 1.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Logger.hpp>
#include <cstdio>
#include <exception>
#include <string>

static void log_handler(const SoapySDRLogLevel level, const char *message)
{
	fprintf(stderr, "%d %s\n", (int)level, message);
}

int main(int argc, char **argv)
{
	SoapySDR::registerLogHandler(log_handler);
	std::string cmd = argc > 1 ? argv[1] : "";
	try {
		if (cmd == "find") {
			auto results = SoapySDR::Device::enumerate(argc > 2 ? argv[2] : "");
			for (size_t i = 0; i < results.size(); i++) {
				if (i)
					printf("--\n");
				for (auto &kv : results[i])
					printf("%s=%s\n", kv.first.c_str(), kv.second.c_str());
			}
			return 0;
		}
		if (cmd == "info") {
			SoapySDR::Device *dev = SoapySDR::Device::make("driver=zerin");
			printf("key=%s\n", dev->getHardwareKey().c_str());
			for (auto &kv : dev->getHardwareInfo())
				printf("%s=%s\n", kv.first.c_str(), kv.second.c_str());
			SoapySDR::Device::unmake(dev);
			return 0;
		}
	} catch (const std::exception &e) {
		printf("error: %s\n", e.what());
		return 1;
	}
	fprintf(stderr, "usage: zerin_probe find [ARGS] | info\n");
	return 2;
}
