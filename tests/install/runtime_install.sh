#!/usr/bin/env bash
# The runtime component is what a hub gets: the programs with their units
# and bus policy, and neither the register-access stand-in nor the virtual
# hub. The smallest tools need no library they do not use.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --component runtime --prefix "$root/usr" >/dev/null
( cd "$root" && find . -type f | sort ) > "$root.list"
trap 'rm -rf "$root" "$root.list"' EXIT
cat "$root.list"

for f in usr/bin/fabricmon usr/bin/cpldwatchd usr/bin/idflash usr/bin/clkbufcfg \
	usr/lib/systemd/system/cpldwatchd.service \
	usr/share/dbus-1/system.d/us.vtrl.cpldtool.conf \
	usr/bin/hubmetrics usr/lib/systemd/system/hubmetrics.service \
	var/www/zerin/index.html var/www/zerin/zerin.js var/www/zerin/zerin.css; do
	grep -qx "./$f" "$root.list" || fail "runtime install lacks $f"
done
if grep -E 'reg_access|zerinsim|hubsim' "$root.list"; then
	fail "runtime install carries the stand-in or the virtual hub"
fi
# The unit names the program at the prefix the build was configured for.
grep -Eq "^ExecStart=/.*/bin/cpldwatchd -d$" "$root/usr/lib/systemd/system/cpldwatchd.service" ||
	fail "the unit does not start the watchdog with -d"

# libi2c belongs to what speaks SMBus, none of these.
for p in fabricmon cpldwatchd idflash; do
	if readelf -d "$root/usr/bin/$p" | grep NEEDED | grep -q libi2c; then
		fail "$p needs libi2c"
	fi
done
echo "runtime install: ok"
