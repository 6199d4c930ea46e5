#!/usr/bin/env bash
# The CPLD and power tools for aarch64 under qemu: tray off and on, the
# presence report and overrides, a chain's node count, a CPLD register
# read and write, each seen in the virtual hub.
. "$(dirname "$0")/qemu_lib.sh"

run hubdown
expect "hubdown status" 0 "$status"
expect_in "hubdown journal" "cpld W 0x9 " "$(hubsim journal "$hub")"
run hubup
expect "hubup status" 0 "$status"

run presencectl
expect "presencectl status" 0 "$status"
expect_in "presencectl output" "presence: " "$out$err"
hubsim journal "$hub" --clear
run presencectl -m 40 on
expect "presencectl -m status" 0 "$status"
expect_in "presencectl override" "cpld W 0x5 0x40" "$(hubsim journal "$hub")"

hubsim nodes "$hub" 1 3 >/dev/null
run nodecensus 1
expect "nodecensus status" 3 "$status"

run cpldtool -o -w 31 8000
expect "cpldtool -w status" 0 "$status"
expect_in "cpldtool -w journal" "cpld W 0x31 0x8000" "$(hubsim journal "$hub")"
run cpldtool -o -r 7
expect "cpldtool -r status" 0 "$status"
expect_in "cpldtool -r output" "rd: " "$out$err"
echo "power tools under qemu: ok"
