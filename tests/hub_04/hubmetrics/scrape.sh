#!/usr/bin/env bash
# hubmetrics end to end, on the documents fabricmon -l wrote (the
# status_docs fixture): promtool accepts the textfile, a real node exporter
# on loopback serves it, and the scraped values are the documents' values.
# Then the loop: a broken document leaves the last good values and an age
# that grows. Usage: scrape.sh BIN_DIR FIXTURE_DIR
set -euo pipefail
bin=$1 fixture=$2
fail() {
	echo "FAIL: $*"
	exit 1
}
for tool in promtool prometheus-node-exporter; do
	command -v $tool >/dev/null || fail "$tool is missing (scripts/bootstrap.sh installs it)"
done
[ -f "$fixture/status.json" ] || fail "no documents in $fixture (the status_docs fixture)"

work=$(mktemp -d)
pids=()
cleanup() {
	local p
	for p in "${pids[@]}"; do
		kill -INT "$p" 2>/dev/null || true
		for ((i = 0; i < 30; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
		kill -KILL "$p" 2>/dev/null || true
		wait "$p" 2>/dev/null || true
	done
	rm -rf "$work"
}
trap cleanup EXIT

# A hub root of our own, so that the fixture's documents stay as they are.
mkdir -p "$work/hub/root/var/www/zerin" "$work/prom"
cp -a "$fixture/hub/." "$work/hub/"
docs=$work/hub/root/var/www/zerin
cp "$fixture/status.json" "$fixture/web_status.json" "$docs/"
export ZERIN_SIM=$work/hub

echo "== hubmetrics --once, promtool"
"$bin/hubmetrics" --textfile "$work/prom" --once || fail "hubmetrics --once failed"
[ "$(ls -A "$work/prom")" = zerin.prom ] || fail "more than zerin.prom left: $(ls -A "$work/prom")"
promtool check metrics <"$work/prom/zerin.prom" || fail "promtool refuses the metrics"
"$bin/hubmetrics" >"$work/stdout.prom" || fail "hubmetrics to stdout failed"
diff <(grep -v age_seconds "$work/prom/zerin.prom") <(grep -v age_seconds "$work/stdout.prom") ||
	fail "stdout and textfile differ"

echo "== the node exporter's textfile collector on loopback"
port=""
for attempt in 1 2 3 4 5; do
	port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
	prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
		--collector.textfile --collector.textfile.directory="$work/prom" 2>"$work/exporter.log" &
	pids+=($!)
	for ((i = 0; i < 50; i++)); do
		curl_ok=$(python3 - "$port" <<'PY' || true
import sys, urllib.request
try:
    urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/metrics", timeout=1).read()
    print("up")
except Exception:
    pass
PY
)
		[ "$curl_ok" = up ] && break 2
		kill -0 "${pids[-1]}" 2>/dev/null || break
		sleep 0.1
	done
	kill -KILL "${pids[-1]}" 2>/dev/null || true
	port=""
done
[ -n "$port" ] || fail "the node exporter did not start: $(cat "$work/exporter.log")"

python3 - "$port" "$docs" <<'PY' || fail "scraped values differ from the documents"
import json, re, sys, urllib.request

port, docs = sys.argv[1], sys.argv[2]
text = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5).read().decode()
if 'node_textfile_scrape_error 0' not in text:
    sys.exit("the collector reports an error:\n" + "\n".join(l for l in text.splitlines() if "textfile" in l))
samples, types = {}, {}
for line in text.splitlines():
    m = re.match(r"# TYPE (\S+) (\S+)", line)
    if m:
        types[m[1]] = m[2]
    if line.startswith("zerin_"):
        series, value = line.rsplit(" ", 1)
        samples[series] = float(value)
s = json.load(open(docs + "/status.json"))
w = json.load(open(docs + "/web_status.json"))
bad = []
def expect(series, want):
    got = samples.get(series)
    if got is None or abs(got - want) > 1e-9 * max(1, abs(want)):
        bad.append(f"{series}: {got} (documents: {want})")
links, router, g = s["links"], s["router"], s["global"]
for i in range(4):
    x = links[f"xg{i}"]
    expect(f'zerin_port_packets_total{{direction="rx",port="{i}"}}', router[f"xg{i}_rx_packets"])
    expect(f'zerin_port_packets_total{{direction="tx",port="{i}"}}', router[f"xg{i}_tx_packets"])
    expect(f'zerin_port_link_up{{port="{i}"}}', int(x["link_active"]))
    expect(f'zerin_port_clock_rate_hertz{{port="{i}"}}', x["clock_rate"])
    expect(f'zerin_port_sfp_present{{port="{i}"}}', int(x["sfp"] is not None))
sfp = links["xg0"]["sfp"]
expect('zerin_port_sfp_temperature_celsius{port="0"}', sfp["temp"])
expect('zerin_port_sfp_rx_power_watts{port="0"}', sfp["rx_power"] / 1000)
expect('zerin_port_sfp_tx_bias_amperes{port="0"}', sfp["tx_bias"])
expect(f'zerin_port_sfp_info{{part="{sfp["pn"]}",port="0",revision="{sfp["rev"]}",serial="{sfp["sn"]}",vendor="{sfp["mfg"]}"}}', 1)
if any(k.startswith("zerin_port_sfp_temperature_celsius{port=\"1\"") for k in samples):
    bad.append("a module without diagnostics has a temperature")
chain_sfp = links["ch0"]["sfp0"]
expect('zerin_chain_sfp_temperature_celsius{chain="0",slot="0"}', chain_sfp["temp"])
for c in range(6):
    expect(f'zerin_chain_link_up{{chain="{c}"}}', int(links[f"ch{c}"]["link_active"]))
    expect(f'zerin_chain_packets_total{{chain="{c}",direction="rx"}}', router[f"ch{c}_rx_packets"])
expect('zerin_clock_rate_hertz{clock="sys"}', g["sys_clock_rate"])
expect('zerin_die_temperature_celsius{die="ps"}', g["ps_temp"])
cfg = s["config"]
label = cfg["label"].replace("\\", "\\\\").replace('"', '\\"')
expect(f'zerin_info{{hw_rev="{g["hub_hw_rev"]}",label="{label}",model="{cfg["model"]}",revision="{cfg["revision"]}",serial="{cfg["serial"]}"}}', 1)
expect('zerin_cpld_faults_total{channel="ch_1",group="pwr_ctrl"}', int(w["pwr_ctrl_ch_1_fail_cnt"]["text"]))
expect('zerin_rail_volts{rail="SOM_12P0"}', float(w["SOM_12P0_volts"]["text"].split()[0]))
expect('zerin_rail_amperes{rail="SOM_12P0"}', float(w["SOM_12P0_mamps"]["text"].split()[0]) / 1000)
expect('zerin_hotswap_watts{rail="MAIN"}', float(w["MAIN_watts"]["text"].split()[0]))
expect('zerin_power_watts', float(w["hub_power"]["text"].rstrip("W")))
expect('zerin_status_read_ok{document="status.json"}', 1)
# Prometheus conventions: counters end in _total, every family is typed.
for name, kind in types.items():
    if name.startswith("zerin_") and (kind == "counter") != name.endswith("_total"):
        bad.append(f"{name} is a {kind}")
if not any(k.startswith("zerin_status_age_seconds") for k in samples):
    bad.append("no zerin_status_age_seconds")
if bad:
    sys.exit("\n".join(bad))
print(f"{sum(1 for k in samples)} zerin samples match the documents")
PY

echo "== the loop: a broken document leaves the last good values"
"$bin/hubmetrics" --textfile "$work/prom" 2>"$work/loop.err" &
loop=$!
pids+=($loop)
value() { # the value of series $1 in the textfile
	awk -v s="$1" '$1 == s { print $2 }' "$work/prom/zerin.prom"
}
sleep 1.2
good=$(value 'zerin_port_packets_total{port="0",direction="rx"}')
[ -n "$good" ] || fail "no packet counter in the textfile"
printf '{"global": {"ps_temp": 4' >"$docs/status.json" # half written
sleep 2.2
[ "$(value 'zerin_port_packets_total{port="0",direction="rx"}')" = "$good" ] || fail "the last good value is lost"
[ "$(value 'zerin_status_read_ok{document="status.json"}')" = 0 ] || fail "the broken document is not reported"
age1=$(value 'zerin_status_age_seconds{document="status.json"}')
rm "$docs/status.json"
sleep 1.1
age2=$(value 'zerin_status_age_seconds{document="status.json"}')
python3 -c "import sys; sys.exit(0 if float('$age2') > float('$age1') else 1)" || fail "age $age1 then $age2"
promtool check metrics <"$work/prom/zerin.prom" || fail "promtool refuses the metrics after bad input"
cp "$fixture/status.json" "$docs/"
sleep 1.2
[ "$(value 'zerin_status_read_ok{document="status.json"}')" = 1 ] || fail "the good document is not read again"
kill -TERM "$loop"
wait "$loop" || fail "hubmetrics did not end cleanly on SIGTERM"
pids=("${pids[@]/$loop/}")
err=$(sed 's/\x1b\[[0-9;]*m//g' "$work/loop.err")
grep -q '<warn> cannot use /var/www/zerin/status.json: not JSON; the last good values stay' <<<"$err" || fail "$err"
grep -q '<warn> cannot use /var/www/zerin/status.json: No such file or directory' <<<"$err" || fail "$err"
grep -q '\[VTRL\] reading /var/www/zerin/status.json again' <<<"$err" || fail "$err"
[ "$(grep -c 'not JSON' <<<"$err")" = 1 ] || fail "the same failure said more than once: $err"
echo "hubmetrics: ok"
