#!/usr/bin/env bash
# The SDR module for aarch64 under qemu: Debian's arm64 SoapySDRUtil, on
# the arm64 SoapySDR runtime, loads the cross-built module and finds the
# virtual hub. Skipped while the tree has no SoapySDR module.
. "$(dirname "$0")/qemu_lib.sh"

# A module is a shared library that links SoapySDR, whatever its name.
module=""
for so in $(find "$cross" -name '*.so' -not -path '*/_CPack_Packages/*' -not -path '*/qemu-tools/*'); do
	if readelf -d "$so" | grep -q 'NEEDED.*libSoapySDR'; then
		module=$so
		break
	fi
done
if [ -z "$module" ]; then
	if grep -rqs --include=CMakeLists.txt --exclude-dir='build*' --exclude-dir=.git \
		-e 'find_package(SoapySDR' -e 'SOAPY_SDR_MODULE_UTIL' "$src"; then
		fail "the tree builds a SoapySDR module but $cross has none"
	fi
	echo "SKIP: no SoapySDR module in this tree yet"
	exit 77
fi

# arm64 SoapySDRUtil: its package cannot sit beside the host's, so it is
# unpacked into the cross build, once.
tools=$cross/qemu-tools
util=$tools/root/usr/bin/SoapySDRUtil
if [ ! -x "$util" ]; then
	mkdir -p "$tools"
	(cd "$tools" && apt-get download -q soapysdr-tools:arm64 >/dev/null 2>&1) ||
		fail "cannot fetch soapysdr-tools:arm64 (scripts/bootstrap.sh --cross, apt-get update)"
	dpkg -x "$tools"/soapysdr-tools_*_arm64.deb "$tools/root"
fi

status=0
ZERIN_SIM=$hub SOAPY_SDR_PLUGIN_PATH=$(dirname "$module") timeout -k 5 60 "$QEMU" "$util" --find >"$tmp/out" 2>&1 ||
	status=$?
out=$(cat "$tmp/out")
expect "SoapySDRUtil --find status" 0 "$status"
case "$out" in *"[ERROR]"*) fail "SoapySDRUtil reported an error: $out" ;; esac
expect_in "SoapySDRUtil --find" "Found device 0" "$out"
echo "SDR module under qemu: ok ($module)"
