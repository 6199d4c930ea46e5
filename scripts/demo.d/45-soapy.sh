# libZerinSDR: the hub as a SoapySDR device, probed by SoapySDR's own tool.
step "SoapySDRUtil: the hub as the SoapySDR device \"zerin\""
export SOAPY_SDR_PLUGIN_PATH=$(cd "$build/lib/SoapySDR/modules0.8" && pwd)
# SoapySDRUtil is not built with sanitizers: it takes their runtimes
# first when the module is.
if grep -q '^HUB_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
	LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
		ASAN_OPTIONS=detect_leaks=0 run SoapySDRUtil --probe="driver=zerin"
else
	run SoapySDRUtil --probe="driver=zerin"
fi
unset SOAPY_SDR_PLUGIN_PATH
