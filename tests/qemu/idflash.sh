#!/usr/bin/env bash
# idflash for aarch64 under qemu: the identity record written to the CPLD's
# user flash over JTAG, read back whole and by one value.
. "$(dirname "$0")/qemu_lib.sh"
record='{"serial":"ZH4U000123","model":"hub04","revision":"b"}'

run idflash w "$record"
expect "w status" 0 "$status"
expect "w output" "Wrote ${#record} bytes" "$out"
[ "$(hubsim get "$hub" ufm 0x200)" != 0xffffffff ] || fail "the user flash is still erased after w"

run idflash r
expect "r status" 0 "$status"
expect "r output" "$record" "$out"

run idflash r serial
expect "r serial status" 0 "$status"
expect "r serial output" ZH4U000123 "$out"
echo "idflash under qemu: ok"
