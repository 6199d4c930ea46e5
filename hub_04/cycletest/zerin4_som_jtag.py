#!/usr/bin/env python3
"""Checks that the SOM's JTAG chain is there; exit status 0 when it is.

cycletest runs this as ../lev/vtrl-test/zerin4_som_jtag.py after switching
the SOM on, and counts exit status 0 as "jtag_up".

On a virtual hub (ZERIN_SIM names it) there is no JTAG chain to scan: the
check reports whether the SOM is powered, SOM_STAT (CPLD 0x10) bit 15
(up_done), read with hubsim.

On a board the chain is scanned with OpenOCD when ZERIN_SOM_JTAG_OPENOCD
names the probe's configuration file: the SOM is found when the scan lists a
Xilinx TAP (manufacturer 0x049). Without a probe the check says so and ends
with status 2: it cannot tell.

Exit status: 0 found (or powered), 1 not found (or not powered), 2 cannot
check.
"""
import os
import re
import shutil
import subprocess
import sys

SOM_STAT = 0x10
UP_DONE = 1 << 15
XILINX_MFG = 0x049


def say(text):
    print("zerin4_som_jtag: " + text, file=sys.stderr)


def find_hubsim():
    here = os.path.dirname(os.path.realpath(__file__))
    for cand in (os.environ.get("HUBSIM"), os.path.join(here, "..", "..", "bin", "hubsim")):
        if cand and os.access(cand, os.X_OK):
            return cand
    return shutil.which("hubsim")


def check_virtual(hub):
    hubsim = find_hubsim()
    if not hubsim:
        say("cannot check: no hubsim to read the virtual hub %s" % hub)
        return 2
    try:
        out = subprocess.run([hubsim, "get", hub, "cpld", hex(SOM_STAT)], capture_output=True,
                             text=True, timeout=10)
    except (OSError, subprocess.SubprocessError) as e:
        say("cannot check: %s" % e)
        return 2
    if out.returncode != 0:
        say("cannot check: hubsim: %s" % out.stderr.strip())
        return 2
    try:
        value = int(out.stdout.strip(), 16)
    except ValueError:
        say("cannot check: hubsim printed %r" % out.stdout)
        return 2
    if value & UP_DONE:
        say("SOM powered (SOM_STAT 0x%04x)" % value)
        return 0
    say("SOM not powered (SOM_STAT 0x%04x)" % value)
    return 1


def check_board():
    cfg = os.environ.get("ZERIN_SOM_JTAG_OPENOCD")
    openocd = shutil.which("openocd")
    if not cfg or not openocd:
        say("cannot check the SOM's JTAG chain: %s" %
            ("no JTAG probe configured (set ZERIN_SOM_JTAG_OPENOCD to the probe's OpenOCD configuration)"
             if not cfg else "openocd is not installed"))
        return 2
    try:
        out = subprocess.run([openocd, "-f", cfg, "-c", "init", "-c", "scan_chain", "-c", "shutdown"],
                             capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        say("cannot check the SOM's JTAG chain: %s" % e)
        return 2
    ids = [int(m, 16) for m in re.findall(r"tap/device found: 0x([0-9a-fA-F]{8})", out.stdout + out.stderr)]
    found = [i for i in ids if (i >> 1) & 0x7ff == XILINX_MFG]
    if found:
        say("SOM JTAG chain found (IDCODE 0x%08x)" % found[0])
        return 0
    if out.returncode != 0 and not ids:
        say("cannot check the SOM's JTAG chain: openocd failed (%d)" % out.returncode)
        return 2
    say("no Xilinx TAP on the JTAG chain")
    return 1


def main():
    hub = os.environ.get("ZERIN_SIM")
    return check_virtual(hub) if hub else check_board()


if __name__ == "__main__":
    sys.exit(main())
