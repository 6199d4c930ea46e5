#!/usr/bin/env bash
# Builds fabeth.ko and chantty.ko with Kbuild against Debian's kernel headers,
# with extra warnings (W=1) and sparse (C=1), and fails on any diagnostic.
# The sources are copied first, so Kbuild writes nothing into the source tree.
#   kbuild_check.sh KERNEL_SRC_DIR BUILD_DIR
set -euo pipefail

src=$1
out=$2

# Debian's headers, not the running kernel's: the newest installed flavour.
kdir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$kdir" ]; then
	echo "no /usr/src/linux-headers-*-amd64: install linux-headers-amd64 (make deps)" >&2
	exit 1
fi
if ! command -v sparse >/dev/null; then
	echo "sparse is missing: install sparse (make deps)" >&2
	exit 1
fi

rm -rf "$out"
mkdir -p "$out"
cp -r "$src"/. "$out"/
log="$out/build.log"
echo "building against $kdir"
if ! make -C "$kdir" M="$out" W=1 C=1 modules >"$log" 2>&1; then
	cat "$log"
	echo "FAIL: Kbuild failed" >&2
	exit 1
fi

# gcc and sparse both report as "file:line:col: warning|error: ..."
if grep -E '(warning|error):' "$log"; then
	echo "FAIL: the build is not clean" >&2
	exit 1
fi

# the aliases that bind the modules to their devices
check_alias() {
	local ko=$1 alias=$2
	if ! readelf -p .modinfo "$out/$ko" | grep -qF "alias=$alias"; then
		echo "FAIL: $ko lacks alias $alias" >&2
		exit 1
	fi
}
check_alias fabeth/fabeth.ko 'platform:fabeth'
check_alias fabeth/fabeth.ko 'of:N*T*Cvtrl,pl-eth'
check_alias chantty/chantty.ko 'platform:chantty'
check_alias chantty/chantty.ko 'of:N*T*Cvtrl,virt-tty'

ls -l "$out"/fabeth/fabeth.ko "$out"/chantty/chantty.ko
echo "kbuild: both modules clean with W=1 C=1"
