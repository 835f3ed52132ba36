#!/usr/bin/python3
"""math against NumPy float32: a table of functions over random single-precision
arguments, each result compared with NumPy's float32 result within a few units
in the last place. The board's float word keeps the two lowest mantissa bits
only as copies of bits 2 and 3, so arguments are chosen among the values the
word holds exactly, and NumPy's result is folded the same way before the
comparison. A NaN from non-NaN operands or an infinity from finite ones must
be ValueError on the board; rounding results must be exact."""
import argparse
import random
import sys

import numpy as np

from refrun import report, run_program

SEED = 104
CASES_PER_FUNCTION = 60
# Distance allowed between the board's result bits and NumPy's folded result:
# folding turns a difference of one unit between the two libraries into up to
# five, of two units into up to six.
MAX_ULPS = 8

f32 = np.float32


def fold(x):
    """The single the board's float word gives back for [x]."""
    b = int(np.array([x], dtype=np.float32).view(np.uint32)[0])
    b = (b & ~3) | ((b >> 2) & 3)
    return np.array([b], dtype=np.uint32).view(np.float32)[0]


def bits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def ulps(a, b):
    """Distance of two singles in units of the last place, across zero too."""
    def key(x):
        u = bits(x)
        return -(u & 0x7FFFFFFF) if u & 0x80000000 else u
    return abs(key(a) - key(b))


def rand_in(rng, lo, hi):
    return fold(f32(rng.uniform(lo, hi)))


def log_base(x, b):
    return f32(np.log(x)) / f32(np.log(b))


# name, NumPy function, argument ranges, result kind ('f' float, 'i' exact int,
# 'x' exact float, 't' tuple of exact values).
TABLE = [
    ("sqrt", np.sqrt, [(0, 1e6)], "f"),
    ("pow", np.power, [(0.05, 20), (-8, 8)], "f"),
    ("exp", np.exp, [(-87, 88)], "f"),
    ("log", np.log, [(1e-30, 1e30)], "f"),
    ("log", log_base, [(1e-5, 1e5), (1.01, 100)], "f"),
    ("cos", np.cos, [(-100, 100)], "f"),
    ("sin", np.sin, [(-100, 100)], "f"),
    ("tan", np.tan, [(-1.5, 1.5)], "f"),
    ("acos", np.arccos, [(-1, 1)], "f"),
    ("asin", np.arcsin, [(-1, 1)], "f"),
    ("atan", np.arctan, [(-1e4, 1e4)], "f"),
    ("atan2", np.arctan2, [(-10, 10), (-10, 10)], "f"),
    ("fmod", np.fmod, [(-1000, 1000), (0.5, 50)], "x"),
    ("copysign", np.copysign, [(-1e5, 1e5), (-1, 1)], "x"),
    ("fabs", np.fabs, [(-1e5, 1e5)], "x"),
    ("ceil", np.ceil, [(-1e7, 1e7)], "i"),
    ("floor", np.floor, [(-1e7, 1e7)], "i"),
    ("trunc", np.trunc, [(-1e7, 1e7)], "i"),
    # One single-precision product each: by the single nearest pi/180, and by
    # the single one unit below the nearest 180/pi.
    ("radians", lambda x: x * f32(np.pi / 180), [(-1e4, 1e4)], "x"),
    ("degrees", lambda x: x * np.nextafter(f32(180 / np.pi), f32(0)), [(-100, 100)], "x"),
    ("frexp", np.frexp, [(-1e9, 1e9)], "t"),
    ("modf", np.modf, [(-1e4, 1e4)], "t"),
]

# Domain and range errors, with NumPy's result telling which: NaN from
# non-NaN operands or infinity from finite operands.
ERRORS = [
    ("acos", np.arccos, [1.5]), ("asin", np.arcsin, [-2.0]), ("pow", np.power, [-2.0, 0.5]),
    ("pow", np.power, [10.0, 50.0]), ("exp", np.exp, [100.0]), ("fmod", np.fmod, [5.0, 0.0]),
    ("cos", np.cos, [np.inf]), ("tan", np.tan, [-np.inf]), ("pow", np.power, [0.0, -2.0]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    rng = random.Random(SEED)
    cases = []
    for name, fn, ranges, kind in TABLE:
        for _ in range(CASES_PER_FUNCTION):
            args = [rand_in(rng, lo, hi) for lo, hi in ranges]
            cases.append((name, fn, args, kind))
    for name, fn, args in ERRORS:
        cases.append((name, fn, [f32(x) for x in args], "e"))

    lines = ["import math, array",
             "def F(b): return array.array('f', int(b).to_bytes(4, 'little'))[0]",
             "def B(x): return int.from_bytes(bytes(array.array('f', [x])), 'little')",
             "def show(r):",
             "    if isinstance(r, float): return 'f%d' % B(r)",
             "    if isinstance(r, tuple): return ','.join(show(v) for v in r)",
             "    return repr(r)",
             "def run(f, *args):",
             "    try:",
             "        return show(f(*args))",
             "    except Exception as e:",
             "        return type(e).__name__",
             "CASES = '''"]
    for name, fn, args, kind in cases:
        lines.append("%s %s" % (name, " ".join(str(bits(x)) for x in args)))
    lines += ["'''",
              "for line in CASES.strip().splitlines():",
              "    name, *args = line.split()",
              "    print(run(getattr(math, name), *[F(b) for b in args]))"]
    got = run_program(a.pyrun, "\n".join(lines) + "\n")

    failures = []
    for (name, fn, args, kind), g in zip(cases, got):
        label = "%s%r -> %s" % (name, tuple(float(x) for x in args), g)
        with np.errstate(all="ignore"):
            want = fn(*args)
        if kind == "e":
            if g != "ValueError":
                failures.append(label + ": expected ValueError")
        elif kind == "i":
            if g != repr(int(want)):
                failures.append(label + ": expected %d" % int(want))
        elif kind == "t":
            parts = ["f%d" % bits(fold(v)) if isinstance(v, np.floating) else repr(int(v)) for v in want]
            if g != ",".join(parts):
                failures.append(label + ": expected %s" % ",".join(parts))
        else:
            if not g.startswith("f"):
                failures.append(label + ": expected a float")
                continue
            board = np.array([int(g[1:])], dtype=np.uint32).view(np.float32)[0]
            limit = 0 if kind == "x" else MAX_ULPS
            d = ulps(board, fold(f32(want)))
            if d > limit:
                failures.append(label + ": %r is %d units from NumPy's %r" % (float(board), d, float(want)))
    if len(got) != len(cases):
        failures.append("expected %d lines, got %d" % (len(cases), len(got)))
    return report("math against NumPy float32 (seed %d)" % SEED, failures)


if __name__ == "__main__":
    sys.exit(main())
