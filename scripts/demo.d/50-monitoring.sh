# The hub's main job: fabricmon -l publishing the status documents beside
# the watchdog, a fault counted on the page; then the -i report. Sourced by
# demo.sh after the watchdog's step, whose bus helpers it reuses.

mon_dir=$hub/monitoring
mkdir -p "$mon_dir"
chmod 755 "$mon_dir"
mon_docs=$hub/board/root/var/www/zerin

step "The monitoring path: a private system bus, the watchdog and the status loop"
sed -e "s|@SOCKET@|$mon_dir/system_bus_socket|" \
	-e "s|@POLICY@|$cw_src/hub_04/cpldwatchd/us.vtrl.cpldtool.conf|" -e "s|@EXTRA@||" \
	"$cw_src/tests/support/system-bus.conf.in" >"$mon_dir/bus.conf"
dbus-daemon --nofork --config-file="$mon_dir/bus.conf" 2>/dev/null &
cw_pids+=($!)
for ((i = 0; i < 50; i++)); do
	[ -S "$mon_dir/system_bus_socket" ] && break
	sleep 0.1
done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$mon_dir/system_bus_socket

echo "(modules in XG0 and in chain 0's first slot, links up, clocks and traffic running)"
run "$bin/hubsim" sfp "$hub/board" CH0.0 load "$sfp_img"
run "$bin/hubsim" set "$hub/board" top 0x8c 0x0101
run "$bin/hubsim" set "$hub/board" top 0x90 0x0100
run "$bin/hubsim" set "$hub/board" top 0x98 0x00010101
run "$bin/hubsim" rate "$hub/board" clocks
run "$bin/hubsim" rate "$hub/board" xg0_rx_packets 1250000 xg0_tx_packets 830000 ch0_rx_packets 4200
run "$bin/hubsim" set "$hub/board" cpld 0x07 0x5000

printf '$ %s -d &\n' "$bin/cpldwatchd"
"$bin/cpldwatchd" -d 2>"$mon_dir/watchd" &
cw_pids+=($!)
cw_wait "$mon_dir/watchd" 5 "Entering CPLD monitor loop"
printf '$ %s -l &\n' "$bin/fabricmon"
"$bin/fabricmon" -l 2>"$mon_dir/loop" &
cw_pids+=($!)
cw_wait "$mon_dir/loop" 5 "Entering the link monitor loop"
sleep 2.5

step "web_status.json: a few cells of the page"
python3 - "$mon_docs/web_status.json" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))
for k in ("xg0_link", "xg0_mfg", "xg0_info", "xg0_rx_pkt_rate", "xg0_tx_pkt_rate", "ch0_mfg", "aurora0_link",
          "ch0_rx_pkt_rate", "sys_clock_rate", "ps_temp", "hub_power", "power_mode", "MAIN_fault",
          "MAIN_watts", "fpga_version", "cpld_version", "clkLock"):
    print(f"  {k:18} {json.dumps(w.get(k))}")
PY

step "A power-control fault on CHAIN 1: confirmed by the watchdog, counted on the page"
run "$bin/hubsim" set "$hub/board" cpld 0x27 0x40
echo "(more than 4 seconds to confirm, then the next pass of the loop)"
for ((i = 0; i < 120; i++)); do
	grep -q '"pwr_ctrl_ch_1_fail_cnt"' "$mon_docs/web_status.json" 2>/dev/null && break
	sleep 0.1
done
grep -A2 '"pwr_ctrl_ch_1_fail_cnt"' "$mon_docs/web_status.json"

step "status.json: the machine-readable document (global part)"
python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["global"], indent=4))' \
	"$mon_docs/status.json"

cw_stop
unset DBUS_SYSTEM_BUS_ADDRESS
cat "$mon_dir/loop"

step "fabricmon -i: the device-information report"
run "$bin/fabricmon" -i
