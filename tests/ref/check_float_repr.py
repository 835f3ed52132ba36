#!/usr/bin/python3
"""Float text against CPython: repr() and str() of values the board's float
word holds exactly (a single whose two lowest mantissa bits equal bits 3 and
2), read back by CPython's own parser and rounded to a single, must give the
value again for magnitudes from 1e-3 to 1e16, and a neighbour at worst
beyond (the formatter scales by powers of ten in single precision and checks
its text with the board's own parser, which is exact there only); an integer
value below 2**23 prints as that integer (CPython's str of it); above, the
word's values are 4 apart and print with the text of any single among them,
as 16777216.0 prints as 16777220.0."""
import argparse
import random
import struct
import sys

import numpy as np

from refrun import report, run_program

SEED = 2026
RANDOM_VALUES = 3000
# Magnitudes whose text must read back exactly through a correctly rounding parser.
EXACT_RANGE = (1e-3, 1e16)


def fold_bits(b):
    """The bits the board's float word gives back for single bits [b]."""
    return (b & ~3) | ((b >> 2) & 3)


def single_of(text):
    """CPython's reading of [text], rounded to the nearest single, as bits."""
    return int(np.array([float(text)], dtype=np.float32).view(np.uint32)[0])


def table():
    """Bit patterns of finite singles the word holds exactly."""
    values = [0.0, 1.0, 0.5, 0.1, 1 / 3, 2 / 3, 3.14159265, 1e-38, 1.17549435e-38, 3.4e38, 1e10, 123456.0,
              4194304.0, 4194308.0, 8388600.0, 8388605.0, 8388608.0, 16777220.0, 9999999.0, 1234567.0, 7e-45]
    bits = {fold_bits(struct.unpack("<I", struct.pack("<f", v))[0]) for v in values}
    # Integers that the word holds exactly, on both sides of 2**23.
    for n in list(range(0, 2000, 7)) + [2 ** k + d for k in range(10, 24) for d in (-4, -1, 0, 1, 4, 12)]:
        b = struct.unpack("<I", struct.pack("<f", float(n)))[0]
        if fold_bits(b) == b and float(n) < 1e7:
            bits.add(b)
    rng = random.Random(SEED)
    while len(bits) < RANDOM_VALUES:
        b = fold_bits(rng.getrandbits(32) & 0x7FFFFFFF)
        if (b >> 23) != 0xFF:
            bits.add(b)
    return sorted(bits)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    cases = table()
    packed = b"".join(struct.pack("<I", b) for b in cases)
    program = ["import struct",
               "data = bytes.fromhex(%r)" % packed.hex(),
               "for i in range(0, len(data), 4):",
               "    x = struct.unpack('<f', data[i:i + 4])[0]",
               "    print(repr(x), str(x), repr(-x))"]
    got = run_program(a.pyrun, "\n".join(program) + "\n")
    failures = []
    if len(got) != len(cases):
        failures.append("%d lines for %d values" % (len(got), len(cases)))
    for b, line in zip(cases, got):
        r, s, neg = line.split()
        value = struct.unpack("<f", struct.pack("<I", b))[0]
        exact = EXACT_RANGE[0] <= value < EXACT_RANGE[1] or value == 0.0
        for text in (r, s):
            back = fold_bits(single_of(text))
            # Values the word holds are 4 apart in their bits: >> 2 counts them.
            if (back != b) if exact else abs((back >> 2) - (b >> 2)) > 1:
                failures.append("%08x (%r): %s reads back as %08x" % (b, value, text, back))
        if neg != "-" + r:
            failures.append("%08x: repr of the negative value %s" % (b, neg))
        if value == int(value) and value < 2 ** 23 and s != str(value):
            failures.append("%08x: the integer %s printed as %s" % (b, str(value), s))
    return report("float repr and str read back by CPython (%d values)" % len(cases), failures)


if __name__ == "__main__":
    sys.exit(main())
