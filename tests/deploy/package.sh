#!/usr/bin/env bash
# The Debian packages of `make package` for ARCH (amd64, arm64) in PKGDIR:
# the runtime package unpacked into a scratch root (dpkg -x) has the hub's
# layout, the Debian dependencies of what it links, and neither the
# register-access stand-in nor the virtual hub, under any name; those are
# in the development package. Skipped without packages, unless
# HUB_CROSS_REQUIRED is set (CI builds them first).
set -euo pipefail
dir=$1
arch=$2
fail() {
	echo "FAIL: $*"
	exit 1
}

shopt -s nullglob
runtime=("$dir"/zerinhub_*_"$arch".deb)
dev=("$dir"/zerinhub-dev_*_"$arch".deb)
if [ ${#runtime[@]} -eq 0 ] && [ ${#dev[@]} -eq 0 ]; then
	[ -z "${HUB_CROSS_REQUIRED:-}" ] || fail "no $arch packages in $dir"
	echo "SKIP: no $arch packages in $dir (make package)"
	exit 77
fi
[ ${#runtime[@]} -eq 1 ] || fail "not one runtime package for $arch: ${runtime[*]}"
[ ${#dev[@]} -eq 1 ] || fail "not one development package for $arch: ${dev[*]}"
case $arch in
amd64) machine="Advanced Micro Devices X86-64" ;;
arm64) machine=AArch64 ;;
*) fail "unknown architecture $arch" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$runtime" Package)" = zerinhub ] || fail "the runtime package is not named zerinhub"
[ "$(field "$runtime" Architecture)" = "$arch" ] || fail "runtime package for $(field "$runtime" Architecture)"
depends=$(field "$runtime" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
# libi2c0 for clkbufcfg, the one program that speaks SMBus itself.
for lib in libc6 libstdc++6 libdbus-1-3 libi2c0 libsoapysdr0.8; do
	grep -qxF "$lib" <<<"$names" || fail "the runtime package does not depend on $lib"
done
# A hub never gets the development package.
grep -Eq 'zerinhub-dev' <<<"$names" && fail "the runtime package depends on zerinhub-dev"
for f in postinst prerm postrm; do
	dpkg-deb --ctrl-tarfile "$runtime" | tar -xO "./$f" >"$work/$f" || fail "no $f script"
	sh -n "$work/$f" || fail "$f is not a valid shell script"
done
if dpkg-deb -c "$runtime" | awk '{print $2}' | grep -vx root/root; then
	fail "files not owned by root"
fi

dpkg -x "$runtime" "$root"
( cd "$root" && find . -type f -o -type l ) | sed 's|^\./||' | sort >"$work/files"
cat "$work/files"
for f in usr/bin/fabricmon usr/bin/cpldwatchd usr/bin/idflash usr/bin/clkbufcfg usr/bin/hubmetrics \
	usr/bin/cpldtool usr/bin/cycletest usr/bin/trunkpower usr/bin/nodecensus usr/bin/presencectl \
	usr/bin/hubup usr/bin/hubdown usr/lev/vtrl-test/zerin4_som_jtag.py \
	usr/lib/systemd/system/cpldwatchd.service \
	usr/lib/systemd/system/fabricmon-status.service \
	usr/lib/systemd/system/fabricmon-monitor.service \
	usr/lib/systemd/system/hubmetrics.service \
	usr/share/dbus-1/system.d/us.vtrl.cpldtool.conf \
	usr/lib/tmpfiles.d/fabricmon.conf usr/lib/tmpfiles.d/hubmetrics.conf \
	var/www/zerin/index.html var/www/zerin/zerin.js var/www/zerin/zerin.css; do
	grep -qx "$f" "$work/files" || fail "the runtime package lacks /$f"
done
grep -q '^d /var/www/zerin ' "$root/usr/lib/tmpfiles.d/fabricmon.conf" || fail "no tmpfiles.d entry for /var/www/zerin"

# Neither the stand-in nor the virtual hub, by name or by what they
# export; binaries only as programs or as the SDR module.
grep -E 'reg_access|zerinsim|hubsim' "$work/files" && fail "the runtime package carries the stand-in or the virtual hub"
while read -r f; do
	[ -f "$root/$f" ] && [ "$(head -c 4 "$root/$f")" = $'\x7fELF' ] || continue
	case $f in
	usr/bin/* | usr/lib/*/SoapySDR/modules*/*.so) ;;
	*) fail "unexpected binary /$f" ;;
	esac
	readelf -h "$root/$f" | grep -q "Machine: *$machine" || fail "/$f is not built for $arch"
	if readelf -W --dyn-syms "$root/$f" | awk '$7 != "UND"' | grep -Eq ' (reg_access_init|zerinsim_get_ops)$'; then
		fail "/$f is the stand-in or the virtual hub under another name"
	fi
	readelf -d "$root/$f" | grep NEEDED | grep -q zerinsim && fail "/$f needs the virtual hub"
	readelf -S "$root/$f" | grep -q '\.debug_info' && fail "/$f is not stripped"
	true
done <"$work/files"

# Each unit starts a program of the package, where it lands.
for u in "$root"/usr/lib/systemd/system/*.service; do
	exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$u")
	[ -x "$root$exe" ] || fail "$(basename "$u") starts $exe, which the package does not install"
done

# The development package: the virtual hub and the stand-in.
dpkg -x "$dev" "$work/dev"
for f in hubsim libzerinsim.so libreg_access.so.1; do
	[ -n "$(find "$work/dev" -name "$f")" ] || fail "the development package lacks $f"
done
echo "$arch packages: ok"
