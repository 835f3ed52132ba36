"""Vector shapes against independent references: seeded scenes of rectangles,
circles and polygons are drawn on pyrun through _gfxtest.Screen (32-bit
target, so a panel value is the palette colour) at every display rotation,
in the root and in an offset, scaled Group (a Group scales positions, never
a shape's own pixels), then changed (moved, resized, hidden, re-coloured,
re-shaded) and refreshed from the reported areas only. Every frame must equal
the reference of the final state: rectangles are PIL's ImageDraw.rectangle,
circles the NumPy set x*x + y*y <= r*r, and simple polygons PIL's
ImageDraw.polygon wherever PIL's fill is uniform over the 3 x 3 neighbourhood
(the boundary rule is checked in tests/py/vectorio). A moved shape leaves no
trail. The self-crossing star covers its centre (non-zero rule), which PIL's
even-odd fill leaves empty."""
import argparse
import binascii
import math
import random
import sys

import numpy as np
from PIL import Image, ImageDraw

from refrun import report, run_lines

W, H = 64, 48
ROTATIONS = (0, 90, 180, 270)
# The panel as the logical picture turned by the display rotation.
TURN = {0: None, 90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180, 270: Image.Transpose.ROTATE_90}


def rnd_shape(r, colors):
    kind = r.choice(("rect", "circle", "poly"))
    x, y = r.randint(-10, W + 5), r.randint(-10, H + 5)
    c = r.randrange(colors)
    if kind == "rect":
        return dict(kind=kind, x=x, y=y, w=r.randint(1, 30), h=r.randint(1, 20), c=c)
    if kind == "circle":
        return dict(kind=kind, x=x, y=y, r=r.randint(0, 14), c=c)
    # Simple (convex or concave) polygons: vertices at rising angles about the origin.
    angles = sorted(r.sample(range(0, 360, 15), r.randint(3, 8)))
    pts = []
    for a in angles:
        d = r.randint(3, 16)
        pts.append((round(d * math.cos(math.radians(a))), round(d * math.sin(math.radians(a)))))
    return dict(kind=kind, x=x, y=y, c=c, pts=pts)


def scene(r, index):
    colors = [r.getrandbits(24) | 0x010101 for _ in range(6)]
    shapes = [rnd_shape(r, len(colors)) for _ in range(r.randint(2, 6))]
    group = dict(x=r.randint(-5, 10), y=r.randint(-5, 10), scale=r.choice((1, 2, 3)))
    for s in shapes:
        s["in_group"] = r.random() < 0.5
        s["hidden"] = False
        s["shader"] = 0
    return dict(rotation=ROTATIONS[index % 4], colors=colors, shapes=shapes, group=group)


def change(r, sc):
    """Changes made after the first refresh (applied to the description too)."""
    ops = []
    for i, s in enumerate(sc["shapes"]):
        what = r.choice(("move", "size", "hide", "color", "shader", "none"))
        if what == "move":
            s["x"], s["y"] = s["x"] + r.randint(-12, 12), s["y"] + r.randint(-12, 12)
            ops.append("sh[%d].location = (%d, %d)" % (i, s["x"], s["y"]))
        elif what == "size" and s["kind"] == "rect":
            s["w"] = r.randint(1, 25)
            ops.append("sh[%d].width = %d" % (i, s["w"]))
        elif what == "size" and s["kind"] == "circle":
            s["r"] = r.randint(0, 12)
            ops.append("sh[%d].radius = %d" % (i, s["r"]))
        elif what == "size":
            s["pts"] = [(y, -x) for x, y in s["pts"]]
            ops.append("sh[%d].points = %r" % (i, s["pts"]))
        elif what == "hide":
            s["hidden"] = True
            ops.append("sh[%d].hidden = True" % i)
        elif what == "color":
            s["c"] = (s["c"] + 1) % len(sc["colors"])
            ops.append("sh[%d].color_index = %d" % (i, s["c"]))
        elif what == "shader":
            s["shader"] = 1
            ops.append("sh[%d].pixel_shader = p2" % i)
    return ops


def program(sc, index, ops):
    lines = ["s = _gfxtest.Screen(%d, %d, _gfxtest.Target(32), rotation=%d)" % (W, H, sc["rotation"]),
             "p = displayio.Palette(%d)" % len(sc["colors"]), "p2 = displayio.Palette(%d)" % len(sc["colors"])]
    for i, c in enumerate(sc["colors"]):
        lines.append("p[%d] = 0x%06x" % (i, c))
        lines.append("p2[%d] = 0x%06x" % (i, c ^ 0xFFFFFF))
    g = sc["group"]
    lines.append("g = displayio.Group(x=%d, y=%d, scale=%d)" % (g["x"], g["y"], g["scale"]))
    lines.append("sh = []")
    for s in sc["shapes"]:
        common = "pixel_shader=p, x=%d, y=%d, color_index=%d" % (s["x"], s["y"], s["c"])
        if s["kind"] == "rect":
            lines.append("o = vectorio.Rectangle(%s, width=%d, height=%d)" % (common, s["w"], s["h"]))
        elif s["kind"] == "circle":
            lines.append("o = vectorio.Circle(%s, radius=%d)" % (common, max(s["r"], 1)))
            if s["r"] == 0:
                lines.append("o.radius = 0")
        else:
            lines.append("o = vectorio.Polygon(%s, points=%r)" % (common, s["pts"]))
        lines.append("sh.append(o)")
        lines.append("(g if %r else s.root).append(o)" % s["in_group"])
    lines.append("s.root.append(g)")
    lines.append("s.refresh()")
    lines += ops
    lines.append("s.refresh()")
    lines.append("print('frame', %d, binascii.hexlify(s.frame()).decode())" % index)
    lines.append("print('full', %d, binascii.hexlify(s.render_full()).decode())" % index)
    return lines


def shape_mask(s, ox, oy, scale):
    """(covered, uncertain) boolean W x H arrays of a shape placed at origin
    (ox, oy) with its position multiplied by scale."""
    px, py = ox + scale * s["x"], oy + scale * s["y"]
    cov = np.zeros((H, W), bool)
    unsure = np.zeros((H, W), bool)
    if s["kind"] == "rect":
        img = Image.new("1", (W, H), 0)
        ImageDraw.Draw(img).rectangle([px, py, px + s["w"] - 1, py + s["h"] - 1], fill=1)
        cov = np.array(img, bool)
    elif s["kind"] == "circle":
        yy, xx = np.mgrid[0:H, 0:W]
        cov = (xx - px) ** 2 + (yy - py) ** 2 <= s["r"] ** 2
    else:
        img = Image.new("1", (W + 2, H + 2), 0)
        ImageDraw.Draw(img).polygon([(px + x + 1, py + y + 1) for x, y in s["pts"]], fill=1)
        a = np.array(img, bool)
        lo = np.ones((H, W), bool)
        hi = np.zeros((H, W), bool)
        for dy in range(3):
            for dx in range(3):
                lo &= a[dy:dy + H, dx:dx + W]
                hi |= a[dy:dy + H, dx:dx + W]
        cov = a[1:H + 1, 1:W + 1]
        unsure = lo != hi
    return cov, unsure


def reference(sc):
    """Logical picture (0xRRGGBB) and the pixels left unchecked."""
    pic = np.zeros((H, W), np.uint32)
    unsure = np.zeros((H, W), bool)
    g = sc["group"]
    # Group members draw above the root's earlier members: the group is appended last.
    order = [s for s in sc["shapes"] if not s["in_group"]] + [s for s in sc["shapes"] if s["in_group"]]
    for s in order:
        if s["hidden"]:
            continue
        ox, oy, scale = (g["x"], g["y"], g["scale"]) if s["in_group"] else (0, 0, 1)
        cov, u = shape_mask(s, ox, oy, scale)
        color = sc["colors"][s["c"]] ^ (0xFFFFFF if s["shader"] else 0)
        pic[cov] = color
        unsure = (unsure & ~cov) | u
    return pic, unsure


def turn(a, rotation):
    if TURN[rotation] is None:
        return a
    return np.array(Image.fromarray(a.view(np.int32) if a.dtype == np.uint32 else a.astype(np.uint8))
                    .transpose(TURN[rotation])).astype(a.dtype)


def frames(out, tag):
    return {int(l.split()[1]): l.split()[2] for l in out if l.startswith(tag + " ")}


def check_scenes(pyrun, seed, count):
    r = random.Random(seed)
    lines = ["import binascii, displayio, vectorio, _gfxtest"]
    scenes = []
    for i in range(count):
        sc = scene(r, i)
        ops = change(r, sc)
        scenes.append(sc)
        lines += ["def scene%d():" % i] + ["    " + l for l in program(sc, i, ops)] + ["scene%d()" % i]
    out = run_lines(pyrun, lines)
    got, full = frames(out, "frame"), frames(out, "full")
    failures = []
    for i, sc in enumerate(scenes):
        if i not in got:
            failures.append("scene %d: no frame" % i)
            continue
        if got[i] != full.get(i):
            failures.append("scene %d: the refreshed frame differs from a full redraw (a trail)" % i)
        pic, unsure = reference(sc)
        pic, unsure = turn(pic, sc["rotation"]), turn(unsure.astype(np.uint8), sc["rotation"]).astype(bool)
        ours = np.frombuffer(binascii.unhexlify(got[i]), "<u4").reshape(pic.shape)
        bad = (ours != pic) & ~unsure
        if bad.any():
            y, x = np.argwhere(bad)[0]
            failures.append("scene %d (rotation %d): %d pixels differ, first at panel (%d, %d): %06x, want %06x"
                            % (i, sc["rotation"], bad.sum(), x, y, ours[y, x], pic[y, x]))
    return failures


def check_star(pyrun):
    pts = [(0, -50), (-29, 40), (48, -15), (-48, -15), (29, 40)]
    lines = ["import binascii, displayio, vectorio, _gfxtest",
             "s = _gfxtest.Screen(120, 120, _gfxtest.Target(32))",
             "p = displayio.Palette(1)", "p[0] = 0xffffff",
             "s.root.append(vectorio.Polygon(pixel_shader=p, points=%r, x=60, y=60))" % pts,
             "s.refresh()", "print('frame', 0, binascii.hexlify(s.frame()).decode())"]
    ours = np.frombuffer(binascii.unhexlify(frames(run_lines(pyrun, lines), "frame")[0]), "<u4").reshape(120, 120)
    img = Image.new("1", (120, 120), 0)
    ImageDraw.Draw(img).polygon([(x + 60, y + 60) for x, y in pts], fill=1)
    pil = np.array(img, bool)
    failures = []
    if ours[60, 60] != 0xFFFFFF:
        failures.append("star: centre not covered (non-zero rule)")
    if pil[60, 60]:
        failures.append("star: PIL's even-odd fill unexpectedly covers the centre")
    # Away from the centre pentagon both rules agree: the points tips.
    for x, y in ((60, 15), (95, 47), (25, 47)):
        if (ours[y, x] == 0xFFFFFF) != pil[y, x]:
            failures.append("star: tip pixel (%d, %d) differs from PIL" % (x, y))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--scenes", type=int, default=120)
    a = ap.parse_args()
    failures = check_scenes(a.pyrun, a.seed, a.scenes) + check_star(a.pyrun)
    return report("vectorio", failures)


if __name__ == "__main__":
    sys.exit(main())
