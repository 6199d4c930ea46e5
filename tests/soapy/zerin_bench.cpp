// Costs of the "zerin" device's register paths, for the closing figures:
//   zerin_bench read-block|read-loop|write-block|write-loop REPS
//       64 Ki words through readRegisters/writeRegisters on FEC_DMOVER, or a
//       plain loop of 32-bit loads/stores over the same window, REPS times
//   zerin_bench read-register N    N single readRegister calls
//   zerin_bench find N             N discoveries after the first
// The device is made in every mode, so whole-process times compare. Each
// mode prints the time of its measured part. Run it against a virtual hub
// (ZERIN_SIM) with SOAPY_SDR_PLUGIN_PATH at the module of a build without
// sanitizers.
#include <SoapySDR/Device.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/hal.h"
#include "common/uio.h"

namespace {

constexpr size_t kWords = 64 * 1024;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr,
			"usage: zerin_bench read-block|read-loop|write-block|write-loop|read-register|find N\n");
		return 2;
	}
	std::string mode = argv[1];
	long n = strtol(argv[2], nullptr, 10);
	SoapySDR::Device *dev = SoapySDR::Device::make("driver=zerin");
	void *win = uio_map(UIO_FEC_DMOVER_NAME, UIO_FEC_DMOVER_LEN);
	if (!win) {
		fprintf(stderr, "zerin_bench: cannot map %s\n", UIO_FEC_DMOVER_NAME);
		return 1;
	}
	std::vector<unsigned> block(kWords, 0x5a5a5a5a);
	volatile uint32_t sink = 0;
	auto t0 = std::chrono::steady_clock::now();
	if (mode == "read-block") {
		for (long r = 0; r < n; r++)
			sink = sink + dev->readRegisters("FEC_DMOVER", 0, kWords)[kWords - 1];
	} else if (mode == "read-loop") {
		for (long r = 0; r < n; r++) {
			std::vector<unsigned> out(kWords);
			for (size_t i = 0; i < kWords; i++)
				out[i] = hal_rd32(win, 4 * (uint32_t)i);
			sink = sink + out[kWords - 1];
		}
	} else if (mode == "write-block") {
		for (long r = 0; r < n; r++)
			dev->writeRegisters("FEC_DMOVER", 0, block);
	} else if (mode == "write-loop") {
		for (long r = 0; r < n; r++)
			for (size_t i = 0; i < kWords; i++)
				hal_wr32(win, 4 * (uint32_t)i, block[i]);
	} else if (mode == "read-register") {
		for (long r = 0; r < n; r++)
			sink = sink + dev->readRegister("ZERIN_TOP", 0x0c);
	} else if (mode == "find") {
		SoapySDR::Device::enumerate("driver=zerin");
		t0 = std::chrono::steady_clock::now();
		for (long r = 0; r < n; r++)
			sink = sink + (uint32_t)SoapySDR::Device::enumerate("driver=zerin").size();
	} else {
		fprintf(stderr, "zerin_bench: unknown mode %s\n", mode.c_str());
		return 2;
	}
	double s = seconds_since(t0);
	printf("%s %ld: %.6f s, %.1f ns per %s\n", mode.c_str(), n, s,
	       s * 1e9 / (double)n /
		       (mode.find("-block") != std::string::npos || mode.find("-loop") != std::string::npos
				? (double)kWords
				: 1.0),
	       mode.find("-block") != std::string::npos || mode.find("-loop") != std::string::npos ? "word" : "call");
	uio_unmap(win, UIO_FEC_DMOVER_LEN);
	SoapySDR::Device::unmake(dev);
	return 0;
}
