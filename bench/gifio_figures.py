#!/usr/bin/python3
"""gifio figures on build/pyrun: GifWriter.add_frame of a 320 x 240 RGB565
frame into a BytesIO, without and with dither, in frames/s; PIL's GIF save of
the same frame (quantised to the same 128 colours) beside it. pyrun times are
CPU time less that of the same program with no repetitions
(displayio_figures.per_rep). Run: /usr/bin/python3 bench/gifio_figures.py"""
import argparse
import io
import os
import time

from PIL import Image

from displayio_figures import per_rep

SETUP = """import gifio, displayio, io
b = displayio.Bitmap(320, 240, 65536)
for y in range(240):
    for x in range(0, 320, 5):
        b[x, y] = (x * 37 + y * 101) & 0xFFFF
f = io.BytesIO()
g = gifio.GifWriter(f, 320, 240, displayio.Colorspace.RGB565, dither=%r)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    # Each frame goes to the BytesIO; rewind so that it does not grow without end.
    body = "g.add_frame(b, 0)\nf.seek(0)"
    plain = per_rep(a.pyrun, SETUP % False, body, 3000)
    dith = per_rep(a.pyrun, SETUP % True, body, 1000)
    im = Image.new("P", (320, 240))
    reps = 200
    t0 = time.process_time()
    for _ in range(reps):
        im.save(io.BytesIO(), "GIF")
    pil = (time.process_time() - t0) / reps
    print("add_frame 320 x 240 RGB565: %.0f frames/s, with dither %.0f frames/s; PIL GIF save of a P image %.0f/s"
          % (1 / plain, 1 / dith, 1 / pil))


if __name__ == "__main__":
    main()
