#!/usr/bin/env bash
# fabricmon for aarch64 under qemu: top registers written, read and refused,
# an SFP module dumped.
. "$(dirname "$0")/qemu_lib.sh"
banner="[VTRL] $cross/bin/fabricmon r300"

run fabricmon -w 84 1f
expect "-w status" 0 "$status"
expect "-w stderr" "$banner" "$err"
expect "-w register" 0x0000001f "$(hubsim get "$hub" top 0x84)"
expect "-w journal" "top W 0x84 0x1f" "$(hubsim journal "$hub")"

hubsim set "$hub" top 0x1c 0xcafe0001
run fabricmon -v2 -r 1c
expect "-r status" 0 "$status"
expect_in "-r value" "<dbg> read 0x0000001c = 0xcafe0001" "$err"

# Outside the 0x400-byte window: refused, nothing written.
hubsim journal "$hub" --clear
run fabricmon -w 400 1
expect "-w outside the window, status" 1 "$status"
expect "-w outside the window, journal" "" "$(hubsim journal "$hub")"

# A module with diagnostics (byte 92), A0h then A2h: 32 rows of 16 bytes.
{
	printf '\x03\x04\x07\x10\x00\x00\x00\x00\x00\x00\x00\x06\x67\x00\x00\x00'
	printf '\x08\x03\x00\x00ZERIN SMOKE     '
	head -c 56 /dev/zero
	printf '\x40'
	head -c 163 /dev/zero
	printf 'A2h ZERIN SMOKE!'
	head -c 240 /dev/zero
} >"$tmp/module.bin"
hubsim sfp "$hub" XG1 load "$tmp/module.bin" >/dev/null
run fabricmon -d XG1
expect "-d status" 0 "$status"
expect_in "-d device" "Opening /dev/i2c-17..." "$err"
expect "-d rows" 32 "$(printf '%s\n' "$out" | wc -l)"
expect "-d first row" \
	"00000000  03 04 07 10 00 00 00 00  00 00 00 06 67 00 00 00  |............g...|" \
	"$(printf '%s\n' "$out" | sed -n 1p)"
expect "-d second row" \
	"00000010  08 03 00 00 5a 45 52 49  4e 20 53 4d 4f 4b 45 20  |....ZERIN SMOKE |" \
	"$(printf '%s\n' "$out" | sed -n 2p)"
expect "-d first row of A2h" \
	"00000100  41 32 68 20 5a 45 52 49  4e 20 53 4d 4f 4b 45 21  |A2h ZERIN SMOKE!|" \
	"$(printf '%s\n' "$out" | sed -n 17p)"

run fabricmon -d XG2
expect "-d of an empty cage, status" 1 "$status"
echo "fabricmon under qemu: ok"
