#!/usr/bin/env bash
# hubmetrics for aarch64 under qemu: one pass over the documents that the
# cross-built fabricmon -l writes against the virtual hub.
. "$(dirname "$0")/qemu_lib.sh"

ZERIN_SIM=$hub timeout -k 5 30 "$QEMU" "$cross/bin/fabricmon" -l >"$tmp/loop.out" 2>&1 &
bg_pids+=($!)
docs=$hub/root/var/www/zerin
for _ in $(seq 150); do
	[ -s "$docs/status.json" ] && [ -s "$docs/web_status.json" ] && break
	sleep 0.1
done
[ -s "$docs/status.json" ] || fail "fabricmon -l wrote no status.json: $(cat "$tmp/loop.out")"

mkdir -p "$tmp/prom"
run hubmetrics --textfile "$tmp/prom" --once
expect "hubmetrics status" 0 "$status"
prom=$(cat "$tmp/prom/zerin.prom")
expect_in "read ok" 'zerin_status_read_ok{document="status.json"} 1' "$prom"
expect_in "a port family" "# TYPE zerin_port_" "$prom"
echo "hubmetrics under qemu: ok"
