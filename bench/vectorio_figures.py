#!/usr/bin/python3
"""A vector-shape scene's full refresh on build/pyrun, PIL drawing it beside:
a 320 x 240 RGB565 panel (_gfxtest.Screen, the whole panel in a bus display's
pieces) over a full-panel background Rectangle, 20 rectangles, 20 circles and
10 twelve-vertex polygons; PIL draws the same shapes with ImageDraw on an RGB
image. CPU times of the pyrun process less those of the same program with no
repetitions, the best of five runs (see displayio_figures.py).
Run: /usr/bin/python3 bench/vectorio_figures.py [--pyrun build/pyrun]"""
import argparse
import math
import os
import random
import sys
import timeit

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from displayio_figures import per_rep  # noqa: E402


def scene():
    r = random.Random(7)
    shapes = [("rect", 0, 0, 320, 240, 0)]
    for _ in range(20):
        shapes.append(("rect", r.randint(-20, 300), r.randint(-20, 220), r.randint(5, 80), r.randint(5, 60),
                       r.randint(1, 7)))
    for _ in range(20):
        shapes.append(("circle", r.randint(0, 320), r.randint(0, 240), r.randint(3, 40), r.randint(1, 7)))
    for _ in range(10):
        pts = []
        for i in range(12):
            a = 2 * math.pi * i / 12
            d = r.randint(10, 40)
            pts.append((round(d * math.cos(a)), round(d * math.sin(a))))
        shapes.append(("poly", r.randint(0, 320), r.randint(0, 240), pts, r.randint(1, 7)))
    return shapes


COLOURS = [0x102030, 0xC04010, 0x20A040, 0x3050E0, 0xE0E020, 0x9010A0, 0x10C0C0, 0xF0F0F0]


def program(shapes):
    lines = ["import displayio, vectorio, _gfxtest", "p = displayio.Palette(8)"]
    lines += ["p[%d] = 0x%06x" % (i, c) for i, c in enumerate(COLOURS)]
    lines.append("s = _gfxtest.Screen(320, 240, _gfxtest.Target(16))")
    for sh in shapes:
        if sh[0] == "rect":
            _, x, y, w, h, c = sh
            lines.append("s.root.append(vectorio.Rectangle(pixel_shader=p, x=%d, y=%d, width=%d, height=%d,"
                         " color_index=%d))" % (x, y, w, h, c))
        elif sh[0] == "circle":
            _, x, y, rad, c = sh
            lines.append("s.root.append(vectorio.Circle(pixel_shader=p, x=%d, y=%d, radius=%d, color_index=%d))"
                         % (x, y, rad, c))
        else:
            _, x, y, pts, c = sh
            lines.append("s.root.append(vectorio.Polygon(pixel_shader=p, x=%d, y=%d, points=%r, color_index=%d))"
                         % (x, y, pts, c))
    lines.append("s.refresh()")
    return "\n".join(lines) + "\n"


def pil_draw(shapes):
    img = Image.new("RGB", (320, 240))
    d = ImageDraw.Draw(img)
    rgb = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in COLOURS]
    for sh in shapes:
        if sh[0] == "rect":
            _, x, y, w, h, c = sh
            d.rectangle([x, y, x + w - 1, y + h - 1], fill=rgb[c])
        elif sh[0] == "circle":
            _, x, y, rad, c = sh
            d.ellipse([x - rad, y - rad, x + rad, y + rad], fill=rgb[c])
        else:
            _, x, y, pts, c = sh
            d.polygon([(x + px, y + py) for px, py in pts], fill=rgb[c])
    return img


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    shapes = scene()
    ours = per_rep(a.pyrun, program(shapes), "s.refresh(True)", 20)
    pil = min(timeit.repeat(lambda: pil_draw(shapes), number=20, repeat=5)) / 20
    print("320 x 240 RGB565 scene of %d shapes, full refresh: %.2f ms (PIL ImageDraw of the same shapes on RGB: "
          "%.2f ms)" % (len(shapes), ours * 1e3, pil * 1e3))


if __name__ == "__main__":
    main()
