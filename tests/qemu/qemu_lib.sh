# Sourced by the qemu smoke scripts, with the cross build's directory as $1
# and the source tree as $2: the aarch64 programs and virtual hub of a
# `make cross` build run under qemu-aarch64 (user mode) on this machine.
# Without a cross build the script is skipped (77), unless
# HUB_CROSS_REQUIRED is set (CI builds it and must not skip).
set -euo pipefail

cross=$1
src=$2
QEMU=${QEMU:-qemu-aarch64}

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

if [ ! -f "$cross/CMakeCache.txt" ]; then
	[ -z "${HUB_CROSS_REQUIRED:-}" ] || fail "no cross build in $cross"
	echo "SKIP: no cross build in $cross (make cross)"
	exit 77
fi
command -v "$QEMU" >/dev/null || fail "$QEMU is missing (scripts/bootstrap.sh --cross)"
# The host's own programs would pass every check: make sure these are not.
readelf -h "$cross/bin/hubsim" | grep -q 'Machine: *AArch64' || fail "$cross/bin/hubsim is not an aarch64 program"

tmp=$(mktemp -d)
bg_pids=()
cleanup() {
	local p
	for p in "${bg_pids[@]}"; do
		kill "$p" 2>/dev/null || true
		wait "$p" 2>/dev/null || true
	done
	rm -rf "$tmp"
}
trap cleanup EXIT

hub=$tmp/hub

# The cross-built virtual hub's command.
hubsim() { timeout -k 5 60 "$QEMU" "$cross/bin/hubsim" "$@"; }

# run PROGRAM ARG...: the cross-built PROGRAM against the virtual hub; sets
# out, err (without their last newline) and status. No run may hang.
run() {
	local prog=$1
	shift
	status=0
	ZERIN_SIM=$hub timeout -k 5 60 "$QEMU" "$cross/bin/$prog" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
	out=$(cat "$tmp/out")
	err=$(cat "$tmp/err")
}

# expect WHAT EXPECTED ACTUAL
expect() {
	[ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]${err:+; stderr: [$err]}"
}

# expect_in WHAT NEEDLE TEXT
expect_in() {
	case "$3" in
	*"$2"*) ;;
	*) fail "$1: [$2] not in [$3]" ;;
	esac
}

# wait_for FILE TEXT SECONDS: until FILE holds TEXT.
wait_for() {
	local end=$((SECONDS + $3))
	until grep -qF -- "$2" "$1" 2>/dev/null; do
		[ $SECONDS -lt $end ] || return 1
		sleep 0.1
	done
}

hubsim create "$hub" >/dev/null || fail "hubsim create failed under qemu"
