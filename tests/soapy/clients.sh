#!/usr/bin/env bash
# libZerinSDR as clients that are not ours load it: SoapySDRUtil and the
# Python bindings from Debian, uninstrumented, so the module is the one of
# the build without sanitizers that `make package` makes ($1). Skipped (77)
# without that build, unless HUB_CROSS_REQUIRED is set (CI builds it).
set -euo pipefail
pkg=$1

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

module=$pkg/lib/SoapySDR/modules0.8/libZerinSDR.so
if [ ! -f "$module" ]; then
	[ -z "${HUB_CROSS_REQUIRED:-}" ] || fail "no module in $pkg (make package)"
	echo "SKIP: no build without sanitizers in $pkg (make package)"
	exit 77
fi
if readelf -d "$module" | grep NEEDED | grep -Eq 'libasan|libubsan'; then
	fail "$module is built with sanitizers; an uninstrumented client cannot load it"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hub=$tmp/hub
"$pkg/bin/hubsim" create "$hub" >/dev/null
# The module finds the virtual hub next to its module directory.
export ZERIN_SIM=$hub SOAPY_SDR_PLUGIN_PATH=$pkg/lib/SoapySDR/modules0.8
"$pkg/bin/idflash" w '{"serial":"ZH4U000123","model":"hub04","revision":"b","label":"bench 7"}' >/dev/null

expect_in() {
	case "$3" in
	*"$2"*) ;;
	*) fail "$1: [$2] not in [$3]" ;;
	esac
}

out=$(timeout 60 SoapySDRUtil --find="driver=zerin" 2>&1) || fail "SoapySDRUtil --find: $out"
expect_in "--find" "Found device 0" "$out"
expect_in "--find serial" "serial = ZH4U000123" "$out"
expect_in "--find label" "label = bench 7" "$out"
status=0
out=$(timeout 60 SoapySDRUtil --find="driver=zerin,serial=ZH4U000999" 2>&1) || status=$?
expect_in "--find with another serial" "No devices found!" "$out"
[ "$status" -ne 124 ] || fail "SoapySDRUtil --find hung"

out=$(timeout 60 SoapySDRUtil --probe="driver=zerin" 2>&1) || fail "SoapySDRUtil --probe: $out"
expect_in "--probe hardware key" "hardware=HUB04-B" "$out"
expect_in "--probe registers" "Registers: ZERIN_TOP, ZERIN_FEC, CPLDTOOL, FEC_DMOVER, DEC_DMOVER" "$out"
expect_in "--probe settings" "[key=PING_CHAINS, default=0, type=int]" "$out"

"$pkg/bin/hubsim" journal "$hub" --clear
out=$(timeout 60 /usr/bin/python3 - <<'PY' 2>&1
import SoapySDR

found = SoapySDR.Device.enumerate("driver=zerin")
assert len(found) == 1, found
assert found[0]["serial"] == "ZH4U000123", found[0]
dev = SoapySDR.Device("driver=zerin")
info = dev.getHardwareInfo()
print("key", dev.getHardwareKey())
print("label", info["label"])
print("link_cfg 0x%x" % dev.readRegister("ZERIN_TOP", 0x0C))
dev.writeSetting("PING_CHAINS", "5")
print("dec_endpoint", dev.readSetting("DEC_ENDPOINT"))
try:
    dev.readSetting("NOPE")
except RuntimeError as e:
    print("error", e)
PY
) || fail "python: $out"
expect_in "python key" "key HUB04-B" "$out"
expect_in "python label" "label bench 7" "$out"
expect_in "python register" "link_cfg 0x604" "$out"
expect_in "python endpoint" "dec_endpoint 3328" "$out"
expect_in "python error" "error Zerin::readSetting(NOPE) unknown key" "$out"
expect_in "python setting write" "top W 0xa0 0x5000000" "$("$pkg/bin/hubsim" journal "$hub")"
echo "clients: ok"
