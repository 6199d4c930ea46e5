# cpldwatchd: a private system bus, the watchdog on it, a power-control
# fault on CHAIN 1, and the signal that reports it. Sourced by demo.sh.

cw_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cw_dir=$hub/cpldwatchd
mkdir -p "$cw_dir"
chmod 755 "$cw_dir"
cw_bus=unix:path=$cw_dir/system_bus_socket
cw_pids=()
cw_stop() {
	local p
	for p in "${cw_pids[@]}"; do
		kill "$p" 2>/dev/null || true
	done
	cw_pids=()
}
trap 'cw_stop; rm -rf "$hub"' EXIT

# Waits up to $2 seconds for file $1 to hold $3.
cw_wait() {
	local i
	for ((i = 0; i < $2 * 10; i++)); do
		grep -q -- "$3" "$1" 2>/dev/null && return 0
		sleep 0.1
	done
	return 1
}

step "cpldwatchd: a private system bus with the watchdog's policy"
sed -e "s|@SOCKET@|$cw_dir/system_bus_socket|" \
	-e "s|@POLICY@|$cw_src/hub_04/cpldwatchd/us.vtrl.cpldtool.conf|" -e "s|@EXTRA@||" \
	"$cw_src/tests/support/system-bus.conf.in" >"$cw_dir/bus.conf"
printf '$ dbus-daemon --nofork --config-file=%s &\n' "$cw_dir/bus.conf"
dbus-daemon --nofork --config-file="$cw_dir/bus.conf" 2>/dev/null &
cw_pids+=($!)
for ((i = 0; i < 50; i++)); do
	[ -S "$cw_dir/system_bus_socket" ] && break
	sleep 0.1
done
export DBUS_SYSTEM_BUS_ADDRESS=$cw_bus
printf '$ dbus-monitor --system "type=%s,interface=%s" &\n' "'signal'" "'us.vtrl.cpldtool_if'"
dbus-monitor --system "type='signal',interface='us.vtrl.cpldtool_if'" >"$cw_dir/monitor" 2>/dev/null &
cw_pids+=($!)
cw_wait "$cw_dir/monitor" 5 member=NameLost || true

step "cpldwatchd -d: publish the 32 fault counts, then poll every 250 ms"
printf '$ %s -d &\n' "$bin/cpldwatchd"
"$bin/cpldwatchd" -d 2>"$cw_dir/watchd" &
cw_pids+=($!)
cw_wait "$cw_dir/watchd" 5 "Entering CPLD monitor loop"
run dbus-send --system --print-reply --dest=us.vtrl.cpldtool /us/vtrl/cpldtool us.vtrl.cpldtool_if.Ping
printf 'signals heard so far: %s\n' "$(grep -c 'member=.*_fail_cnt' "$cw_dir/monitor")"

step "A power-control fault on CHAIN 1 (bit 6 of PWR_CTRL_ERR, pwr_err in the status mirror)"
run "$bin/hubsim" set "$hub/board" cpld 0x27 0x40
run "$bin/hubsim" set "$hub/board" top 0xb4 0x10002000
echo "(the watchdog waits more than 4 seconds before it confirms and clears a fault)"
cw_wait "$cw_dir/monitor" 8 "member=pwr_ctrl_ch_1_fail_cnt" >/dev/null
# The start-up signal carries 0; the one after the clear carries 1.
for ((i = 0; i < 80; i++)); do
	[ "$(grep -A1 'member=pwr_ctrl_ch_1_fail_cnt' "$cw_dir/monitor" | grep -c 'uint32 1')" -ge 1 ] && break
	sleep 0.1
done

step "What the watchdog said"
cat "$cw_dir/watchd"

step "The signal that reports it, as dbus-monitor saw it"
grep -A1 "member=pwr_ctrl_ch_1_fail_cnt" "$cw_dir/monitor" | sed -e 's/^signal time=[^ ]* /signal /'

step "What it wrote to the CPLD: the fault bit, cleared"
"$bin/hubsim" journal "$hub/board" | grep "^cpld W 0x27"
run "$bin/hubsim" get "$hub/board" cpld 0x27

step "Quit over D-Bus (root only, by the shipped policy)"
run dbus-send --system --print-reply --dest=us.vtrl.cpldtool /us/vtrl/cpldtool us.vtrl.cpldtool_if.Quit
sleep 0.5
grep -E "Server exiting|Exited CPLD" "$cw_dir/watchd"
cw_stop
unset DBUS_SYSTEM_BUS_ADDRESS
