# What reads the documents: hubmetrics' Prometheus metrics of the demo hub,
# and the status page in headless Chromium. Sourced by demo.sh after the
# monitoring step, whose documents it uses.

step "hubmetrics: the demo hub's metrics, as the node exporter's textfile collector reads them"
run "$bin/hubmetrics" --textfile "$mon_dir" --once
grep -v '^#' "$mon_dir/zerin.prom"

step "The status page: served on loopback, shown by headless Chromium"
page_dir=$mon_dir/www
shot_dir=$(cd "$build" && pwd)/demo
mkdir -p "$page_dir" "$shot_dir"
cp "$cw_src"/web/index.html "$cw_src"/web/zerin.js "$cw_src"/web/zerin.css "$mon_docs"/*.json "$page_dir/"
python3 -u -m http.server --bind 127.0.0.1 --directory "$page_dir" 0 >"$mon_dir/http.log" 2>&1 &
cw_pids+=($!)
cw_wait "$mon_dir/http.log" 5 "Serving HTTP" || true
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$mon_dir/http.log" | head -1)
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
if [ -n "$port" ] && command -v chromium >/dev/null; then
	timeout 60 chromium --headless "${sandbox[@]}" --hide-scrollbars --window-size=390,2400 \
		--virtual-time-budget=3000 --screenshot="$shot_dir/status-page.png" \
		"http://127.0.0.1:$port/index.html" >/dev/null 2>&1 || true
fi
cw_stop
if [ -s "$shot_dir/status-page.png" ]; then
	echo "The status page of the demo hub, at phone width: $shot_dir/status-page.png"
else
	echo "no screenshot: chromium is missing or failed (scripts/bootstrap.sh installs it)"
fi
