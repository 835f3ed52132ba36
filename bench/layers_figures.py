#!/usr/bin/python3
"""The layer tree's figures on build/pyrun, with PIL's beside them: a full
320 x 240 RGB565 refresh (the whole panel in a bus display's pieces through
_gfxtest.Screen) of one 8-bit palette TileGrid on the row path; the same
picture from a 160 x 120 source at scale 2 and rotation 90 on the general
path; three overlapping grids with transparent entries; an OnDiskBitmap
24-bit source; and one refresh of a group of 1,000 grids after one moved.
Times are CPU times of the pyrun process less those of the same program with
no repetitions, the best of five runs (see displayio_figures.py).
Run: /usr/bin/python3 bench/layers_figures.py [--pyrun build/pyrun]"""
import argparse
import io
import os
import sys
import tempfile
import timeit

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from displayio_figures import per_rep  # noqa: E402

PIXELS = 320 * 240

# A palette of [n] distinct colours, [transparent] entries made transparent.
PALETTE = """def palette(n, transparent=()):
    p = displayio.Palette(n)
    for i in range(n):
        p[i] = (i * 0x010305 + 0x203040) & 0xFFFFFF
    for i in transparent:
        p.make_transparent(i)
    return p
"""

SETUP = """
import displayio, _gfxtest
t = _gfxtest.Target(16)
""" + PALETTE + """def bitmap(w, h, step):
    b = displayio.Bitmap(w, h, 256)
    for y in range(h):
        for x in range(w):
            b[x, y] = (x * step + y) & 255
    return b
"""


def best(f, n):
    return min(timeit.repeat(f, number=n, repeat=5)) / n


def pil_figures():
    img = Image.new("P", (320, 240))
    img.putpalette([(i * 5 + 0x20) & 255 for i in range(768)])
    img.putdata([(x + y) & 255 for y in range(240) for x in range(320)])
    small = img.resize((160, 120))
    rgba = img.convert("RGBA")
    return {
        "convert": best(lambda: img.convert("RGB"), 50),
        "scale": best(lambda: small.resize((320, 240), Image.Resampling.NEAREST).transpose(
            Image.Transpose.ROTATE_270).convert("RGB"), 50),
        "three": best(lambda: [rgba.copy().paste(rgba, (8, 8), rgba) for _ in range(3)], 20),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    pil = pil_figures()

    # (figure, scene set-up, PIL's figure beside it)
    cases = [
        ("320 x 240 RGB565, one 8-bit palette grid, row path",
         "s = _gfxtest.Screen(320, 240, t)\n"
         "s.root.append(displayio.TileGrid(bitmap(320, 240, 1), pixel_shader=palette(256)))\n",
         "PIL convert('RGB') of the P image", pil["convert"]),
        ("the same at scale 2 and rotation 90, general path",
         "s = _gfxtest.Screen(240, 320, t, rotation=90)\ng = displayio.Group(scale=2)\n"
         "g.append(displayio.TileGrid(bitmap(120, 160, 1), pixel_shader=palette(256)))\ns.root.append(g)\n",
         "PIL resize NEAREST, transpose and convert", pil["scale"]),
        ("three overlapping grids with transparency",
         "s = _gfxtest.Screen(320, 240, t)\nfor i in range(3):\n"
         "    s.root.append(displayio.TileGrid(bitmap(320, 240, i + 1), x=i * 8, y=i * 8,\n"
         "                  pixel_shader=palette(256, range(i * 16, 256, 7))))\n",
         "PIL three RGBA pastes under their alpha", pil["three"]),
    ]
    for label, scene, pil_label, pil_time in cases:
        t = per_rep(a.pyrun, SETUP + scene + "s.refresh()\n", "s.refresh(True)", 50)
        print("%s: %.0f million pixels/s (%s: %.0f)" % (label, PIXELS / t / 1e6, pil_label, PIXELS / pil_time / 1e6))

    img = Image.new("RGB", (320, 240))
    img.putdata([((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255) for y in range(240) for x in range(320)])
    buf = io.BytesIO()
    img.save(buf, "BMP")
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p24.bmp"), "wb") as f:
            f.write(buf.getvalue())
        odb = SETUP + (
                       "o = displayio.OnDiskBitmap('p24.bmp')\ns = _gfxtest.Screen(320, 240, t)\n"
                       "s.root.append(displayio.TileGrid(o, pixel_shader=o.pixel_shader))\ns.refresh()\n")
        ondisk = per_rep(a.pyrun, odb, "s.refresh(True)", 10, folder=d)
    print("OnDiskBitmap 24-bit source: %.1f million pixels/s (PIL open and convert the BMP: %.0f)"
          % (PIXELS / ondisk / 1e6, PIXELS / best(lambda: Image.open(io.BytesIO(buf.getvalue())).convert("RGB"),
                                                 20) / 1e6))

    many = SETUP + ("s = _gfxtest.Screen(320, 240, t)\nb = bitmap(8, 8, 1)\np = palette(256)\nG = []\n"
                    "for i in range(1000):\n"
                    "    G.append(displayio.TileGrid(b, pixel_shader=p, x=(i * 37) % 312, y=(i * 11) % 232))\n"
                    "    s.root.append(G[-1])\n"
                    "s.refresh()\n")
    collect = per_rep(a.pyrun, many, "G[500].x ^= 1\ns.collect()", 5000)
    moved = per_rep(a.pyrun, many, "G[500].x ^= 1\ns.refresh()", 2000)
    print("a group of 1,000 grids after one moved: collecting the areas %.1f us; the whole refresh (areas, "
          "the small fill, finish) %.1f us" % (collect * 1e6, moved * 1e6))


if __name__ == "__main__":
    main()
