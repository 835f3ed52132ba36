"""Colour conversion against a reference model of the colour maths written
here (NumPy, with the dither noise in float32, cross-checked by a scalar
struct-based form): luma, chroma, 240-step hue, RGB565/332, one-bit codes,
six/seven-colour indexes, three/four-colour highlight matching with its
seam, grey levels and dithering. Every one of the 2^24 colours goes through
_gfxtest's convert_many for each kind of target; chunks are compared by
CRC-32, then the worked values of the colour maths are checked."""
import argparse
import struct
import sys
import time
import zlib

import numpy as np

from refrun import report, run_lines

CHUNK = 1 << 20
N_CHUNKS = (1 << 24) // CHUNK
HEAP_ARGS = ("--port-heap", "67108864", "--heap", "33554432")


# --- the model -------------------------------------------------------------------------
# The measures of one array of colours are kept while that array is in use, so
# the targets of a chunk share them.
_memo = {}


def memo(fn):
    def wrapped(c):
        key = (fn.__name__, id(c))
        if key not in _memo:
            _memo[key] = (c, fn(c))  # c is held, so its id is not reused meanwhile
        return _memo[key][1]
    return wrapped


@memo
def channels(c):
    c = c.astype(np.int32) if c.dtype != np.int32 else c
    return (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF


@memo
def luma(c):
    r, g, b = channels(c)
    return (r * 19 + g * 182 + b * 54) // 255


@memo
def chroma(c):
    r, g, b = channels(c)
    return np.maximum(np.maximum(r, g), b) - np.minimum(np.minimum(r, g), b)


@memo
def hue(c):
    r, g, b = channels(c)
    mx = np.maximum(np.maximum(r, g), b)
    ch = mx - np.minimum(np.minimum(r, g), b)
    safe = np.where(ch == 0, 1, ch)
    a = (g - b) * 40
    q = np.sign(a) * (np.abs(a) // safe)          # division truncating toward zero
    h_red = np.fmod(q, 240)                        # remainder with the dividend's sign
    h_green = ((b - r) + 2 * safe) * 40 // safe
    h_blue = ((r - g) + 4 * safe) * 40 // safe
    h = np.where(r == mx, h_red, np.where(g == mx, h_green, h_blue))
    h = np.where(h < 0, h + 240, h)
    return np.where(ch == 0, 0, h)


def rgb565(c):
    c = c.astype(np.uint32)
    return (((c >> 19) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F)) & 0xFFFF


def rgb332(c):
    c = c.astype(np.uint32)
    return (((c >> 21) << 5) | (((c >> 13) & 7) << 2) | ((c >> 6) & 3)) & 0xFF


def rgbd(c):
    c = c.astype(np.uint32)
    return (((c >> 23) & 1) << 3) | (((c >> 15) & 1) << 2) | (((c >> 7) & 1) << 1)


HUE_CLASSES = ((9, 3, 4), (30, 2, 6), (62, 2, 5), (126, 6, 2), (211, 5, 3), (255, 3, 4))


def six_seven(c, which):
    h = hue(c)
    out = np.zeros(len(c), dtype=np.int32)
    lo = -1
    for hi, six, seven in HUE_CLASSES:
        out = np.where((h > lo) & (h <= hi), six if which == 6 else seven, out)
        lo = hi
    grey = np.where(luma(c) >= 128, 1, 0)
    return np.where(chroma(c) < 64, grey, out)


def matches(h, highlight):
    d = ((highlight - h + 0x8000) & 0xFFFF) - 0x8000   # signed 16-bit difference
    return ((d >= -10) & (d <= 10)) | (d <= -220) | (d >= 220)


def tricolor(c, depth, grayscale, hue0):
    val = luma(c) >> (8 - depth)
    ch, m = chroma(c), matches(hue(c), hue0)
    if grayscale:
        return np.where(ch <= 16, val, np.where(m, 0, val))
    return np.where(ch <= 16, 0, np.where(m, 1, 0))


def fourcolor(c, depth, hue0, hue1):
    val = (luma(c) >> (8 - depth)) >> 1
    ch, h = chroma(c), hue(c)
    val = np.where((ch > 16) & matches(h, hue0), 2, val)
    return np.where((ch > 16) & matches(h, hue1), 3, val)


def noise1(n):
    n = n.astype(np.uint32)
    n = n ^ (n >> np.uint32(13))
    with np.errstate(over="ignore"):
        nn = (n * (n * n * np.uint32(60493) + np.uint32(19990303)) + np.uint32(1376312589)) & np.uint32(0x7FFFFFFF)
    f = nn.astype(np.float32) / np.float32(2147483648.0) * np.float32(255.0)
    return f.astype(np.uint32).astype(np.int64)


def noise2(x, y):
    return noise1((x.astype(np.int64) + y.astype(np.int64) * 65535) & 0xFFFFFFFF)


def noise1_scalar(n):
    """The same noise with each float32 step rounded through struct."""
    f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
    n &= 0xFFFFFFFF
    n ^= n >> 13
    nn = (n * ((n * n * 60493 + 19990303) & 0xFFFFFFFF) + 1376312589) & 0x7FFFFFFF
    return int(f32(f32(f32(float(nn)) / 2147483648.0) * 255.0))


def dither(c, depth, tx, ty):
    r, g, b = channels(c)
    nr, ng, nb = noise2(tx, ty), noise2(tx + 33, ty), noise2(tx, ty + 33)
    if depth == 16:
        r, g, b = r + (nr & 7), g + (ng & 3), b + (nb & 7)
    else:
        m = 255 >> depth if depth < 8 else 0
        r, g, b = r + (nr & m), g + (ng & m), b + (nb & m)
    return np.minimum(r, 255) << 16 | np.minimum(g, 255) << 8 | np.minimum(b, 255)


def swap16(v):
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF)


# Targets: (name, Target keywords, model of a colour word, dithered?)
TARGETS = [
    ("rgb565", dict(depth=16), rgb565, False),
    ("rgb565_swapped", dict(depth=16, reverse_bytes_in_word=True), lambda c: swap16(rgb565(c)), False),
    ("rgb565_grey_flag", dict(depth=16, grayscale=True, tricolor=True), rgb565, False),
    ("grey8", dict(depth=8, grayscale=True), luma, False),
    ("rgb332", dict(depth=8), rgb332, False),
    ("grey4", dict(depth=4, grayscale=True), lambda c: luma(c) >> 4, False),
    ("grey2_bit6", dict(depth=2, grayscale=True, grayscale_bit=6), lambda c: luma(c) >> 6, False),
    ("grey1", dict(depth=1, grayscale=True), lambda c: luma(c) >> 7, False),
    ("grey2_bit5", dict(depth=2, grayscale=True, grayscale_bit=5), lambda c: (luma(c) >> 5) & 3, False),
    ("d24", dict(depth=24), lambda c: c, False),
    ("d32", dict(depth=32), lambda c: c, False),
    ("rgbd", dict(depth=4), rgbd, False),
    ("six", dict(depth=4, sixcolor=True), lambda c: six_seven(c, 6), False),
    ("seven", dict(depth=4, sevencolor=True), lambda c: six_seven(c, 7), False),
    ("tri1_grey", dict(depth=1, tricolor=True, grayscale=True, grayscale_bit=7), lambda c: tricolor(c, 1, True, 0),
     False),
    ("tri1_colour", dict(depth=1, tricolor=True), lambda c: tricolor(c, 1, False, 0), False),
    ("tri2_hue80", dict(depth=2, tricolor=True, tricolor_hue=80, grayscale=True),
     lambda c: tricolor(c, 2, True, 80), False),
    ("tri4_hue235", dict(depth=4, tricolor=True, tricolor_hue=235), lambda c: tricolor(c, 4, False, 235), False),
    ("four2", dict(depth=2, fourcolor=True, tricolor_hue=0, fourcolor_hue=40), lambda c: fourcolor(c, 2, 0, 40),
     False),
    ("four2_seam", dict(depth=2, fourcolor=True, tricolor_hue=5, fourcolor_hue=230, grayscale=True),
     lambda c: fourcolor(c, 2, 5, 230), False),
    ("dither565", dict(depth=16), lambda c: rgb565(c), True),
    ("dither_grey1", dict(depth=1, grayscale=True), lambda c: luma(c) >> 7, True),
    ("dither_grey4", dict(depth=4, grayscale=True), lambda c: luma(c) >> 4, True),
    ("dither_rgbd", dict(depth=4), rgbd, True),
    ("dither_rgb332", dict(depth=8), rgb332, True),
    ("dither_tri2", dict(depth=2, tricolor=True, grayscale=True, grayscale_bit=6), lambda c: tricolor(c, 2, True, 0),
     True),
]
NO_COLOUR = [("d12", dict(depth=12)), ("d1_colour", dict(depth=1)), ("d2_colour", dict(depth=2))]
# Words with a fourth byte: measures take red from bits 16-23 only.
HIGH = 0xAB000000


def expected(model, dithered, colours, chunk):
    if dithered:
        tx = np.arange(len(colours), dtype=np.int64) & 0xFFFF
        ty = np.full(len(colours), chunk, dtype=np.int64)
        colours = dither(colours, TARGET_DEPTH[id(model)], tx, ty)
    return model(colours).astype("<u4").tobytes()


TARGET_DEPTH = {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    failures = []
    for name, kw, model, dithered in TARGETS:
        TARGET_DEPTH[id(model)] = kw["depth"]

    lines = ["import binascii, _gfxtest", "from array import array", "T = []"]
    for name, kw, _, _ in TARGETS:
        lines.append("T.append(_gfxtest.Target(%s))" % ", ".join("%s=%r" % kv for kv in kw.items() if kv[0] != "depth")
                     .join(["%d, " % kw["depth"], ""]) if len(kw) > 1 else "T.append(_gfxtest.Target(%d))" % kw["depth"])
    flags = [d for _, _, _, d in TARGETS]
    lines += [
        "F = %r" % flags,
        "for chunk in range(%d):" % N_CHUNKS,
        "    a = array('I', range(chunk * %d, (chunk + 1) * %d))" % (CHUNK, CHUNK),
        "    for i, t in enumerate(T):",
        "        r = t.convert_many(a, dither=F[i], tile_y=chunk, advance_x=F[i])",
        "        print(i, chunk, binascii.crc32(r))",
        "h = array('I', [c | %d for c in range(0, 1 << 24, 4099)])" % HIGH,
        "for i, t in enumerate(T):",
        "    if not F[i]:",
        "        print('high', i, binascii.crc32(t.convert_many(h)))",
    ]
    for name, kw in NO_COLOUR:
        lines.append("print(%r, _gfxtest.Target(%d).convert_many(array('I', [0, 0xFFFFFF])), "
                     "_gfxtest.Target(%d).convert(0x123456))" % (name, kw["depth"], kw["depth"]))
    t0 = time.time()
    out = run_lines(a.pyrun, lines, HEAP_ARGS)
    print("pyrun part: %.1f s" % (time.time() - t0))

    got = {}
    for line in out:
        parts = line.split()
        if parts[0] == "high":
            got[("high", int(parts[1]))] = int(parts[2])
        elif parts[0].isdigit():
            got[(int(parts[0]), int(parts[1]))] = int(parts[2])
    for chunk in range(N_CHUNKS):
        _memo.clear()
        colours = np.arange(chunk * CHUNK, (chunk + 1) * CHUNK, dtype=np.uint32)
        for i, (name, kw, model, dithered) in enumerate(TARGETS):
            want = zlib.crc32(expected(model, dithered, colours, chunk))
            if got.get((i, chunk)) != want:
                failures.append("%s: colours %06x.. differ from the model" % (name, chunk * CHUNK))
    _memo.clear()
    high = np.array([c | HIGH for c in range(0, 1 << 24, 4099)], dtype=np.uint32)
    for i, (name, kw, model, dithered) in enumerate(TARGETS):
        if not dithered and got.get(("high", i)) != zlib.crc32(model(high).astype("<u4").tobytes()):
            failures.append("%s: words with a fourth byte differ from the model" % name)
    for name, _ in NO_COLOUR:
        if "%s None None" % name not in out:
            failures.append("%s: a colour from a target that has none" % name)

    # Worked values of the colour maths, and the two noise forms against each other.
    named = {
        "noise": [noise1_scalar(n) for n in (0, 1, 2)] == [163, 165, 168],
        "noise2": [noise1_scalar(x + y * 65535) for x, y in ((0, 0), (33, 0), (0, 33), (1, 0), (0, 1))]
        == [163, 244, 194, 165, 14],
        "noise_numpy": list(noise1(np.arange(5000))) == [noise1_scalar(n) for n in range(5000)],
        "luma": list(luma(np.array([0xFF0000, 0xFF00, 0xFF, 0xFFFF00, 0x808080, 0x010101, 0xFFFFFF])))
        == [19, 182, 54, 201, 128, 1, 255],
        "hue": list(hue(np.array([0xFF0001, 0xFF0007, 0xFE00FF, 0x123456, 0xFFFF00, 0x00FFFF, 0xFF00FF])))
        == [0, 239, 199, 140, 40, 120, 200],
        "rgb565": rgb565(np.array([0x123456]))[0] == 0x11AA and rgb332(np.array([0x123456]))[0] == 0x05,
        "rgbd": rgbd(np.array([0xFF00FF, 0xFFFFFF]))[0] == 10 and rgbd(np.array([0xFFFFFF]))[0] == 14,
        "dither": dither(np.array([0x102030]), 16, np.array([0]), np.array([0]))[0] == (19 << 16 | 32 << 8 | 50),
        "dither1": dither(np.array([0]), 1, np.array([0]), np.array([0]))[0] == (35 << 16 | 116 << 8 | 66),
        "seam": list(matches(np.array([0, 10, 11, 220, 219, 239]), 0)) == [True, True, False, True, False, True],
    }
    failures += ["model: %s" % k for k, ok in named.items() if not ok]
    named_prog = [
        "import _gfxtest",
        "t = _gfxtest.Target(16)",
        "print(hex(t.convert(0x102030, dither=True)), hex(t.convert(0x15202E, dither=True)), hex(t.convert(0x15202E)))",
        "print(_gfxtest.Target(1, grayscale=True).convert(0, dither=True), _gfxtest.Target(8).convert(0x102030, dither=True))",
        "print(hex(_gfxtest.Target(16, reverse_bytes_in_word=True).convert(0xFF0000)))",
    ]
    want = ["0x1106 0x1906 0x1105", "0 %d" % rgb332(np.array([0x102030]))[0], "0xf8"]
    if run_lines(a.pyrun, named_prog, HEAP_ARGS) != want:
        failures.append("named conversions: %s" % run_lines(a.pyrun, named_prog, HEAP_ARGS))
    return report("check_displayio_color", failures)


if __name__ == "__main__":
    sys.exit(main())
