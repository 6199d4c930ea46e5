#!/usr/bin/env bash
# cpldwatchd -d for aarch64 under qemu, on a private system bus with the
# shipped policy: it takes its name, answers, polls, confirms a fault the
# virtual hub raises, and on SIGINT leaves the loop and the bus cleanly.
. "$(dirname "$0")/qemu_lib.sh"
service=us.vtrl.cpldtool

# The bus: the tests' system-bus template with the shipped policy. Not
# root, this user stands in for root, or nothing could own the name.
extra=""
if [ "$(id -u)" -ne 0 ]; then
	extra="<policy user=\"$(id -u)\"><allow own=\"$service\"/><allow send_destination=\"$service\"/></policy>"
fi
sed -e "s|@SOCKET@|$tmp/bus|" -e "s|@POLICY@|$src/hub_04/cpldwatchd/$service.conf|" -e "s|@EXTRA@|$extra|" \
	"$src/tests/support/system-bus.conf.in" >"$tmp/bus.conf"
dbus-daemon --nofork --config-file="$tmp/bus.conf" 2>"$tmp/bus.err" &
bg_pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$tmp/bus
end=$((SECONDS + 10))
until [ -S "$tmp/bus" ] && dbus-send --system --dest=org.freedesktop.DBus / org.freedesktop.DBus.Peer.Ping 2>/dev/null; do
	[ $SECONDS -lt $end ] || fail "the private bus did not come up: $(cat "$tmp/bus.err")"
	sleep 0.1
done

call() { timeout 10 dbus-send --system --print-reply=literal --dest=$service /us/vtrl/cpldtool "$@"; }
owned() {
	dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus / \
		org.freedesktop.DBus.NameHasOwner string:$service | tr -d ' '
}

ZERIN_SIM=$hub "$QEMU" "$cross/bin/cpldwatchd" -d -v2 >"$tmp/d.out" 2>"$tmp/d.err" &
d=$!
bg_pids+=($d)
wait_for "$tmp/d.err" "Entering CPLD monitor loop" 20 || fail "cpldwatchd did not enter its loop: $(cat "$tmp/d.err")"

# The name is taken once the startup signals are out.
end=$((SECONDS + 10))
until [ "$(owned)" = booleantrue ]; do
	[ $SECONDS -lt $end ] || fail "cpldwatchd does not own $service: $(cat "$tmp/d.err")"
	sleep 0.1
done
expect "Ping" Pong "$(call us.vtrl.cpldtool_if.Ping | tr -d ' ')"
expect "Echo" "héllo hub" "$(call us.vtrl.cpldtool_if.Echo string:"héllo hub" | sed 's/^ *//')"

# A few poll cycles, then a PLL loss of lock on the virtual hub.
end=$((SECONDS + 15))
until [ "$(grep -c '<dbg> cpld_stat = ' "$tmp/d.err")" -ge 3 ]; do
	[ $SECONDS -lt $end ] || fail "fewer than 3 polls in 15 s: $(cat "$tmp/d.err")"
	sleep 0.1
done
hubsim set "$hub" cpld 0x0a 0x1000
wait_for "$tmp/d.err" "<err> PLL loss of lock confirmed" 15 || fail "the fault was not confirmed: $(cat "$tmp/d.err")"

kill -INT $d
status=0
wait $d || status=$?
bg_pids=("${bg_pids[0]}")
err=$(cat "$tmp/d.err")
expect "status after SIGINT" 0 "$status"
expect "last line" "[VTRL] Exited CPLD monitor loop" "$(sed 's/\x1b\[[0-9;]*m//g' "$tmp/d.err" | tail -n 1)"
expect "name released" booleanfalse "$(owned)"
echo "cpldwatchd under qemu: ok"
