#!/usr/bin/python3
"""bitmaptools figures on build/pyrun, with PIL's beside them in the same run:
blit (fast path), rotozoom, fill_region, draw_line, alphablend, dither,
arrayblit and boundary_fill on 320 x 240 bitmaps, and readinto of a 320 x 240
24-bit BMP from the drive. pyrun times are CPU time less that of the same
program with no repetitions (displayio_figures.per_rep); PIL's are process
CPU time per call. Run: /usr/bin/python3 bench/bitmaptools_figures.py"""
import argparse
import io
import math
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw

from displayio_figures import HEAP, bmp_320x240, per_rep

W, H = 320, 240
PIXELS = W * H


def pil_time(f, reps):
    t0 = time.process_time()
    for _ in range(reps):
        f()
    return (time.process_time() - t0) / reps


SETUP = """import bitmaptools as bt, displayio, math
CS = displayio.Colorspace
def filled(count, v):
    b = displayio.Bitmap(320, 240, count)
    b.fill(v)
    return b
d16 = filled(65536, 0x1234)
s16 = filled(65536, 0x4321)
t16 = filled(65536, 0x7777)
d8 = filled(256, 0)
s8 = filled(256, 9)
d1 = filled(2, 0)
data8 = bytes(range(256)) * 300
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    t = lambda body, reps: per_rep(a.pyrun, SETUP, body, reps)

    blit = t("bt.blit(d16, s16, 0, 0)", 3000)
    src = Image.new("I;16", (W, H), 0x4321)
    dst = Image.new("I;16", (W, H), 0x1234)
    pil_paste = pil_time(lambda: dst.paste(src, (0, 0)), 3000)
    print("blit 320 x 240 x 16 (fast path): %.1f us, %.2f GB/s; PIL paste %.1f us (blit/paste %.2f)"
          % (blit * 1e6, PIXELS * 2 / blit / 1e9, pil_paste * 1e6, blit / pil_paste))

    roto = t("bt.rotozoom(d16, s16, angle=0.5235988, scale=1.5)", 300)
    c, s = math.cos(math.pi / 6) / 1.5, math.sin(math.pi / 6) / 1.5
    rgb = Image.new("RGB", (W, H), (10, 20, 30))
    pil_roto = pil_time(lambda: rgb.transform((W, H), Image.Transform.AFFINE, (c, s, 0, -s, c, 0),
                                              resample=Image.Resampling.NEAREST), 300)
    print("rotozoom into 320 x 240 x 16 at 30 degrees, scale 1.5: %.2f ms, %.0f Mpixel/s; PIL affine %.2f ms "
          "(rotozoom/PIL %.2f)" % (roto * 1e3, PIXELS / roto / 1e6, pil_roto * 1e3, roto / pil_roto))

    fill = t("bt.fill_region(d16, 0, 0, 320, 240, 5)", 3000)
    line = t("for i in range(40):\n    bt.draw_line(d16, 0, i, 319, 239 - i, 7)", 200)
    line_pixels = 40 * 320
    print("fill_region 320 x 240 x 16: %.0f Mpixel/s; draw_line (320-pixel diagonals): %.0f Mpixel/s"
          % (PIXELS / fill / 1e6, line_pixels / line / 1e6))

    blend = t("bt.alphablend(t16, d16, s16, CS.RGB565, 0.3, 0.6)", 300)
    dith = t("bt.dither(d1, s16, CS.RGB565, bt.DitherAlgorithm.FloydStenberg)", 300)
    ablit = t("bt.arrayblit(d8, data8)", 3000)
    print("alphablend RGB565: %.0f Mpixel/s; dither: %.0f Mpixel/s; arrayblit from bytes: %.0f Mpixel/s"
          % (PIXELS / blend / 1e6, PIXELS / dith / 1e6, PIXELS / ablit / 1e6))

    flood = t("bt.boundary_fill(d8, 10, 10, 1)\nbt.boundary_fill(d8, 10, 10, 0)", 20) / 2
    grey = Image.new("L", (W, H), 0)
    pil_flood = pil_time(lambda: (ImageDraw.floodfill(grey, (10, 10), 1), ImageDraw.floodfill(grey, (10, 10), 0)),
                         3) / 2
    print("boundary_fill of 320 x 240: %.1f ms, %.1f Mpixel/s; PIL floodfill %.1f ms (%.1f Mpixel/s)"
          % (flood * 1e3, PIXELS / flood / 1e6, pil_flood * 1e3, PIXELS / pil_flood / 1e6))

    data = bmp_320x240()
    with tempfile.TemporaryDirectory() as d:
        drive = ["--drive=" + os.path.join(d, "flash.bin")]
        writer = os.path.join(d, "w.py")
        with open(writer, "w") as f:
            f.write("data = %r\nwith open('/img.bmp', 'wb') as f:\n    f.write(data)\n" % data)
        p = subprocess.run([a.pyrun, *HEAP, *drive, writer], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
        if p.returncode != 0:
            sys.exit("could not write the drive: %s" % p.stdout.decode()[-500:])
        setup = "import bitmaptools as bt, _gfxtest\nb = _gfxtest.bitmap32(320, 240)\nf = open('/img.bmp', 'rb')"
        body = "f.seek(54)\nbt.readinto(b, f, 24, 1, reverse_rows=True)"
        read = per_rep(a.pyrun, setup, body, 100, drive)
    print("readinto of a 320 x 240 x 24 BMP from the drive: %.2f ms, %.1f MB/s" % (read * 1e3, PIXELS * 3 / read / 1e6))


if __name__ == "__main__":
    main()
