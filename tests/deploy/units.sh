#!/usr/bin/env bash
# The units and tmpfiles.d entries a hub gets, from the runtime install of
# BUILD: `systemd-analyze verify` passes them without a word (a misspelt key
# or value is only warned about), each stays hardened (offline exposure
# score at most 3.0 of 10), and the tmpfiles.d entries make the directories
# the units write to.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
	echo "FAIL: $*"
	exit 1
}
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/bootstrap.sh)"

# systemd's own units first (the targets and dbus.service ours name), then
# ours over them.
mkdir -p "$root/usr/lib/systemd/system"
cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
installed=$(DESTDIR=$root cmake --install "$build" --component runtime | sed -n 's/^-- Installing: //p')
units=$(grep '/systemd/system/.*\.service$' <<<"$installed") || fail "the runtime install has no unit"
tmpfiles=$(grep '/tmpfiles\.d/.*\.conf$' <<<"$installed") || fail "the runtime install has no tmpfiles.d entry"

for u in $units; do
	echo "== $(basename "$u")"
	out=$(systemd-analyze verify --man=no --root="$root" "$u" 2>&1) || fail "verify: $out"
	[ -z "$out" ] || fail "verify warns: $out"
	systemd-analyze security --offline=true --root="$root" --threshold=30 --no-pager "$u" >"$root/.security" 2>&1 ||
		fail "$(basename "$u") is not hardened enough: $(grep -E '✗|Overall' "$root/.security")"
	grep 'Overall exposure' "$root/.security"
done


# Not root, the entries cannot give their directories to root: only the
# directories and their modes are checked then.
for t in $tmpfiles; do
	systemd-tmpfiles --root="$root" --create "$t" || [ "$(id -u)" -ne 0 ] || fail "systemd-tmpfiles refuses $t"
done
want=755:root
[ "$(id -u)" -eq 0 ] || want=755:$(id -un)
[ "$(stat -c %a:%U "$root/var/www/zerin" 2>/dev/null)" = "$want" ] || fail "/var/www/zerin is not made $want"
# Every directory a unit may write to is made by an entry.
for dir in $(sed -n 's/^ReadWritePaths=//p' $units); do
	[ -d "$root/${dir#-}" ] || fail "no tmpfiles.d entry makes $dir"
done
echo "units: ok"
