#!/usr/bin/env bash
# Installs the Debian packages the hub software builds and tests with.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
	build-essential g++ cmake make pkg-config git
	googletest libgtest-dev libgmock-dev
	nlohmann-json3-dev
	libdbus-1-dev dbus-daemon dbus-bin
	libi2c-dev i2c-tools
	libsoapysdr-dev soapysdr-tools
)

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
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
