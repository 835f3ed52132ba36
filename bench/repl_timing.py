"""The timing harness the board figures share: a board's REPL with a program
typed in, and the best wall time (seen from outside) of a line run there."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "board"))

from board import Env  # noqa: E402,F401  (the figures make their boards through it)
from test_pins import Repl  # noqa: E402

DEFAULT_EXE = os.path.join(HERE, "..", "build", "ferrolite")


def repl(env, hardware, program, **kw):
    """A board with [hardware] at its REPL, [program] typed in."""
    r = Repl(env, hardware=hardware, **kw)
    r(program.replace("\n", "\r"))
    return r


def wall(r, code, reps=3):
    """Wall time of [code] run at the REPL: its best of [reps] less the best
    of an empty line's (the console's round trip), and its last output."""
    best = empty = None
    out = ""
    for _ in range(reps):
        t0 = time.perf_counter()
        r("pass")
        t = time.perf_counter() - t0
        empty = t if empty is None or t < empty else empty
        t0 = time.perf_counter()
        out = r(code)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    return best - empty, out


def simulated(out):
    """The simulated seconds a line printed (its last word, in nanoseconds)."""
    return int(out.split()[-1]) / 1e9
