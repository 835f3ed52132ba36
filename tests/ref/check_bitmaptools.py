"""bitmaptools against independent references: blit, arrayblit and readinto
against NumPy slicing and PIL's BMP decoding; fill_region, boundary_fill,
draw_line and draw_polygon against PIL's ImageDraw; rotozoom against PIL's
affine transform; alphablend against PIL's screen and blend (and a model of
the 8.8 arithmetic for RGB565 and masks); dither against a model and a
gradient's grey levels; circles by their geometry. Bitmaps of every depth are
made in pyrun from bytes and read back through the buffer protocol."""
import argparse
import collections
import math
import random
import struct
import sys

import numpy as np
from PIL import Image, ImageChops, ImageDraw

import bitmaptools_model as model
from bmpfiles import write_bmp
from check_displayio_bitmap import pack, unpack
from refrun import report, run_lines

PRELUDE = [
    "import bitmaptools as bt, displayio, _gfxtest, io, struct, array",
    "CS = displayio.Colorspace",
    "def mk(w, h, bits, hexdata):",
    "    b = _gfxtest.bitmap32(w, h) if bits == 32 else displayio.Bitmap(w, h, 1 << bits)",
    "    memoryview(b)[:] = array.array({16: 'H', 32: 'I'}.get(bits, 'B'), bytes.fromhex(hexdata))",
    "    return b",
    "def dump(b):",
    "    print(bytes(memoryview(b)).hex())",
    "def attempt(f, *a, **k):",
    "    try:",
    "        f(*a, **k)",
    "    except Exception as e:",
    "        print('EXC', type(e).__name__, e.args)",
]


class Case:
    """One program fragment and the check of the lines it prints."""

    def __init__(self, name, lines, n_out, check):
        self.name, self.lines, self.n_out, self.check = name, lines, n_out, check


def rand_values(rng, w, h, bits, few=None):
    top = (1 << bits) if few is None else min(few, 1 << bits)
    return np.array([[rng.randrange(top) for _ in range(w)] for _ in range(h)], dtype=np.uint64)


def mk_expr(arr, bits):
    h, w = arr.shape
    return "mk(%d, %d, %d, %r)" % (w, h, bits, pack(w, h, bits, arr.tolist()).hex())


def read_back(line, w, h, bits):
    return np.array(unpack(w, h, bits, bytes.fromhex(line)), dtype=np.uint64).reshape(h, w)


def compare(failures, label, got, want, skip=None):
    bad = np.argwhere(got != want) if skip is None else np.argwhere((got != want) & ~skip)
    if len(bad):
        y, x = bad[0]
        failures.append("%s: %d pixels differ, first (%d, %d): %d != %d" % (
            label, len(bad), x, y, got[y, x], want[y, x]))


# --- blit -------------------------------------------------------------------------------

def blit_reference(dest, src, x, y, x1, y1, x2, y2, skip_s=None, skip_d=None):
    out = dest.copy()
    region = src[y1:y2, x1:x2].copy()
    for j in range(region.shape[0]):
        for i in range(region.shape[1]):
            dx, dy = x + i, y + j
            if not (0 <= dx < dest.shape[1] and 0 <= dy < dest.shape[0]):
                continue
            v = region[j, i]
            if skip_s is not None and v == (skip_s & 0xFFFFFFFF):
                continue
            if skip_d is not None and dest[dy, dx] == (skip_d & 0xFFFFFFFF):
                continue
            out[dy, dx] = v
    return out


def blit_cases(rng):
    cases = []
    pairs = [(1, 1), (2, 2), (4, 4), (8, 8), (16, 16), (32, 32), (1, 8), (4, 16), (8, 32), (2, 4)]
    for sb, db in pairs:
        for _ in range(4):
            sw, sh, dw, dh = rng.randrange(1, 20), rng.randrange(1, 12), rng.randrange(1, 24), rng.randrange(1, 14)
            src, dest = rand_values(rng, sw, sh, sb, 4), rand_values(rng, dw, dh, db, 4)
            x, y = rng.randrange(dw + 1), rng.randrange(dh + 1)
            x1, y1 = rng.randrange(sw + 1), rng.randrange(sh + 1)
            x2, y2 = rng.randrange(x1, sw + 1), rng.randrange(y1, sh + 1)
            for kw in ({}, {"skip_source_index": 1}, {"skip_dest_index": 2}, {"skip_source_index": 0, "skip_dest_index": 3},
                       {"skip_source_index": -1}):
                want = blit_reference(dest, src, x, y, x1, y1, x2, y2, kw.get("skip_source_index"), kw.get("skip_dest_index"))
                lines = ["d = %s" % mk_expr(dest, db), "bt.blit(d, %s, %d, %d, %d, %d, %d, %d, **%r)" % (
                    mk_expr(src, sb), x, y, x1, y1, x2, y2, kw), "dump(d)"]

                def check(out, f, want=want, dw=dw, dh=dh, db=db, label="blit %d->%d %r" % (sb, db, kw)):
                    compare(f, label, read_back(out[0], dw, dh, db), want)
                cases.append(Case("blit", lines, 1, check))
    # Within one bitmap, overlapping in every direction, with skip values that
    # never match (-1, absent from the pixels) and that do (1, 2: four values
    # only), over rows short and long enough for the row loops' vector steps.
    for bits in (1, 2, 4, 8, 16, 32):
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1), (2, 3), (-3, -2), (3, -1), (-1, 2), (0, 0), (9, 0), (-3, 0)):
            for w in (12, 45):
                arr = rand_values(rng, w, 9, bits, 4 if w > 12 else None)
                arr[arr == 0xFFFFFFFF] = 0
                for kw in ({}, {"skip_source_index": -1}, {"skip_source_index": 1}, {"skip_dest_index": 2},
                           {"skip_source_index": 1, "skip_dest_index": 2}):
                    want = blit_reference(arr, arr, 3 + dx, 3 + dy, 3, 3, w - 3, 7, kw.get("skip_source_index"),
                                          kw.get("skip_dest_index"))
                    lines = ["d = %s" % mk_expr(arr, bits),
                             "bt.blit(d, d, %d, %d, 3, 3, %d, 7, **%r)" % (3 + dx, 3 + dy, w - 3, kw), "dump(d)"]

                    def check(out, f, want=want, bits=bits, w=w, label="blit overlap %d (%d, %d) w %d %r" % (
                            bits, dx, dy, w, kw)):
                        compare(f, label, read_back(out[0], w, 9, bits), want)
                    cases.append(Case("blit overlap", lines, 1, check))
    return cases


# --- fills and lines against PIL ------------------------------------------------------------

def pil_image(arr):
    img = Image.new("I", (arr.shape[1], arr.shape[0]))
    img.putdata([int(v) for v in arr.flatten()])
    return img


def pil_array(img):
    return np.array(list(img.getdata()), dtype=np.uint64).reshape(img.size[1], img.size[0])


def fill_cases(rng):
    cases = []
    for bits in (1, 2, 4, 8, 16):
        for _ in range(6):
            w, h = rng.randrange(1, 40), rng.randrange(1, 30)
            arr = rand_values(rng, w, h, bits)
            x1, y1 = rng.randrange(w + 1), rng.randrange(h + 1)
            x2, y2 = rng.randrange(x1, w + 1), rng.randrange(y1, h + 1)
            v = rng.randrange(1 << bits)
            img = pil_image(arr)
            if x2 > x1 and y2 > y1:
                ImageDraw.Draw(img).rectangle([x1, y1, x2 - 1, y2 - 1], fill=v)
            lines = ["d = %s" % mk_expr(arr, bits), "bt.fill_region(d, %d, %d, %d, %d, %d)" % (x1, y1, x2, y2, v),
                     "dump(d)"]

            def check(out, f, want=pil_array(img), w=w, h=h, bits=bits):
                compare(f, "fill_region %d" % bits, read_back(out[0], w, h, bits), want)
            cases.append(Case("fill_region", lines, 1, check))
    for bits in (1, 2, 8, 16):
        for _ in range(8):
            w, h = rng.randrange(1, 48), rng.randrange(1, 40)
            arr = rand_values(rng, w, h, bits, 3)
            # Blobs: a few rectangles of one value over the noise.
            for _ in range(4):
                a, b = rng.randrange(w), rng.randrange(h)
                arr[b:b + rng.randrange(1, 20), a:a + rng.randrange(1, 20)] = 0
            x, y = rng.randrange(w), rng.randrange(h)
            fill = (int(arr[y, x]) + 1) % min(4, 1 << bits) if bits > 1 else 1 - int(arr[y, x])
            img = pil_image(arr)
            ImageDraw.floodfill(img, (x, y), fill)
            lines = ["d = %s" % mk_expr(arr, bits), "bt.boundary_fill(d, %d, %d, %d)" % (x, y, fill), "dump(d)"]

            def check(out, f, want=pil_array(img), w=w, h=h, bits=bits):
                compare(f, "boundary_fill %d" % bits, read_back(out[0], w, h, bits), want)
            cases.append(Case("boundary_fill", lines, 1, check))
    return cases


def fill_order(arr, x, y, fill):
    """The pixels a boundary fill sets, in the order it sets them: first in
    first out, neighbours queued untested above, left, right, below."""
    h, w = arr.shape
    grid = arr.copy()
    target = grid[y, x]
    queue, order = collections.deque([(x, y)]), []
    while queue:
        px, py = queue.popleft()
        if grid[py, px] != target:
            continue
        grid[py, px] = fill
        order.append((px, py))
        for nx, ny, inside in ((px, py - 1, py > 0), (px - 1, py, px > 0), (px + 1, py, px + 1 < w),
                               (px, py + 1, py + 1 < h)):
            if inside:
                queue.append((nx, ny))
    return order


def interrupted_fill_cases(rng):
    """A fill stopped by Ctrl-C has set exactly the first pixels of its order."""
    cases = []
    for n in (5, 40, 300, 700):
        w, h = 60, 40
        arr = rand_values(rng, w, h, 8, 6)
        arr[arr != 0] = 1
        arr[5:35, 5:55] = 0  # 1500 pixels at least
        order = fill_order(arr, 20, 20, 2)
        lines = ["d = %s" % mk_expr(arr, 8), "_gfxtest.interrupt_after(%d)" % n,
                 "try:\n    bt.boundary_fill(d, 20, 20, 2)\nexcept KeyboardInterrupt:\n    print('stopped')",
                 "dump(d)"]

        def check(out, f, arr=arr, order=order, n=n):
            if out[0] != "stopped":
                f.append("boundary fill not stopped after %d passes: %s" % (n, out[0]))
                return
            got = read_back(out[1], w, h, 8)
            filled = {(int(x), int(y)) for y, x in np.argwhere(got != arr)}
            if not filled or filled != set(order[:len(filled)]):
                f.append("interrupted fill after %d passes set %d pixels, not the first of its order" % (
                    n, len(filled)))
        cases.append(Case("boundary_fill interrupted", lines, 2, check))
    return cases


def tie(x0, y0, x1, y1):
    """True when the line passes exactly half-way between two pixels somewhere."""
    dx, dy = abs(x1 - x0), abs(y1 - y0)
    if dx < dy:
        dx, dy = dy, dx
    return dx > 0 and any((2 * dy * i) % (2 * dx) == dx for i in range(dx + 1))


def line_cases(rng):
    cases = []
    w, h = 40, 30
    for _ in range(60):
        while True:
            ends = [rng.randrange(-20, 60), rng.randrange(-20, 50), rng.randrange(-20, 60), rng.randrange(-20, 50)]
            if not tie(*ends):
                break
        img = Image.new("I", (w, h))
        ImageDraw.Draw(img).line(ends, fill=1)
        x0, y0, x1, y1 = ends
        lines = ["d = displayio.Bitmap(%d, %d, 2)" % (w, h), "bt.draw_line(d, %d, %d, %d, %d, 1)" % tuple(ends),
                 "dump(d)", "d = displayio.Bitmap(%d, %d, 2)" % (w, h),
                 "bt.draw_line(d, %d, %d, %d, %d, 1)" % (x1, y1, x0, y0), "dump(d)"]

        def check(out, f, want=pil_array(img), ends=ends):
            compare(f, "draw_line %r" % ends, read_back(out[0], w, h, 1), want)
            if out[0] != out[1]:
                f.append("draw_line %r differs reversed" % ends)
        cases.append(Case("draw_line", lines, 2, check))
    for _ in range(30):
        n = rng.randrange(1, 7)
        while True:
            pts = [(rng.randrange(-10, 50), rng.randrange(-10, 40)) for _ in range(n)]
            close = rng.random() < 0.6
            segs = list(zip(pts, pts[1:])) + ([(pts[-1], pts[0])] if close else [])
            if not any(tie(a[0], a[1], b[0], b[1]) for a, b in segs):
                break
        img = Image.new("I", (w, h))
        draw = ImageDraw.Draw(img)
        for a, b in segs:
            draw.line([a, b], fill=1)
        if n == 1 and close:
            draw.point(pts[0], fill=1)
        xs = "array.array('h', %r)" % [p[0] for p in pts]
        ys = "array.array('h', %r)" % [p[1] for p in pts]
        lines = ["d = displayio.Bitmap(%d, %d, 2)" % (w, h), "bt.draw_polygon(d, %s, %s, 1, %r)" % (xs, ys, close),
                 "dump(d)"]

        def check(out, f, want=pil_array(img), pts=pts, close=close):
            compare(f, "draw_polygon %r %r" % (pts, close), read_back(out[0], w, h, 1), want)
        cases.append(Case("draw_polygon", lines, 1, check))
    return cases


def circle_cases():
    cases = []
    for r in list(range(0, 30)) + [63, 100, 171, 255, 300]:
        size = 2 * r + 3
        lines = ["d = displayio.Bitmap(%d, %d, 2)" % (size, size), "bt.draw_circle(d, %d, %d, %d, 1)" % (r + 1, r + 1, r),
                 "dump(d)"]

        def check(out, f, r=r, size=size):
            pix = read_back(out[0], size, size, 1)
            pts = {(int(x) - r - 1, int(y) - r - 1) for y, x in np.argwhere(pix == 1)}
            for x, y in pts:
                if {(x, -y), (-x, y), (y, x)} - pts:
                    f.append("circle %d not eight-fold symmetric at (%d, %d)" % (r, x, y))
                    return
                if abs(math.hypot(x, y) - r) > 1:
                    f.append("circle %d: (%d, %d) is %.2f from the centre" % (r, x, y, math.hypot(x, y)))
                    return
                if r > 0 and sum((x + a, y + b) in pts for a in (-1, 0, 1) for b in (-1, 0, 1)) < 3:
                    f.append("circle %d: (%d, %d) has fewer than two 8-neighbours" % (r, x, y))
                    return
        cases.append(Case("draw_circle", lines, 1, check))
    return cases


# --- rotozoom against PIL's affine transform --------------------------------------------------

def exact_float(rng, lo, hi):
    """A float whose single-precision form survives this system's float objects
    (the two lowest mantissa bits clear)."""
    bits = struct.unpack("<I", struct.pack("<f", rng.uniform(lo, hi)))[0] & ~3
    return struct.unpack("<f", struct.pack("<I", bits))[0]


SENTINEL = 255  # destination's initial value, never a source value


def rotozoom_expected(src, dw, dh, ox, oy, px, py, angle, scale, dclip, sclip, skip, exact):
    """The expected destination and a mask of pixels too near a source pixel
    edge to compare (single- against double-precision positions)."""
    sh, sw = src.shape
    c, s = math.cos(angle), math.sin(angle)
    a, b, d, e = c / scale, s / scale, -s / scale, c / scale
    cu = px - (c * ox + s * oy) / scale
    cv = py - (-s * ox + c * oy) / scale
    img = Image.fromarray(src.astype(np.uint8), "L").copy()
    pix = img.load()
    for y in range(sh):
        for x in range(sw):
            if not (sclip[0] <= x < sclip[2] and sclip[1] <= y < sclip[3]) or pix[x, y] == skip:
                pix[x, y] = SENTINEL
    out = img.transform((dw, dh), Image.Transform.AFFINE,
                        (a, b, cu - 0.5 * (a + b), d, e, cv - 0.5 * (d + e)),
                        resample=Image.Resampling.NEAREST, fillcolor=SENTINEL)
    want = np.array(out, dtype=np.uint64)
    near = np.zeros((dh, dw), dtype=bool)
    for y in range(dh):
        for x in range(dw):
            if not (dclip[0] <= x < dclip[2] and dclip[1] <= y < dclip[3]):
                want[y, x] = SENTINEL
                continue
            u, v = a * x + b * y + cu, d * x + e * y + cv
            if not exact and min(abs(u - round(u)), abs(v - round(v))) < 1e-3:
                near[y, x] = True
    return want, near


def rotozoom_kw(ox, oy, px, py, angle, scale, dclip, sclip, skip):
    return "ox=%d, oy=%d, px=%d, py=%d, angle=%r, scale=%r, dest_clip0=%r, dest_clip1=%r, source_clip0=%r, " \
           "source_clip1=%r, skip_index=%r" % (ox, oy, px, py, angle, scale, dclip[:2], dclip[2:], sclip[:2], sclip[2:],
                                               skip)


def rotozoom_cases(rng):
    cases = []
    for n in range(40):
        sw, sh = rng.randrange(1, 24), rng.randrange(1, 24)
        dw, dh = rng.randrange(1, 40), rng.randrange(1, 40)
        src = rand_values(rng, sw, sh, 8, 255)
        exact = n < 8
        angle = 0.0 if exact else exact_float(rng, -7, 7)
        scale = float(1 + n % 2) if exact else exact_float(rng, 0.3, 3)
        ox, oy, px, py = rng.randrange(-5, dw + 5), rng.randrange(-5, dh + 5), rng.randrange(sw), rng.randrange(sh)
        dclip = sorted([rng.randrange(dw + 1), rng.randrange(dw + 1)]), sorted([rng.randrange(dh + 1), rng.randrange(dh + 1)])
        dclip = (dclip[0][0], dclip[1][0], dclip[0][1], dclip[1][1]) if n % 3 else (0, 0, dw, dh)
        sclip = (0, 0, sw, sh) if n % 4 else (1, 0, max(1, sw - 1), sh)
        skip = rng.randrange(255) if n % 5 == 0 else None
        want, near = rotozoom_expected(src, dw, dh, ox, oy, px, py, angle, scale, dclip, sclip, skip, exact)
        kw = rotozoom_kw(ox, oy, px, py, angle, scale, dclip, sclip, skip)
        lines = ["d = displayio.Bitmap(%d, %d, 256)" % (dw, dh), "d.fill(%d)" % SENTINEL,
                 "bt.rotozoom(d, %s, %s)" % (mk_expr(src, 8), kw), "dump(d)"]

        def check(out, f, want=want, near=near, dw=dw, dh=dh, kw=kw):
            compare(f, "rotozoom %s" % kw, read_back(out[0], dw, dh, 8), want, near)
        cases.append(Case("rotozoom", lines, 1, check))
    # A bitmap drawn into itself reads pixels the scan has already written, so
    # the result is that of the single-precision model exactly (for the angle
    # and scale as pyrun's float objects hold them, which it prints first), at
    # the depths of the four-row lanes and at one that never takes them.
    for n in range(24):
        bits = (8, 16, 32, 4)[n % 4]
        w, h = rng.randrange(1, 30), rng.randrange(1, 30)
        arr = rand_values(rng, w, h, bits)
        angle, scale = rng.uniform(-7, 7), rng.uniform(0.3, 3)
        ox, oy, px, py = rng.randrange(-3, w + 3), rng.randrange(-3, h + 3), rng.randrange(w), rng.randrange(h)
        dclip = (0, 0, w, h) if n % 3 else (1, 1, max(1, w - 1), max(1, h - 1))
        sclip = (0, 0, w, h) if n % 5 else (0, 1, w, max(1, h - 1))
        skip = int(arr[0, 0]) if n % 6 == 0 else None
        kw = rotozoom_kw(ox, oy, px, py, angle, scale, dclip, sclip, skip)
        lines = ["print(struct.pack('<ff', %r, %r).hex())" % (angle, scale),
                 "d = %s" % mk_expr(arr, bits), "bt.rotozoom(d, d, %s)" % kw, "dump(d)"]

        def check(out, f, arr=arr, w=w, h=h, bits=bits, kw=kw, place=(ox, oy, dclip, px, py, sclip), skip=skip):
            want = arr.tolist()
            angle, scale = struct.unpack("<ff", bytes.fromhex(out[0]))
            model.rotozoom(want, want, *place, angle, scale, skip)
            compare(f, "rotozoom into itself %d %dx%d %s" % (bits, w, h, kw), read_back(out[1], w, h, bits),
                    np.array(want, dtype=np.uint64))
        cases.append(Case("rotozoom in place", lines, 2, check))
    return cases


# --- alpha blend ------------------------------------------------------------------------------

BLEND_SPACES = ("L8", "RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED")


def alphablend_cases(rng):
    cases = []
    w, h = 16, 8
    # PIL: Screen at factors 1 and 1; Normal with factors 1 and k/256 is a blend.
    a, b = rand_values(rng, w, h, 8), rand_values(rng, w, h, 8)
    ia, ib = Image.fromarray(a.astype(np.uint8), "L"), Image.fromarray(b.astype(np.uint8), "L")
    pil = [(np.array(ImageChops.screen(ia, ib), dtype=np.int64), "1.0, 1.0, blendmode=bt.BlendMode.Screen")]
    for k in (0, 1, 64, 128, 200, 255, 256):
        pil.append((np.array(Image.blend(ia, ib, k / 256), dtype=np.int64), "1.0, %r" % (k / 256)))
    for want, args in pil:
        lines = ["d = displayio.Bitmap(%d, %d, 256)" % (w, h),
                 "bt.alphablend(d, %s, %s, CS.L8, %s)" % (mk_expr(a, 8), mk_expr(b, 8), args), "dump(d)"]

        def check(out, f, want=want, args=args):
            got = read_back(out[0], w, h, 8).astype(np.int64)
            if np.abs(got - want).max() > 1:
                f.append("alphablend L8 %s: off by %d from PIL" % (args, np.abs(got - want).max()))
        cases.append(Case("alphablend PIL", lines, 1, check))
    # The model, every colour space, with skips, masks and extreme factors;
    # the last cases are bitmaps of more pixels than the RGB565 blend's
    # tables have entries, which fill them before the first pixel. A third of
    # the cases blend into source 1 and a third into source 2, which must
    # give what blending from copies of the sources gives.
    for n in range(52):
        space = BLEND_SPACES[n % 5]
        bits = 8 if space == "L8" else 16
        bw, bh = (w, h) if n < 40 else (100, 64)
        s1, s2, d0 = (rand_values(rng, bw, bh, bits, 6 if n % 3 == 0 else None) for _ in range(3))
        f1 = [0.5, 1.0, 0.0, exact_float(rng, -2, 3), 1e9, -1e9, float("nan")][n % 7]
        f2 = [None, 1.0, 0.25, exact_float(rng, -2, 3), -1e9, 1e9, 0.75][(n // 7) % 7]
        screen = n % 2 == 1
        skip1 = int(s1[0, 0]) if n % 4 == 1 else None
        skip2 = int(s2[1, 1]) if n % 4 == 2 else None
        mask = rand_values(rng, bw, bh, 8) if n % 3 == 1 else None
        if mask is not None:
            mask[0, :4] = [0, 255, 1, 128]
        into = (n // 2) % 3  # 0 another bitmap, else the source blended into
        d0 = (d0, s1, s2)[into]
        want = d0.astype(np.int64).tolist()
        model.alphablend(want, s1.tolist(), s2.tolist(), space, f1, 1.0 - f1 if f2 is None else f2, screen,
                         skip1, skip2, None if mask is None else mask.tolist())
        args = "CS.%s, %r, %r, blendmode=bt.BlendMode.%s, skip_source1_index=%r, skip_source2_index=%r" % (
            space, f1, f2, "Screen" if screen else "Normal", skip1, skip2)
        args = args.replace("nan", "float('nan')").replace("1000000000.0", "1e9")
        sources = ["d" if into == k else mk_expr(src, bits) for k, src in ((1, s1), (2, s2))]
        lines = ["d = %s" % mk_expr(d0, bits),
                 "bt.alphablend(d, %s, %s, %s, mask=%s)" % (sources[0], sources[1], args,
                                                           "None" if mask is None else mk_expr(mask, 8)),
                 "dump(d)"]

        def check(out, f, want=np.array(want, dtype=np.uint64), bits=bits, args=args, bw=bw, bh=bh,
                  into=("", " into source 1", " into source 2")[into]):
            compare(f, "alphablend %dx%d%s %s" % (bw, bh, into, args), read_back(out[0], bw, bh, bits), want)
        cases.append(Case("alphablend model", lines, 1, check))
    return cases


# --- dither -----------------------------------------------------------------------------------

def dither_cases(rng):
    cases = []
    for n in range(30):
        space = BLEND_SPACES[n % 5]
        algorithm = ("Atkinson", "FloydStenberg")[n % 2]
        bits, dbits = (8 if space == "L8" else 16), (1, 16)[(n // 2) % 2]
        w, h = rng.randrange(1, 35), rng.randrange(1, 9)
        src = rand_values(rng, w, h, bits)
        want = np.array(model.dither(src.tolist(), space, algorithm), dtype=np.uint64)
        if dbits == 16:
            want *= 0xFFFF
        in_place = dbits == 16 and bits == 16 and n % 3 == 0
        if in_place:
            lines = ["d = %s" % mk_expr(src, 16), "bt.dither(d, d, CS.%s, bt.DitherAlgorithm.%s)" % (space, algorithm)]
        else:
            lines = ["d = displayio.Bitmap(%d, %d, %d)" % (w, h, 1 << dbits),
                     "bt.dither(d, %s, CS.%s, bt.DitherAlgorithm.%s)" % (mk_expr(src, bits), space, algorithm)]
        lines.append("dump(d)")

        def check(out, f, want=want, w=w, h=h, dbits=dbits, label="dither %s %s %d%s" % (
                space, algorithm, dbits, " in place" if in_place else "")):
            compare(f, label, read_back(out[0], w, h, dbits), want)
        cases.append(Case("dither", lines, 1, check))
    # A grey gradient with Floyd-Steinberg: every 16 x 16 block's share of set
    # pixels within 3% of its mean grey.
    grad = np.array([[x for x in range(256)] for _ in range(256)], dtype=np.uint64)
    grad = (grad + np.arange(256, dtype=np.uint64)[:, None] // 4) % 256
    lines = ["d = displayio.Bitmap(256, 256, 2)",
             "bt.dither(d, %s, CS.L8, bt.DitherAlgorithm.FloydStenberg)" % mk_expr(grad, 8), "dump(d)"]

    def check(out, f):
        got = read_back(out[0], 256, 256, 1).astype(float)
        for by in range(0, 256, 16):
            for bx in range(0, 256, 16):
                share = got[by:by + 16, bx:bx + 16].mean()
                mean = grad[by:by + 16, bx:bx + 16].astype(float).mean() / 255
                if abs(share - mean) > 0.03:
                    f.append("dither gradient block (%d, %d): %.3f set, grey %.3f" % (bx, by, share, mean))
    cases.append(Case("dither gradient", lines, 1, check))
    return cases


# --- arrayblit and readinto -------------------------------------------------------------------

def arrayblit_cases(rng):
    cases = []
    for n in range(30):
        bits = (1, 2, 4, 8, 16, 32)[n % 6]
        typecode = "bBhHiI"[(n // 6 + n) % 6]
        w, h = rng.randrange(1, 20), rng.randrange(1, 12)
        dest = rand_values(rng, w, h, bits)
        x1, y1 = rng.randrange(w + 1), rng.randrange(h + 1)
        x2, y2 = rng.randrange(x1, w + 1), rng.randrange(y1, h + 1)
        count = (x2 - x1) * (y2 - y1) + rng.randrange(3)
        dtype = {"b": np.int8, "B": np.uint8, "h": np.int16, "H": np.uint16, "i": np.int32, "I": np.uint32}[typecode]
        info = np.iinfo(dtype)
        data = np.array([rng.randrange(info.min, int(info.max) + 1) if rng.random() < 0.7 else rng.randrange(3)
                         for _ in range(count)], dtype=dtype)
        skip = [None, 0, 1, -1][n % 4]
        want = dest.copy()
        elems = data.view({1: np.uint8, 2: np.uint16, 4: np.uint32}[data.itemsize]).astype(np.uint64)
        for i, (y, x) in enumerate((y, x) for y in range(y1, y2) for x in range(x1, x2)):
            if skip is not None and int(elems[i]) == (skip & 0xFFFFFFFF):
                continue
            want[y, x] = int(elems[i]) & ((1 << bits) - 1)
        lines = ["d = %s" % mk_expr(dest, bits),
                 "bt.arrayblit(d, array.array(%r, %r), %d, %d, %d, %d, %r)" % (typecode, data.tolist(), x1, y1, x2,
                                                                               y2, skip), "dump(d)"]

        def check(out, f, want=want, w=w, h=h, bits=bits, label="arrayblit %s into %d bits" % (typecode, bits)):
            compare(f, label, read_back(out[0], w, h, bits), want)
        cases.append(Case("arrayblit", lines, 1, check))
    return cases


def bmp_files(rng):
    """(name, file bytes, bits of the bitmap, readinto keywords, expected values)."""
    w, h = 12, 7
    files = []
    for mode, bits in (("1", 1), ("P", 8), ("RGB", 24), ("RGBA", 32)):
        img = Image.new(mode, (w, h))
        if mode == "1":
            img.putdata([rng.randrange(2) * 255 for _ in range(w * h)])
        elif mode == "P":
            img.putpalette([rng.randrange(256) for _ in range(768)])
            img.putdata([rng.randrange(256) for _ in range(w * h)])
        else:
            img.putdata([tuple(rng.randrange(256) for _ in mode) for _ in range(w * h)])
        import io as _io
        buf = _io.BytesIO()
        img.save(buf, "BMP")
        data = buf.getvalue()
        px = list(img.getdata())
        if mode == "1":
            want, kw, depth = [1 if p else 0 for p in px], "1, 4, True", 1
        elif mode == "P":
            want, kw, depth = px, "8, 4", 8
        elif mode == "RGB":
            want, kw, depth = [(b << 16) | (g << 8) | r for r, g, b in px], "24, 1", 32
        else:
            # PIL writes the alpha byte but reads 32-bit BMPs as RGBX: the
            # colour is checked against its decoding, alpha against the image.
            reread = Image.open(_io.BytesIO(data)).convert("RGB").getdata()
            want = [(a << 24) | (r << 16) | (g << 8) | b for (r, g, b), (_, _, _, a) in zip(reread, px)]
            kw, depth = "32, 4", 32
        files.append(("pil%s.bmp" % bits, data, depth, kw, want))
    pix4 = [rng.randrange(16) for _ in range(w * h)]
    data4 = write_bmp(w, h, 4, pix4, table=[rng.randrange(1 << 24) for _ in range(16)])
    files.append(("four.bmp", data4, 4, "4, 4, True", pix4))
    pix16 = [rng.randrange(65536) for _ in range(w * h)]
    data16 = write_bmp(w, h, 16, pix16, compression=3, masks=(0xF800, 0x07E0, 0x001F))
    files.append(("rgb565.bmp", data16, 16, "16, 4", pix16))
    # PIL agrees with the written 4- and 16-bit files.
    for name, data, _, _, want in files[-2:]:
        img = Image.open(__import__("io").BytesIO(data))
        if name == "four.bmp" and list(img.getdata()) != want:
            raise AssertionError("PIL reads four.bmp differently")
    return w, h, files


def readinto_cases(rng):
    w, h, files = bmp_files(rng)
    lines = []
    for name, data, depth, kw, _ in files:
        offset = struct.unpack("<I", data[10:14])[0]
        lines += ["with open('/%s', 'wb') as f: f.write(bytes.fromhex(%r))" % (name, data.hex()),
                  "d = _gfxtest.bitmap32(%d, %d) if %d == 32 else displayio.Bitmap(%d, %d, %d)" % (
                      w, h, depth, w, h, 1 << min(depth, 16)),
                  "f = open('/%s', 'rb')" % name, "f.seek(%d)" % offset,
                  "bt.readinto(d, f, %s, reverse_rows=True)" % kw, "f.close()", "dump(d)"]

    def check(out, f):
        for (name, _, depth, kw, want), line in zip(files, out):
            got = read_back(line, w, h, depth).flatten().tolist()
            if got != want:
                bad = [i for i in range(len(want)) if got[i] != want[i]]
                f.append("readinto %s (%s): %d pixels differ, first %d: %x != %x" % (
                    name, kw, len(bad), bad[0], got[bad[0]], want[bad[0]]))
    cases = [Case("readinto bmp", lines, len(files), check)]
    # A file cut mid-row: EOFError with the complete rows written (bottom up).
    name, data, depth, kw, want = files[1]
    offset = struct.unpack("<I", data[10:14])[0]
    cut = offset + 3 * 12 + 5
    lines = ["with open('/cut.bmp', 'wb') as f: f.write(bytes.fromhex(%r))" % data[:cut].hex(),
             "d = displayio.Bitmap(%d, %d, 256)" % (w, h), "f = open('/cut.bmp', 'rb')", "f.seek(%d)" % offset,
             "attempt(bt.readinto, d, f, %s, reverse_rows=True)" % kw, "dump(d)"]

    def check_cut(out, f, want=want):
        if out[0] != "EXC EOFError ()":
            f.append("readinto of a cut file: %s" % out[0])
        got = read_back(out[1], w, h, 8).flatten().tolist()
        expect = [0] * (w * (h - 3)) + want[w * (h - 3):]
        if got != expect:
            f.append("readinto of a cut file wrote %r" % got)
    cases.append(Case("readinto cut", lines, 2, check_cut))
    # A block device that fails mid-row: the file system reports it as an I/O
    # error of the stream, which readinto raises. A row buffer of 64 KB taken
    # 700 times from a 32 MB port heap: freed on every raise, or it runs out.
    lines = [
        "import storage, os",
        "class Disk:",
        "    def __init__(self):",
        "        self.data = bytearray(256 * 512)",
        "        self.fail = False",
        "    def readblocks(self, n, buf):",
        "        if self.fail and n > 40:",
        "            raise ValueError('device gone')",
        "        buf[:] = self.data[n * 512:n * 512 + len(buf)]",
        "    def writeblocks(self, n, buf):",
        "        self.data[n * 512:n * 512 + len(buf)] = buf",
        "    def ioctl(self, op, arg):",
        "        return 256 if op == 4 else 512 if op == 5 else None",
        "dev = Disk()",
        "storage.VfsFat.mkfs(dev)",
        "os.mkdir('/ram')",
        "storage.mount(storage.VfsFat(dev), '/ram')",
        "with open('/ram/big.raw', 'wb') as f:",
        "    for i in range(200):",
        "        f.write(bytes(range(256)))",
        "d = displayio.Bitmap(32000, 2, 65536)",
        "dev.fail = True",
        "with open('/ram/big.raw', 'rb') as f:",
        "    attempt(bt.readinto, d, f, 16, 2)",
        "with open('/short.raw', 'wb') as f:",
        "    f.write(bytes(range(256)) * 260)",
        "for i in range(700):",
        "    with open('/short.raw', 'rb') as f:",
        "        try:",
        "            bt.readinto(d, f, 16, 2)",
        "        except EOFError as e:",
        "            last = e.args",
        "print(last, hex(d[1, 0]), d[0, 1])",
    ]

    def check_dev(out, f):
        # The device's own exception reaches the caller of the read.
        if out != ["EXC ValueError ('device gone',)", "() 0x302 0"]:
            f.append("readinto on a failing device or a short file: %s" % out)
    cases.append(Case("readinto device", lines, 2, check_dev))
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    rng = random.Random(240)
    failures = []
    groups = [blit_cases(rng) + fill_cases(rng) + interrupted_fill_cases(rng), line_cases(rng) + circle_cases(), rotozoom_cases(rng),
              alphablend_cases(rng) + dither_cases(rng) + arrayblit_cases(rng), readinto_cases(rng)]
    for cases in groups:
        lines = list(PRELUDE)
        for c in cases:
            lines += c.lines
        out = run_lines(a.pyrun, lines, ("--port-heap", "33554432", "--heap", "8388608", "--drive"))
        if len(out) != sum(c.n_out for c in cases):
            failures.append("expected %d lines, got %d: %s" % (sum(c.n_out for c in cases), len(out), out[-3:]))
            continue
        i = 0
        for c in cases:
            c.check(out[i:i + c.n_out], failures)
            i += c.n_out
    return report("check_bitmaptools", failures)


if __name__ == "__main__":
    sys.exit(main())
