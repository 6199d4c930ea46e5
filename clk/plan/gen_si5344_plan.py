#!/usr/bin/env python3
"""Generates the hub's built-in Si5344 revision B register plan.

The values follow from the clock plan below and the register layout and
divider equations of the Si5345/44/42 family reference manual:
  Fvco      = Fxtal * MXAXB_NUM / MXAXB_DEN        (free run, holdover)
  Fpfd      = Fin_i / P_i                          (every input alike)
  Fvco      = Fpfd * M_NUM / M_DEN                 (locked)
  Fout_j    = Fvco / N_k / R_j, R = 2 * (R_REG + 1), or 2 with RDIV_FORCE2
Numerators are 48 bits (M: 56), denominators 32, little endian from the
first register. Self-clearing update bits are left to the postamble's
bandwidth update and soft reset, so that every row reads back as written.

    python3 clk/plan/gen_si5344_plan.py > clk/si5344_revb_plan.cpp
"""
from fractions import Fraction as F

DESIGN_ID = "ZHUB04B1"
PLAN_LEN = 386

XTAL = F(48_000_000)
FVCO = F(13_750_000_000)
FPFD = F(10_000_000)
# Inputs: 0 LOC (the SiT5356, 10 MHz), 1 REC (a recovered 156.25 MHz),
# 2 REF (an external 10 MHz), 3 FB (10 MHz from another hub's aux output).
INPUTS = [F(10_000_000), F(156_250_000), F(10_000_000), F(10_000_000)]
# N dividers: N0 the 10G reference 312.5 MHz (156.25 after R = 2), N1 250 MHz
# for the PS transceivers (125), N2 245.76 MHz for the chain links
# (122.88), N3 200 MHz for the aux output (10 MHz after R = 20), N4 unused.
N_FREQ = [F(312_500_000), F(250_000_000), F(245_760_000), F(200_000_000), None]
# Outputs 0-9: (N divider, R divider or None when off); names as the tool's.
OUTPUTS = [
    ("NONE", None, None),
    ("B230_0", 0, 2),
    ("B229_1", 0, 2),
    ("B228_1", 0, 2),
    ("B505_2", 1, 2),
    ("B505_3", 1, 2),
    ("B128_0", 0, 2),
    ("CLAY_CLK", 2, 2),
    ("Aux Output 0", 3, 20),
    ("FB (Zero-Delay)", None, None),
]
OUT_CFG = [0x0108, 0x010D, 0x0112, 0x0117, 0x011C, 0x0121, 0x0126, 0x012B, 0x0130, 0x013A]
R_REG = [0x024A, 0x024D, 0x0250, 0x0253, 0x0256, 0x0259, 0x025C, 0x025F, 0x0262, 0x0268]

HEAD = [(0x0B24, 0xD8), (0x0B25, 0x00), (0x0540, 0x01)]
TAIL = [(0x0514, 0x01), (0x001C, 0x01), (0x0540, 0x00), (0x0B24, 0xDB), (0x0B25, 0x02)]

rows = {}


def put(addr, value):
    assert addr not in rows, hex(addr)
    assert 0 <= value <= 0xFF
    rows[addr] = value


def put_le(addr, value, nbytes):
    assert 0 <= value < 1 << (8 * nbytes), (hex(addr), value)
    for i in range(nbytes):
        put(addr + i, (value >> (8 * i)) & 0xFF)


def put_ratio(addr, ratio, num_bytes, den_bytes=4):
    put_le(addr, ratio.numerator, num_bytes)
    put_le(addr + num_bytes, ratio.denominator, den_bytes)


# Page 0: status masks, LOS, OOF and LOL detection.
put_le(0x0006, 0, 3)  # tool version: not ClockBuilder
put(0x0016, 0x02)  # LOL_ON_HOLD
put(0x0017, 0xD0)  # system interrupts: calibration and SMBus timeout
put(0x0018, 0xEE)  # LOS/OOF interrupts: input 0 (LOC) only
put(0x0019, 0xDD)  # LOL and HOLD
put(0x001A, 0xDF)  # calibration
put(0x002B, 0x02)
put(0x002C, 0x0F)  # LOS on every input
put(0x002D, 0x55)  # LOS validation time
for i, f in enumerate(INPUTS):
    thr = int(f / 1_000_000) * 8 + 0x80
    put_le(0x002E + 2 * i, thr, 2)  # LOS trigger threshold
    put_le(0x0036 + 2 * i, thr - 0x40, 2)  # LOS clear threshold
put(0x003F, 0xFF)  # precision and fast OOF on every input
put(0x0040, 0x04)  # OOF against the crystal
for i in range(5):
    put(0x0041 + i, 0x0C)  # OOF divider select
for i in range(4):
    put(0x0046 + i, 0x32)  # OOF set threshold: 50 ppm
    put(0x004A + i, 0x32)  # OOF clear threshold
put(0x004E, 0x15)
put(0x004F, 0x05)
put(0x0050, 0x0F)  # OOF follows LOS
for i in range(4):
    put(0x0051 + i, 0x03)  # fast OOF set
    put(0x0055 + i, 0x03)  # fast OOF clear
put(0x0059, 0x00)
for i, f in enumerate(INPUTS):
    put_le(0x005A + 4 * i, int(f / XTAL * (1 << 24)), 4)  # OOF ratio to the crystal
put(0x0092, 0x02)  # LOL fast detection
put(0x0093, 0xA0)
put(0x0095, 0x00)
put(0x0096, 0x80)
put(0x0098, 0x60)
put(0x009A, 0x02)  # LOL slow detection
put(0x009B, 0x60)
put(0x009D, 0x08)
put(0x009E, 0x40)  # LOL set threshold
put(0x00A0, 0x20)  # LOL clear threshold
put(0x00A2, 0x02)  # LOL timer
put_le(0x00A9, 0x0000A8, 3)  # LOL clear delay
put(0x00AC, 0x00)

# Page 1: outputs.
put(0x0102, 0x01)  # outputs driven low while disabled
for j, (name, n, r) in enumerate(OUTPUTS):
    base = OUT_CFG[j]
    if n is None:
        put(base, 0x01)  # powered down
        put(base + 1, 0x09)
        put(base + 2, 0x33)
        put(base + 3, 0x08)
        continue
    aux = name == "Aux Output 0"
    cfg = 0x02 if r != 2 else 0x06  # OE, and R = 2 forced where it is 2
    put(base, cfg | (0x01 if aux else 0))  # the aux output waits for -a
    put(base + 1, 0x09)  # differential, synchronous enable
    put(base + 2, 0x33)  # LVDS common mode and swing
    put(base + 3, 0x08 | n)  # its N divider, VDD select enabled
put_le(0x013F, 0x0000, 2)
put(0x0141, 0x40)  # outputs stay on through LOS
put(0x0142, 0xFF)

# Page 2: crystal, input dividers, output R dividers, design identifier.
put_le(0x0202, 0, 4)  # crystal frequency offset
put(0x0206, 0x00)  # crystal predivider 1
for i, f in enumerate(INPUTS):
    put_ratio(0x0208 + 10 * i, f / FPFD, 6)
put_ratio(0x0235, FVCO / XTAL, 6)
for j, (name, n, r) in enumerate(OUTPUTS):
    put_le(R_REG[j], 0 if r is None else r // 2 - 1, 3)
for i, c in enumerate(DESIGN_ID.encode().ljust(8, b"\0")):
    put(0x026B + i, c)
for i in range(4):
    put(0x028A + i, 0x00)  # OOF trigger threshold extension
    put(0x028E + i, 0x00)
put(0x0294, 0xB0)  # fastlock extend scale
put(0x0296, 0x02)
put(0x0297, 0x02)
put(0x0299, 0x02)
put_le(0x029D, 0x0000FA, 3)
put_le(0x02A9, 0x0000CC, 3)
put(0x02B7, 0xFF)  # LOL no-signal time

# Page 3: output N dividers and their delays.
for k, f in enumerate(N_FREQ):
    ratio = FVCO / f if f else F(0, 1)
    put_ratio(0x0302 + 11 * k, ratio if f else F(0), 6)
for k in range(5):
    put_le(0x0359 + 2 * k, 0, 2)  # N delays

put(0x0487, 0x00)  # zero-delay mode off

# Page 5: the DSPLL: bandwidth, feedback divider, input selection, holdover.
for i, v in enumerate([0x06, 0x12, 0x0B, 0x0B, 0x3F, 0x3F]):
    put(0x0508 + i, v)  # loop bandwidth 100 Hz
for i, v in enumerate([0x09, 0x16, 0x0A, 0x0A, 0x3F, 0x3F]):
    put(0x050E + i, v)  # fastlock bandwidth 4 kHz
put_ratio(0x0515, FVCO / FPFD, 7)
put(0x0521, 0x2B)
put(0x052A, 0x01)  # input 0 under register control until -I or -a
put(0x052B, 0x01)  # fastlock on
put(0x052C, 0x0F)  # holdover on
put(0x052E, 0x19)  # holdover history
put(0x052F, 0x19)
put(0x0531, 0x00)
put_le(0x0532, 0x0002A5, 3)
put(0x0535, 0x00)
put(0x0536, 0x02)  # automatic revertive
put(0x0537, 0x00)
put_le(0x0538, 0x3120, 2)  # priorities: LOC, REF, REC, FB
put(0x053A, 0x02)  # hitless switching
put_le(0x053B, 0x0000, 2)
put(0x053D, 0x0A)
put(0x053E, 0x06)
put_le(0x0589, 0x000C, 2)
put(0x059B, 0x18)
for i, v in enumerate([0x06, 0x12, 0x0B, 0x0B, 0x3F, 0x3F]):
    put(0x059D + i, v)  # bandwidth leaving holdover
put(0x05A6, 0x00)
put(0x05AC, 0x00)

# Page 9: inputs.
put(0x090E, 0x00)  # a crystal, not an external clock, on XA/XB
put(0x0943, 0x01)  # 3.3 V I/O
put(0x0949, 0x0F)  # every input enabled
put(0x094A, 0x0F)  # every input to the phase detector
put_le(0x094E, 0x0249, 2)
put(0x095E, 0x00)

# Page A/B: N divider clocking and the unused blocks' clocks off.
put(0x0A03, 0x0F)  # N0-N3 reach the outputs
put(0x0A05, 0x0F)  # N0-N3 powered
for k, f in enumerate(N_FREQ):
    put(0x0A14 + 6 * k, 0x00)
put(0x0B44, 0x0F)
put(0x0B46, 0x00)
put(0x0B47, 0x00)
put(0x0B48, 0x00)
put(0x0B4A, 0x10)  # N4 clock off
put_le(0x0B57, 0x010E, 2)  # VCO calibration code

plan = HEAD + sorted(rows.items()) + TAIL
assert len(plan) == PLAN_LEN, f"{len(plan)} rows, want {PLAN_LEN}"

print("// The hub's Si5344 revision B plan. Generated by clk/plan/gen_si5344_plan.py;")
print("// edit the generator, not this file.")
print('#include "clk/clkbufcfg.h"')
print()
print("// clang-format off")
print("const si534x_reg_t si5345_revb_registers[SI5345_REVB_REG_CONFIG_NUM_REGS] = {")
for a, v in plan:
    print(f"\t{{0x{a:04X}, 0x{v:02X}}},")
print("};")
print("// clang-format on")
