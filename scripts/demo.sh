#!/usr/bin/env bash
# Shows the hub programs at work against a fresh virtual hub.
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
hub=$(mktemp -d /tmp/zerin-demo.XXXXXX)
trap 'rm -rf "$hub"' EXIT

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

step "A virtual hub"
run "$bin/hubsim" create "$hub/board"
export ZERIN_SIM=$hub/board

step "fabricmon: banner and version"
run "$bin/fabricmon" -V

step "fabricmon: write a top register, read it back"
run "$bin/fabricmon" -w 84 1f
run "$bin/fabricmon" -v2 -r 84

step "The board's journal: what the programs wrote"
run "$bin/hubsim" journal "$hub/board"

for part in "$(dirname "$0")"/demo.d/*.sh; do
	[ -e "$part" ] || continue
	# shellcheck source=/dev/null
	. "$part"
done
