#!/usr/bin/env bash
# Installs the Debian packages the hub software builds and tests with.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
	build-essential g++ cmake make pkg-config git clang-format
	googletest libgtest-dev libgmock-dev
	nlohmann-json3-dev
	libdbus-1-dev dbus-daemon dbus-bin
	libi2c-dev i2c-tools
	libsoapysdr-dev soapysdr-tools python3-soapysdr
	iproute2 util-linux
	clang libclang-rt-14-dev
	dpkg-dev systemd
	python3
	linux-headers-amd64 sparse
	chromium prometheus prometheus-node-exporter
)

# --cross adds the hub's own target: the aarch64 cross compiler, the arm64
# libraries the programs link (multiarch) and qemu to run the result.
# libsoapysdr-dev cannot be installed for two architectures at once (its
# CMake files differ), so arm64 gets the library only.
if [ "${1:-}" = --cross ]; then
	packages+=(
		g++-aarch64-linux-gnu qemu-user
		libc6:arm64 libstdc++6:arm64
		libdbus-1-dev:arm64 libi2c-dev:arm64 libsoapysdr0.8:arm64
	)
fi

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
		missing+=("$p")
	fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The arm64 lists come with the update below, which runs anyway since
# nothing of arm64 can be installed before.
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
	$sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
