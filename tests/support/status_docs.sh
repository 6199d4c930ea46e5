#!/usr/bin/env bash
# Status documents as fabricmon -l writes them, for the tests of what reads
# them (the page, hubmetrics): a virtual hub with SFP modules in XG0 (with
# diagnostics), XG1 (without) and chain 0's first slot, links up, traffic
# running, a power-control fault on CHAIN 1 that the watchdog confirms and
# counts, and an identity record whose label needs escaping.
# Usage: status_docs.sh BIN_DIR SRC_DIR OUT_DIR. Leaves the hub in
# OUT_DIR/hub and the documents in OUT_DIR; nothing keeps running.
set -euo pipefail
rm -rf "$3"
mkdir -p "$3"
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd) out=$(cd "$3" && pwd)
work=$(mktemp -d)
pids=()
stop() {
	local p
	for p in "${pids[@]}"; do
		kill -INT "$p" 2>/dev/null || true
	done
	for p in "${pids[@]}"; do
		# Never wait for ever: a process that ignores SIGINT gets SIGKILL.
		for ((i = 0; i < 50; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
		kill -KILL "$p" 2>/dev/null || true
		wait "$p" 2>/dev/null || true
	done
	pids=()
}
trap 'stop; rm -rf "$work"' EXIT
# Waits up to $2 seconds for file $1 to hold $3.
wait_for() {
	for ((i = 0; i < $2 * 10; i++)); do
		grep -q -- "$3" "$1" 2>/dev/null && return 0
		sleep 0.1
	done
	echo "status_docs: no '$3' in $1 after $2 s" >&2
	cat "$1" >&2 || true
	return 1
}

hub=$out/hub
"$bin/hubsim" create "$hub" >/dev/null
ZERIN_SIM=$hub "$bin/idflash" w '{"serial":"ZH4U000123","model":"hub04","revision":"b","label":"Mast <7> & \"east\""}' >/dev/null

# SFF-8472 module memories: A0h identity (and A2h diagnostics: 36.5 degrees,
# 3.30 V, 6.5 mA bias, 0.60 mW out, 0.50 mW in).
python3 - "$work" <<'PY'
import sys
def module(vendor, pn, sn, diag):
    m = bytearray(512 if diag else 256)
    m[0:3] = b"\x03\x04\x07"
    m[3:11] = bytes([0x10, 0, 0, 0, 0, 0, 0, 0])
    m[20:36] = vendor.ljust(16).encode()
    m[40:56] = pn.ljust(16).encode()
    m[56:60] = b"A   "
    m[60:62] = b"\x03\x52"
    m[63] = sum(m[0:63]) % 256
    m[68:84] = sn.ljust(16).encode()
    m[84:92] = b"180312  "
    m[92] = 0x68 if diag else 0
    m[95] = sum(m[64:95]) % 256
    if diag:
        m[256:264] = bytes([0x4e, 0, 0xf3, 0, 0x49, 0, 0xf8, 0])
        m[351] = sum(m[256:351]) % 256
        m[352:362] = bytes([0x24, 0x80, 0x80, 0xe8, 0x0c, 0xb2, 0x17, 0x70, 0x13, 0x88])
    return m
d = sys.argv[1]
open(d + "/sr.bin", "wb").write(module("FINISAR CORP.", "FTLX8571D3BCL", "AQG0V7B", True))
open(d + "/plain.bin", "wb").write(module("ACME OPTICS", "AC-10G-LR", "PLAIN01", False))
open(d + "/chain.bin", "wb").write(module("AVAGO", "AFBR-57D7APZ", "CH0SLOT0", True))
PY
sim() { "$bin/hubsim" "$1" "$hub" "${@:2}" >/dev/null; }
sim sfp XG0 load "$work/sr.bin"
sim sfp XG1 load "$work/plain.bin"
sim sfp CH0.0 load "$work/chain.bin"
sim set top 0x8c 0x0301 # XG0 up; modules in XG0 and XG1
sim set top 0x90 0x0100 # chain 0, slot 0
sim set top 0x98 0x00010101
sim rate clocks
sim rate xg0_rx_packets 1250000 xg0_tx_packets 830000 ch0_rx_packets 4200
sim set cpld 0x07 0x5000

# A private system bus with the watchdog's policy; as another user than
# root, that user may own the watchdog's name.
extra=""
[ "$(id -u)" -eq 0 ] || extra="<policy user=\"$(id -un)\"><allow own=\"us.vtrl.cpldtool\"/></policy>"
sed -e "s|@SOCKET@|$work/bus|" -e "s|@POLICY@|$src/hub_04/cpldwatchd/us.vtrl.cpldtool.conf|" \
	-e "s|@EXTRA@|$extra|" "$src/tests/support/system-bus.conf.in" >"$work/bus.conf"
dbus-daemon --nofork --config-file="$work/bus.conf" 2>"$work/bus.err" &
pids+=($!)
for ((i = 0; i < 50; i++)); do
	[ -S "$work/bus" ] && break
	sleep 0.1
done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus ZERIN_SIM=$hub

"$bin/cpldwatchd" -d 2>"$work/watchd" &
pids+=($!)
wait_for "$work/watchd" 10 "Entering CPLD monitor loop"
"$bin/fabricmon" -l 2>"$work/loop" &
loop=$!
pids+=($loop)
wait_for "$work/loop" 10 "Entering the link monitor loop"
docs=$hub/root/var/www/zerin
"$bin/hubsim" set "$hub" cpld 0x27 0x40 >/dev/null # CHAIN 1
# Confirmed after more than 4 seconds, then the next pass of the loop.
python3 - "$docs/web_status.json" <<'PY'
import json, sys, time
end = time.time() + 15
while time.time() < end:
    try:
        if json.load(open(sys.argv[1]))["pwr_ctrl_ch_1_fail_cnt"]["text"] == "1":
            sys.exit(0)
    except (OSError, ValueError, KeyError):
        pass
    time.sleep(0.1)
sys.exit("status_docs: the fault count never reached the page")
PY
kill -INT "$loop"
wait "$loop"
stop
cp "$docs/status.json" "$docs/web_status.json" "$out/"
