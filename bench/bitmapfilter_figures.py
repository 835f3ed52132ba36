#!/usr/bin/python3
"""bitmapfilter figures on build/pyrun for a 320 x 240 RGB565 bitmap:
morph 3 x 3 beside scipy.ndimage.correlate on the three channels in the same
run, and mix, solarize, lookup, false_color and blend in Mpixel/s. pyrun times
are CPU time less that of the same program with no repetitions
(displayio_figures.per_rep). Run: /usr/bin/python3 bench/bitmapfilter_figures.py"""
import argparse
import os
import time

import numpy as np
from scipy import ndimage

from displayio_figures import per_rep

W, H = 320, 240
PIXELS = W * H

SETUP = """import bitmapfilter as bf, displayio
b = displayio.Bitmap(320, 240, 65536)
for y in range(240):
    for x in range(0, 320, 7):
        b[x, y] = (x * 37 + y * 101) & 0xFFFF
s2 = displayio.Bitmap(320, 240, 65536)
s2.fill(0x3456)
pal = displayio.Palette(256)
for i in range(256):
    pal[i] = i * 0x010101
table = bf.blend_precompute(lambda a, c: a * c)
w = bf.ChannelMixer(.393, .769, .189, .349, .686, .168, .272, .534, .131)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    t = lambda body, reps: per_rep(a.pyrun, SETUP, body, reps)

    morph = t("bf.morph(b, [1, 2, 1, 2, 4, 2, 1, 2, 1])", 200)
    rng = np.random.default_rng(1)
    chans = [rng.integers(0, top + 1, (H, W)).astype(np.int32) for top in (31, 63, 31)]
    k = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]], dtype=np.int32)
    reps = 200
    t0 = time.process_time()
    for _ in range(reps):
        for c in chans:
            ndimage.correlate(c, k, mode="nearest")
    scipy_t = (time.process_time() - t0) / reps
    print("morph 3 x 3 320 x 240: %.2f ms; scipy correlate x 3 channels %.2f ms (morph/scipy %.2f)"
          % (morph * 1e3, scipy_t * 1e3, morph / scipy_t))
    for name, body in (("mix", "bf.mix(b, w)"), ("solarize", "bf.solarize(b)"),
                       ("lookup", "bf.lookup(b, lambda x: 1 - x)"), ("false_color", "bf.false_color(b, pal)"),
                       ("blend", "bf.blend(b, b, s2, table)")):
        per = t(body, 1000)
        print("%-12s %.0f Mpixel/s" % (name, PIXELS / per / 1e6))


if __name__ == "__main__":
    main()
