#!/usr/bin/env bash
# What cpldwatchd -d costs: runs it against a virtual hub on a private
# system bus for a fixed time and reports its CPU time per poll and its
# peak resident memory.
#
#   scripts/bench-cpldwatchd.sh [BUILD_DIR [SECONDS]]
#
# Use a build without -DHUB_SANITIZE for figures that mean anything. Polls
# are counted from the debug line every poll prints at -v2 (its cost is in
# the figure); every register access goes through the virtual hub.
set -euo pipefail
build=${1:-build}
secs=${2:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d /tmp/zerin-bench.XXXXXX)
pids=()
cleanup() {
	local p
	for p in "${pids[@]}"; do
		kill "$p" 2>/dev/null || true
	done
	rm -rf "$work"
}
trap cleanup EXIT

sanitize=$(grep -s '^HUB_SANITIZE:' "$build/CMakeCache.txt" | cut -d= -f2 || true)
btype=$(grep -s '^CXX_FLAGS' "$build/hub_04/cpldwatchd/CMakeFiles/cpldwatchd.dir/flags.make" | cut -d= -f2- |
	sed -e 's/^ *//' || true)

"$bin/hubsim" create "$work/board"
chmod 755 "$work"
sed -e "s|@SOCKET@|$work/bus|" -e "s|@POLICY@|$src/hub_04/cpldwatchd/us.vtrl.cpldtool.conf|" -e "s|@EXTRA@||" \
	"$src/tests/cpld/system-bus.conf.in" >"$work/bus.conf"
dbus-daemon --nofork --config-file="$work/bus.conf" 2>/dev/null &
pids+=($!)
for ((i = 0; i < 50; i++)); do
	[ -S "$work/bus" ] && break
	sleep 0.1
done

ZERIN_SIM=$work/board DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus "$bin/cpldwatchd" -d -v2 2>"$work/err" &
pid=$!
pids+=("$pid")
# Start-up (library loading, bus connection, 32 signals) is measured
# apart from the polls that follow it.
sleep 2
warm_ns=$(awk '{ print $1 }' "/proc/$pid/schedstat")
warm_polls=$(grep -c 'cpld_stat = ' "$work/err" || true)
sleep "$secs"

# CPU time in nanoseconds from the scheduler; utime and stime (fields 14
# and 15 of /proc/PID/stat) only count whole clock ticks.
cpu_ns=$(awk '{ print $1 }' "/proc/$pid/schedstat")
read -r utime stime < <(sed -e 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12, $13 }')
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
kill -INT "$pid"
wait "$pid" || true
tck=$(getconf CLK_TCK)
polls=$(grep -c 'cpld_stat = ' "$work/err")

awk -v ns="$cpu_ns" -v wns="$warm_ns" -v wn="$warm_polls" -v u="$utime" -v s="$stime" -v t="$tck" -v n="$polls" -v secs="$secs" -v hwm="$hwm" \
	-v b="$build" -v san="${sanitize:-?}" -v bt="${btype:-?}" 'BEGIN {
	cpu = ns / 1e9
	printf "build            : %s (HUB_SANITIZE=%s; %s)\n", b, san, bt
	printf "start-up         : %.1f ms CPU, then %d polls in 2 s\n", wns / 1e6, wn
	printf "run              : %d s more, %d polls (%.2f per second)\n", secs, n - wn, (n - wn) / secs
	printf "CPU time         : %.4f s in all (ticks: %.2f s user, %.2f s system)\n", cpu, u / t, s / t
	printf "CPU, polls only  : %.4f s, %.4f%% of one core\n", (ns - wns) / 1e9, 100 * (ns - wns) / 1e9 / secs
	printf "CPU time per poll: %.1f us\n", (n > wn ? (ns - wns) / 1e3 / (n - wn) : 0)
	printf "peak RSS         : %.1f MiB (VmHWM %d kB)\n", hwm / 1024, hwm
}'
