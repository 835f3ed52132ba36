"""bitmapfilter against independent references: morph against
scipy.ndimage.correlate (mode 'nearest') on the 5/6/5 channels, exactly in the
filter's fixed point and within 1 LSB of the same filter in floats; mix within
1 LSB of the NumPy matrix product; solarize, lookup, false_color and blend
exactly against NumPy table models; masks (also smaller than the bitmap) and
the worked values of each filter. Bitmaps are made in pyrun from bytes and
read back through the buffer protocol."""
import argparse
import random
import sys

import numpy as np
from scipy import ndimage

from check_displayio_bitmap import pack, unpack
from refrun import report, run_lines

PRELUDE = [
    "import bitmapfilter as bf, displayio, array",
    "def mk(w, h, hexdata):",
    "    b = displayio.Bitmap(w, h, 65536)",
    "    memoryview(b)[:] = array.array('H', bytes.fromhex(hexdata))",
    "    return b",
    "def dump(b):",
    "    print(bytes(memoryview(b)).hex())",
]


# --- pixel model ------------------------------------------------------------------------

def swap(v):
    v = np.asarray(v, dtype=np.int64)
    return ((v & 0xFF) << 8) | (v >> 8)


def split(cells):
    c = swap(cells)
    return (c >> 11) & 31, (c >> 5) & 63, c & 31


def join(r, g, b):
    return swap((np.asarray(r, np.int64) << 11) | (np.asarray(g, np.int64) << 5) | np.asarray(b, np.int64))


def luma(cells):
    r, g, b = split(cells)
    r8, g8, b8 = (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)
    return (38 * r8 + 75 * g8 + 15 * b8) >> 7


def roundf(x):
    x = np.float32(x)
    return np.int64(np.sign(x) * np.floor(np.abs(x) + np.float32(0.5)))


def mk_expr(cells):
    h, w = cells.shape
    return "mk(%d, %d, %r)" % (w, h, pack(w, h, 16, cells.tolist()).hex())


def read_back(line, shape):
    h, w = shape
    return np.array(unpack(w, h, 16, bytes.fromhex(line)), dtype=np.int64).reshape(h, w)


def protect(shape, mask):
    """Where a mask (smaller arrays read 0 outside) protects each pixel."""
    out = np.zeros(shape, dtype=bool)
    if mask is not None:
        h, w = min(shape[0], mask.shape[0]), min(shape[1], mask.shape[1])
        out[:h, :w] = mask[:h, :w] != 0
    return out


def rand_cells(rng, w, h):
    return np.array([[rng.randrange(65536) for _ in range(w)] for _ in range(h)], dtype=np.int64)


# --- references ---------------------------------------------------------------------------

def morph_fixed(cells, weights, mul, add, threshold=False, offset=0, invert=False):
    """The filter in its fixed point, the channel sums from scipy."""
    n = int(round(len(weights) ** 0.5))
    k = np.array(weights, dtype=np.float64).reshape(n, n)
    s = sum(weights)
    m = np.float32(mul) if mul is not None else (np.float32(1) / np.float32(s) if s else np.float32(1))
    m_int, b_int = roundf(np.float32(65536) * m), roundf(np.float32(4128768) * np.float32(add))
    chans = []
    for ch, top, bb in zip(split(cells), (31, 63, 31), (b_int, 2 * b_int, b_int)):
        acc = np.rint(ndimage.correlate(ch.astype(np.float64), k, mode="nearest")).astype(np.int64)
        chans.append(np.clip((acc * m_int + bb) >> 16, 0, top))
    out = join(*chans)
    if threshold:
        out = np.where(((luma(out) - offset) < luma(cells)) != invert, 0xFFFF, 0)
    return out


def morph_float(cells, weights, mul, add):
    """The same filter in floats: the correlation scaled and offset."""
    n = int(round(len(weights) ** 0.5))
    k = np.array(weights, dtype=np.float64).reshape(n, n)
    s = sum(weights)
    m = mul if mul is not None else (1.0 / s if s else 1.0)
    return [np.clip(np.floor(ndimage.correlate(ch.astype(np.float64), k, mode="nearest") * m + steps * add), 0, top)
            for ch, top, steps in zip(split(cells), (31, 63, 31), (63, 126, 63))]


def mix_float(cells, matrix):
    """matrix rows red, green, blue of (r-weight, g-weight, b-weight, offset)."""
    r, g, b = split(cells)
    # Each input channel in units of the output channel's scale.
    out = []
    for row, top, scale in zip(matrix, (31, 63, 31), ((1, 0.5, 1), (2, 1, 2), (1, 0.5, 1))):
        v = row[0] * scale[0] * r + row[1] * scale[1] * g + row[2] * scale[2] * b + row[3] * top
        out.append(np.clip(np.floor(v), 0, top))
    return out


def solarize_model(cells, threshold):
    t = roundf(np.float32(256) * np.float32(threshold))
    r, g, b = split(cells)
    r8, g8, b8 = (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)
    y = (38 * r8 + 75 * g8 + 15 * b8) >> 7
    yn = np.clip(2 * t - y, 0, 255)
    u = (-21 * r8 - 43 * g8 + 64 * b8) >> 7
    v = (64 * r8 - 54 * g8 - 10 * b8) >> 7
    rr = np.clip(yn + ((v * 91881) >> 16), 0, 255)
    gg = np.clip(yn - ((u * 22554 + v * 46802) >> 16), 0, 255)
    bb = np.clip(yn + ((u * 116130) >> 16), 0, 255)
    c = ((rr << 8) & 0xF800) | ((gg << 3) & 0x07E0) | (bb >> 3)
    return np.where(y > t, swap(c), cells)


# --- the cases ------------------------------------------------------------------------------

class Cases:
    """Program fragments, each printing one dump line, with their expected arrays."""

    def __init__(self):
        self.lines, self.checks = list(PRELUDE), []

    def add(self, label, setup, cells, expect, tolerance=0):
        self.lines += setup + ["dump(b)"]
        self.checks.append((label, cells.shape, expect, tolerance))

    def run(self, pyrun, failures):
        out = run_lines(pyrun, self.lines)
        if len(out) != len(self.checks):
            failures.append("expected %d lines, got %d: %s" % (len(self.checks), len(out), out[-3:]))
            return
        for line, (label, shape, expect, tol) in zip(out, self.checks):
            got = read_back(line, shape)
            if tol == 0:
                bad = np.argwhere(got != expect)
                if len(bad):
                    y, x = bad[0]
                    failures.append("%s: %d pixels differ, first (%d, %d): %04x != %04x" % (
                        label, len(bad), x, y, got[y, x], expect[y, x]))
            else:
                for name, gc, ec in zip("RGB", split(got), expect):
                    worst = np.max(np.abs(gc - ec))
                    if worst > tol:
                        failures.append("%s: channel %s off by %d" % (label, name, worst))


def mask_setup(mask):
    if mask is None:
        return [], ""
    return ["m = " + mk_expr(mask)], ", mask=m"


def morph_cases(cases, rng):
    kernels = [
        ([1], None, 0.0), ([1] * 9, None, 0.0), ([0, -1, 0, -1, 5, -1, 0, -1, 0], None, 0.0),
        ([-1, -1, -1, -1, 8, -1, -1, -1, -1], None, 0.0), ([1, 2, 1, 2, 4, 2, 1, 2, 1], 0.5, 0.1),
        ([rng.randrange(-5, 6) for _ in range(25)], None, -0.2), ([1] * 49, 0.01, 0.0),
    ]
    for w, h in ((23, 17), (5, 3), (1, 1), (2, 7)):
        cells = rand_cells(rng, w, h)
        for weights, mul, add in kernels:
            label = "morph %dx%d %d weights mul %s add %s" % (w, h, len(weights), mul, add)
            call = "bf.morph(b, %r, mul=%r, add=%r)" % (weights, mul, add)
            cases.add(label, ["b = " + mk_expr(cells), call], cells, morph_fixed(cells, weights, mul, add))
            cases.add(label + " (float)", ["b = " + mk_expr(cells), call], cells,
                      morph_float(cells, weights, mul, add), tolerance=1)
    cells = rand_cells(rng, 19, 13)
    for offset, invert in ((0, False), (0, True), (12, False), (-30, True)):
        weights = [1, 2, 1, 2, 4, 2, 1, 2, 1]
        cases.add("morph threshold offset %d invert %s" % (offset, invert),
                  ["b = " + mk_expr(cells), "bf.morph(b, %r, threshold=True, offset=%d, invert=%r)" % (
                      weights, offset, invert)],
                  cells, morph_fixed(cells, weights, None, 0.0, True, offset, invert))
    for mshape in ((13, 19), (5, 7)):
        mask = np.array([[rng.randrange(3) == 0 for _ in range(mshape[1])] for _ in range(mshape[0])], np.int64)
        setup, arg = mask_setup(mask)
        expect = np.where(protect(cells.shape, mask), cells, morph_fixed(cells, [1] * 9, None, 0.0))
        cases.add("morph mask %s" % (mshape,), setup + ["b = " + mk_expr(cells), "bf.morph(b, [1] * 9%s)" % arg],
                  cells, expect)


def mix_cases(cases, rng):
    cells = rand_cells(rng, 21, 11)
    mats = [
        ("ChannelScale(1, 1, 1)", [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]),
        ("ChannelScale(-1, -1, -1)", [[-1, 0, 0, 0], [0, -1, 0, 0], [0, 0, -1, 0]]),
        ("ChannelScaleOffset(r=2, g=1, b=1, r_add=0, g_add=0, b_add=0)",
         [[2, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]),
        ("ChannelMixer(.393, .769, .189, .349, .686, .168, .272, .534, .131)",
         [[.393, .769, .189, 0], [.349, .686, .168, 0], [.272, .534, .131, 0]]),
        ("ChannelMixerOffset(.5, .25, 0, .1, -.3, 1, .2, -.05, .33, .33, .33, .2)",
         [[.5, .25, 0, .1], [-.3, 1, .2, -.05], [.33, .33, .33, .2]]),
    ]
    for expr, mat in mats:
        cases.add("mix " + expr, ["b = " + mk_expr(cells), "bf.mix(b, bf.%s)" % expr], cells,
                  mix_float(cells, mat), tolerance=1)
    mask = np.array([[(x + y) % 3 == 0 for x in range(21)] for y in range(11)], np.int64)
    setup, arg = mask_setup(mask)
    inv = join(*[top - ch for ch, top in zip(split(cells), (31, 63, 31))])
    cases.add("mix invert with mask", setup + [
        "b = " + mk_expr(cells), "bf.mix(b, bf.ChannelMixerOffset(-1, 0, 0, 1, 0, -1, 0, 1, 0, 0, -1, 1)%s)" % arg],
        cells, np.where(protect(cells.shape, mask), cells, solve_inverse(cells)))


def solve_inverse(cells):
    """-x + 1.0 in the mix fixed point: the offsets are 31 x 65535 and 63 x 65535."""
    r, g, b = split(cells)
    return join(np.clip((-65536 * r + 2031585) >> 16, 0, 31), np.clip((-65536 * g + 4128705) >> 16, 0, 63),
                np.clip((-65536 * b + 2031585) >> 16, 0, 31))


def solarize_cases(cases, rng):
    cells = rand_cells(rng, 17, 9)
    for t in (None, 0.0, 0.25, 0.5, 0.8, 1.0):
        call = "bf.solarize(b)" if t is None else "bf.solarize(b, %r)" % t
        cases.add("solarize %s" % t, ["b = " + mk_expr(cells), call], cells, solarize_model(cells, 0.5 if t is None
                                                                                            else t))
    mask = np.array([[x < 9 for x in range(9)] for y in range(5)], np.int64)
    setup, arg = mask_setup(mask)
    cases.add("solarize mask", setup + ["b = " + mk_expr(cells), "bf.solarize(b, 0.1%s)" % arg], cells,
              np.where(protect(cells.shape, mask), cells, solarize_model(cells, 0.1)))


def lookup_cases(cases, rng):
    cells = rand_cells(rng, 16, 8)
    tr = [rng.randrange(32) for _ in range(32)]
    tg = [rng.randrange(64) for _ in range(64)]
    tb = [rng.randrange(32) for _ in range(32)]
    cases.lines += ["TR, TG, TB = %r, %r, %r" % (tr, tg, tb),
                    "def table_fn(t, m):",
                    "    return lambda x: t[int(x * m + 0.5)] / m"]
    r, g, b = split(cells)
    cases.add("lookup tables", ["b = " + mk_expr(cells),
                                "bf.lookup(b, (table_fn(TR, 31), table_fn(TG, 63), table_fn(TB, 31)))"],
              cells, join(np.array(tr)[r], np.array(tg)[g], np.array(tb)[b]))
    cases.add("lookup identity", ["b = " + mk_expr(cells), "bf.lookup(b, lambda x: x)"], cells, cells)
    cases.add("lookup invert", ["b = " + mk_expr(cells), "bf.lookup(b, lambda x: 1 - x)"], cells,
              join(31 - r, 63 - g, 31 - b))
    sq = np.array([0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 7, 8, 9, 10, 12, 13, 14, 16, 17, 19, 20, 22, 24,
                   25, 27, 29, 31])
    mask = np.array([[x == y for x in range(16)] for y in range(8)], np.int64)
    setup, arg = mask_setup(mask)
    cases.add("lookup square red with mask", setup + [
        "b = " + mk_expr(cells), "bf.lookup(b, (lambda x: x * x, lambda x: x, lambda x: x)%s)" % arg],
        cells, np.where(protect(cells.shape, mask), cells, join(sq[r], g, b)))


def false_color_cases(cases, rng):
    cells = rand_cells(rng, 16, 8)
    pal = [rng.randrange(1 << 24) for _ in range(256)]
    cases.lines += ["pal = displayio.Palette(256)",
                    "for i, c in enumerate(%r):" % pal,
                    "    pal[i] = c",
                    "pal.make_transparent(7)"]
    table = np.array([((c >> 16) << 8 & 0xF800) | (((c >> 8) & 0xFF) << 3 & 0x07E0) | ((c & 0xFF) >> 3)
                      for c in pal])
    mask = np.array([[x % 2 for x in range(5)] for y in range(4)], np.int64)
    setup, arg = mask_setup(mask)
    cases.add("false_color", ["b = " + mk_expr(cells), "bf.false_color(b, pal)"], cells, swap(table[luma(cells)]))
    cases.add("false_color mask", setup + ["b = " + mk_expr(cells), "bf.false_color(b, pal%s)" % arg], cells,
              np.where(protect(cells.shape, mask), cells, swap(table[luma(cells)])))


def blend_cases(cases, rng):
    s1, s2 = rand_cells(rng, 15, 9), rand_cells(rng, 15, 9)
    table = np.array([rng.randrange(64) for _ in range(4096)])
    cases.lines += ["T = bytes.fromhex(%r)" % bytes(table.tolist()).hex(), "s1 = " + mk_expr(s1),
                    "s2 = " + mk_expr(s2)]
    r1, g1, b1 = split(s1)
    r2, g2, b2 = split(s2)
    wide = lambda c: (c << 1) | (c & 1)
    want = join(table[wide(r1) * 64 + wide(r2)] >> 1, table[g1 * 64 + g2], table[wide(b1) * 64 + wide(b2)] >> 1)
    cases.add("blend table", ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, T)"], s1, want)
    cases.add("blend into src1", ["b = " + mk_expr(s1), "bf.blend(b, b, s2, bytearray(T))"], s1, want)
    cases.add("blend into src2", ["b = " + mk_expr(s2), "bf.blend(b, s1, b, memoryview(T))"], s1, want)
    cases.add("blend first", ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, lambda a, b: a)"], s1, s1)
    cases.add("blend second", ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, lambda a, b: b)"], s1, s2)
    mask = np.array([[x > y for x in range(7)] for y in range(6)], np.int64)
    setup, arg = mask_setup(mask)
    cases.add("blend mask", setup + ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, T%s)" % arg], s1,
              np.where(protect(s1.shape, mask), s1, want))
    cases.add("blend mask into src2", setup + ["b = " + mk_expr(s2), "bf.blend(b, s1, b, T%s)" % arg], s1,
              np.where(protect(s1.shape, mask), s1, want))
    cases.add("blend white", ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, lambda a, b: 2.0)"], s1,
              np.full(s1.shape, 0xFFFF))
    cases.add("blend black", ["b = displayio.Bitmap(15, 9, 65536)", "bf.blend(b, s1, s2, lambda a, b: -1)"], s1,
              np.zeros(s1.shape, np.int64))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = random.Random(2026)
    failures = []
    cases = Cases()
    for fill in (morph_cases, mix_cases, solarize_cases, lookup_cases, false_color_cases, blend_cases):
        fill(cases, rng)
    cases.run(args.pyrun, failures)
    return report("bitmapfilter", failures)


if __name__ == "__main__":
    sys.exit(main())
