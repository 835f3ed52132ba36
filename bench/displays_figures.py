#!/usr/bin/python3
"""The displays' figures on build/pyrun: a full refresh of a 320 x 240
RGB565 FramebufferDisplay over _gfxtest.MemoryFramebuffer (one opaque
shape: the layer fills plus the row copies and the dirty-row mask), the same
at rotation 90 (16 x 16 tiles), a 10 x 10 partial refresh, and a full
refresh of a 320 x 240 BusDisplay over _gfxtest.RecordingBus (the bus
display's pieces and sends, without a wire). Times are CPU times of the
pyrun process less those of the same program with no repetitions, the best
of five runs (see displayio_figures.py).
Run: /usr/bin/python3 bench/displays_figures.py [--pyrun build/pyrun]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from displayio_figures import per_rep  # noqa: E402

FB_SETUP = """
import displayio, framebufferio, _gfxtest
fb = _gfxtest.MemoryFramebuffer(320, 240)
d = framebufferio.FramebufferDisplay(fb, rotation=%d, auto_refresh=False)
g = displayio.Group()
s = _gfxtest.Shape(0, 0, d.width, d.height, 0x3366CC)
g.append(s)
small = _gfxtest.Shape(5, 5, 10, 10, 0xFF0000)
g.append(small)
d.root_group = g
d.refresh()
"""

BUS_SETUP = """
import displayio, busdisplay, _gfxtest
bus = _gfxtest.RecordingBus()
d = busdisplay.BusDisplay(bus, b"", width=320, height=240, auto_refresh=False)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 320, 240, 0x3366CC))
d.root_group = g
d.refresh()
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    full = "d.root_group = None\nd.root_group = g\nd.refresh()\nfb.masks.clear()"
    rows = [
        ("FramebufferDisplay 320x240 RGB565 full refresh", per_rep(a.pyrun, FB_SETUP % 0, full, 50)),
        ("  the same at rotation 90", per_rep(a.pyrun, FB_SETUP % 90, full, 50)),
        ("  10 x 10 area", per_rep(a.pyrun, FB_SETUP % 0, "small.x ^= 1\nd.refresh()\nfb.masks.clear()", 2000)),
        ("BusDisplay 320x240 RGB565 full refresh (recording bus)",
         per_rep(a.pyrun, BUS_SETUP, "d.root_group = None\nd.root_group = g\nd.refresh()\nbus.log = []", 50)),
    ]
    for name, seconds in rows:
        print("%-58s %9.1f us" % (name, seconds * 1e6))


if __name__ == "__main__":
    main()
