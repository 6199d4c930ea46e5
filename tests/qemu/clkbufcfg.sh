#!/usr/bin/env bash
# clkbufcfg for aarch64 under qemu: the built-in plan loaded over SMBus
# (libi2c of the target), the oscillator enabled, the fabric reset pulsed.
. "$(dirname "$0")/qemu_lib.sh"

run clkbufcfg -s
expect "-s status" 0 "$status"
expect_in "-s output" "Clock buffer settings loaded successfully." "$err"
writes=$(hubsim journal "$hub" | grep -c '^i2c-0:0x69 W ')
expect "buffer writes" 386 "$writes"
expect "oscillator output" "i2c-1:0x61 W 0x1 0x0400" "$(hubsim journal "$hub" | grep '^i2c-1:0x61' | tail -n 1)"

run clkbufcfg -r 0x0003
expect "-r output" "rd: addr=0x0003 data=0x53" "$out"
echo "clkbufcfg under qemu: ok"
