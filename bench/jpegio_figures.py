#!/usr/bin/python3
"""jpegio figures on build/pyrun: JpegDecoder.open and decode of a 320 x 240
4:2:0 JPEG (from bytes) into a 16-bit bitmap at scales 0 and 3, beside PIL's
Image.open(...).load() of the same bytes. pyrun times are CPU time less that
of the same program with no repetitions (displayio_figures.per_rep).
Run: /usr/bin/python3 bench/jpegio_figures.py"""
import argparse
import io
import os
import sys
import time

from PIL import Image

from displayio_figures import per_rep

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "ref"))
from check_jpegio import picture  # noqa: E402

SETUP = """import jpegio, displayio
data = bytes.fromhex(%r)
d = jpegio.JpegDecoder()
b = displayio.Bitmap(320, 240, 65536)
"""


def main():
    import numpy as np
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    out = io.BytesIO()
    picture(np.random.default_rng(7), 320, 240).save(out, "JPEG", quality=75, subsampling=2)
    data = out.getvalue()
    full = per_rep(a.pyrun, SETUP % data.hex(), "d.open(data)\nd.decode(b)", 300)
    eighth = per_rep(a.pyrun, SETUP % data.hex(), "d.open(data)\nd.decode(b, scale=3)", 300)
    reps = 300
    t0 = time.process_time()
    for _ in range(reps):
        Image.open(io.BytesIO(data)).load()
    pil = (time.process_time() - t0) / reps
    print("JPEG 320 x 240 4:2:0 (%d bytes): decode %.2f ms, scale 3 %.2f ms (%.1fx faster); "
          "PIL open and load %.2f ms (ratio %.2f)" % (len(data), full * 1e3, eighth * 1e3, full / eighth,
                                                       pil * 1e3, full / pil))


if __name__ == "__main__":
    main()
