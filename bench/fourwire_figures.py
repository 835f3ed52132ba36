#!/usr/bin/python3
"""FourWire figures on the board executable (--no-pacing, wall time seen
from outside, best of three): a full refresh of a 320 x 240 RGB565
BusDisplay over FourWire at 32 MHz into a dcs-panel and a 10 x 10 area, in
wall time per refresh (a loop of refreshes at the REPL) and in simulated
time (from the first to the end of the last transfer of one refresh in the
bus log; the wire alone is 38.4 ms for the full one), in both completion
modes of the SPI controller; and the frame PNG the control socket returns
(render, encode, base64 and the reply), per request.
Run: /usr/bin/python3 bench/fourwire_figures.py [--ferrolite build/ferrolite]"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "board"))

from board import Env  # noqa: E402
from test_pins import Repl  # noqa: E402


def hardware(completion):
    return {"buses": [{"kind": "spi", "name": "spi0", "completion": completion}],
            "parts": [{"model": "dcs-panel", "name": "tft", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                       "ram": [320, 240]}]}


PROGRAM = """import board, busdisplay, displayio, fourwire, microcontroller as mc, time
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, baudrate=32000000)
d = busdisplay.BusDisplay(fw, b"\\x11\\x00\\x3a\\x01\\x55\\x29\\x00", width=320, height=240, auto_refresh=False)
bmp = displayio.Bitmap(320, 240, 4)
for i in range(0, 320 * 240, 7):
    bmp[i] = i % 4

pal = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x3366CC)):
    pal[i] = c

small = displayio.Bitmap(10, 10, 4)
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
g.append(displayio.TileGrid(small, pixel_shader=pal, x=100, y=100))
d.root_group = g
d.refresh(target_frames_per_second=None)
def full(n):
    for i in range(n):
        d.root_group = None
        d.root_group = g
        d.refresh(target_frames_per_second=None)

def area(n):
    for i in range(n):
        small.fill(i % 4)
        d.refresh(target_frames_per_second=None)

"""


def wall(r, code, reps=3):
    """Best wall time of [code] run at the REPL, less that of an empty line, and its last output."""
    best = None
    out = ""
    for _ in range(reps):
        t0 = time.perf_counter()
        r("pass")
        empty = time.perf_counter() - t0
        t0 = time.perf_counter()
        out = r(code)
        t = time.perf_counter() - t0 - empty
        best = t if best is None or t < best else best
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=os.path.join(HERE, "..", "build", "ferrolite"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(os.path.abspath(args.ferrolite), tmp)
        for completion in ("interrupt", "immediate"):
            env.fresh_drive()
            r = Repl(env, hardware=hardware(completion))
            r(PROGRAM.replace("\n", "\r"))
            for what, call, n in (("320x240 RGB565 full refresh at 32 MHz", "full", 20),
                                  ("10 x 10 area", "area", 20000)):
                t, _ = wall(r, "%s(%d)" % (call, n))
                r.c.call("bus_log", bus="spi0", clear=True)
                r("%s(1)" % call)
                log = r.c.call("bus_log", bus="spi0", clear=True)["transactions"]
                span = log[-1]["t_ns"] + log[-1]["wire_ns"] - log[0]["t_ns"]
                wire = sum(x["wire_ns"] for x in log)
                print("%-9s %-38s %8.2f us wall, %9.1f us simulated (%.1f us of it on the wire)"
                      % (completion, what, t / n * 1e6, span / 1e3, wire / 1e3))
            best = None
            for _ in range(20):
                t0 = time.perf_counter()
                r.c.call("frame", display="tft")
                t = time.perf_counter() - t0
                best = t if best is None or t < best else best
            print("%-9s %-38s %8.2f us wall" % (completion, "frame request (320x240 PNG in base64)", best * 1e6))
            r.b.kill()


if __name__ == "__main__":
    main()
