# bitmapfilter argument checks in their fixed order (the first failing one
# wins, before any pixel changes), the depth test, deinitialised bitmaps, and
# the scratch buffer's release by a zero-width morph.
import bitmapfilter as bf
import displayio
from gfxcheck import attempt

Bitmap = displayio.Bitmap
b16 = Bitmap(4, 3, 65536)
b8 = Bitmap(4, 3, 256)
b16.fill(0x1234)
b8.fill(7)


def cells(b):
    return [b[i] for i in range(b.width * b.height)]


def one_pixel(colour, f, *args):
    """The colour (natural byte order) that f(bitmap, *args) makes of one pixel."""
    b = Bitmap(1, 1, 65536)
    b[0] = ((colour & 0xFF) << 8) | (colour >> 8)
    f(b, *args)
    return ((b[0] & 0xFF) << 8) | (b[0] >> 8)


def fields(c):
    return c >> 11, (c >> 5) & 63, c & 31


print("--- module")
print(list(k for k in dir(bf) if not k.startswith("__")))

print("--- morph")
for label, args, kw in (
    ("no args", (), {}),
    ("bitmap int", (5, [1]), {}),
    ("mask list", (b16, [1]), {"mask": []}),
    ("add str", (b16, [1]), {"add": "x"}),
    ("weights int", (b16, 5), {}),
    ("weights 0", (b16, []), {}),
    ("weights 4", (b16, [1] * 4), {}),
    ("weights 8", (b16, [1] * 8), {}),
    ("weights 16", (b16, [1] * 16), {}),
    ("weights str item", (b16, ["a"] * 9), {}),
    ("mul str", (b16, [1]), {"mul": "x"}),
    ("depth 8 bad weights", (b8, [1] * 4), {}),
    ("depth 8", (b8, [1]), {}),
    ("unknown kw", (b16, [1]), {"bogus": 1}),
):
    attempt(label, bf.morph, *args, **kw)
print(cells(b16) == [0x1234] * 12, cells(b8) == [7] * 12)
for n in (1, 9, 25, 49):
    b = Bitmap(3, 2, 65536)
    b.fill(0x3412)
    print(n, bf.morph(b, [1] * n) is b, [hex(v) for v in cells(b)][:2])
# A kernel wider than the bitmap, and every height up to it.
for h in (1, 2, 3):
    b = Bitmap(2, h, 65536)
    b.fill(0x1F00)
    bf.morph(b, [1] * 25)
    print("tall kernel", h, [hex(v) for v in cells(b)][:2])
z = Bitmap(0, 5, 65536)
print("zero width", bf.morph(z, [1] * 9) is z)
z = Bitmap(5, 0, 65536)
print("zero height", bf.morph(z, [1] * 9) is z)
b = Bitmap(3, 3, 65536)
b.fill(0x1F00)
print("after release", hex(bf.morph(b, [1] * 9)[1, 1]))
b = Bitmap(3, 3, 65536)
b.fill(0x2108)
bf.morph(b, [1], add=1.0)
print("add 1.0", hex(b[0, 0]))
bf.morph(b, [0, 0, 0, 0, 1, 0, 0, 0, -1])
print("sum 0 uses 1.0", hex(b[0, 0]))

print("--- mix")
for label, args in (
    ("bitmap None", (None, bf.ChannelScale(1, 1, 1))),
    ("tuple", (b16, (1, 1, 1))),
    ("depth 8 tuple", (b8, (1, 1, 1))),
    ("field str", (b16, bf.ChannelScale("a", 1, 1))),
    ("mask int", (b16, bf.ChannelScale(1, 1, 1), 3)),
    ("depth 8", (b8, bf.ChannelScale(1, 1, 1))),
):
    attempt(label, bf.mix, *args)
print(bf.ChannelScaleOffset(r=2, g=1, b=1, r_add=0, g_add=0, b_add=0))
print(bf.ChannelMixerOffset(*range(12))[11], bf.ChannelMixer(*range(9)).gb)
attempt("ChannelScale two", bf.ChannelScale, 1, 2)
for label, w, pixel in (
    ("offset 1.0", bf.ChannelMixerOffset(0, 0, 0, 1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0), 0x0000),
    ("offset 1.0 own 1", bf.ChannelMixerOffset(1, 0, 0, 1.0, 0, 1, 0, 1.0, 0, 0, 1, 1.0), 0x0801),
    ("rg only", bf.ChannelMixer(0, 1, 0, 0, 0, 0, 0, 0, 0), 0x0060),
    ("gr only", bf.ChannelMixer(0, 0, 0, 1, 0, 0, 0, 0, 0), 0x2800),
    ("negative", bf.ChannelScale(-1, -1, -1), 0xFFFF),
):
    print(label, *fields(one_pixel(pixel, bf.mix, w)))

print("--- solarize")
attempt("threshold None", bf.solarize, b16, None)
attempt("threshold before bitmap", bf.solarize, 5, "x")
attempt("bitmap", bf.solarize, 5)
attempt("mask", bf.solarize, b16, mask=1.5)
attempt("depth 8", bf.solarize, b8)
for label, t, pixel in (
    ("white", None, 0xFFFF), ("grey 130", None, (16 << 11) | (32 << 5) | 16), ("red", None, 0xF800),
    ("threshold 1.0 white", 1.0, 0xFFFF), ("threshold 0 white", 0.0, 0xFFFF), ("threshold 0 red", 0.0, 0xF800),
):
    print(label, hex(one_pixel(pixel, bf.solarize, *(() if t is None else (t,)))))

print("--- lookup")
calls = []


def tracer(name):
    def f(x):
        calls.append((name, round(x, 3)))
        return x
    return f


one = tracer("one")
bf.lookup(b16, one)
print(len(calls), calls[:2], calls[31:34], calls[-1])
calls.clear()
bf.lookup(b16, (one, tracer("g"), one))
print(len(calls), sum(1 for c in calls if c[0] == "one"))
calls.clear()
bf.lookup(b16, (tracer("r"), tracer("g"), tracer("b")))
print(len(calls), calls[:4], calls[62:65])
calls.clear()
attempt("depth 8 after calls", bf.lookup, b8, tracer("x"))
print(len(calls))
attempt("two functions", bf.lookup, b16, (one, one))
attempt("four functions", bf.lookup, b16, (one, one, one, one))
attempt("list", bf.lookup, b16, [one, one, one])
attempt("None", bf.lookup, b16, None)
attempt("str result", bf.lookup, b16, lambda x: "s")
attempt("raises", bf.lookup, b16, lambda x: 1 // 0)
attempt("mask after calls", bf.lookup, b16, one, 5)
b = Bitmap(2, 1, 65536)
b[0], b[1] = 0xFFFF, 0x1234
bf.lookup(b, (lambda x: 3.0, lambda x: float("nan"), lambda x: -2))
print("clamped", hex(b[0]), hex(b[1]))

print("--- false_color")
pal = displayio.Palette(256)
for i in range(256):
    pal[i] = i * 0x010101
pal[255] = (255 << 16) | (128 << 8) | 64
attempt("palette 255", bf.false_color, b16, displayio.Palette(255))
attempt("palette 257", bf.false_color, b16, displayio.Palette(257))
attempt("palette list", bf.false_color, b16, [0] * 256)
attempt("mask", bf.false_color, b16, pal, "m")
attempt("depth 8", bf.false_color, b8, pal)
for label, pixel in (("black", 0), ("white", 0xFFFF), ("red", 0xF800), ("green", 0x07E0), ("blue", 0x001F)):
    print(label, *fields(one_pixel(pixel, bf.false_color, pal)))

print("--- blend")
t = bytearray(4096)
attempt("dest", bf.blend, 1, b16, b16, t)
attempt("src2", bf.blend, b16, b16, "x", t)
attempt("lookup 4095", bf.blend, b16, b16, b16, bytearray(4095))
attempt("lookup 4097", bf.blend, b16, b16, b16, bytes(4097))
attempt("lookup None", bf.blend, b16, b16, b16, None)
attempt("callable raises", bf.blend, b16, b16, b16, lambda a, b: 1 // 0)
attempt("mask", bf.blend, b16, b16, b16, t, 7)
attempt("size", bf.blend, b16, b16, Bitmap(4, 4, 65536), t)
attempt("depth", bf.blend, b16, b16, b8, t)
attempt("depth 8 all", bf.blend, b8, b8, b8, t)
attempt("precompute bytes", bf.blend_precompute, lambda a, b: a, bytes(4096))
attempt("precompute 4097", bf.blend_precompute, lambda a, b: a, bytearray(4097))
attempt("precompute str result", bf.blend_precompute, lambda a, b: "s")
attempt("precompute not callable", bf.blend_precompute, 3)
table = bf.blend_precompute(lambda a, b: a * b)
print(type(table).__name__, len(table), table[63 * 64 + 63], table[32 * 64 + 63], max(table))
mine = bytearray(4096)
print(bf.blend_precompute(lambda a, b: float("nan"), mine) is mine, max(mine))
n = [0]


def partial(a, b):
    n[0] += 1
    if n[0] == 100:
        raise OSError(5)
    return 1.0


mine = bytearray(4096)
attempt("raises at 100", bf.blend_precompute, partial, mine)
print(sum(1 for v in mine if v == 63), mine[99])
shrink = bytearray(4096)


def shrinker(a, b):
    if len(shrink) == 4096:
        shrink[0:1] = b""
    return 0.5


attempt("table resized", bf.blend_precompute, shrinker, shrink)
print(len(shrink), sum(1 for v in shrink if v == 32))

print("--- deinitialised")
gone = Bitmap(4, 3, 65536)
gone.deinit()
for label, f, args in (
    ("morph", bf.morph, (gone, [1])),
    ("morph mask", bf.morph, (b16, [1], None, 0, False, 0, False, gone)),
    ("mix", bf.mix, (gone, bf.ChannelScale(1, 1, 1))),
    ("solarize", bf.solarize, (gone,)),
    ("lookup", bf.lookup, (gone, lambda x: x)),
    ("false_color", bf.false_color, (gone, pal)),
    ("blend src2", bf.blend, (b16, b16, gone, t)),
):
    attempt(label, f, *args)
victim = Bitmap(4, 3, 65536)


def killer(x):
    victim.deinit()
    return x


attempt("deinit inside lookup", bf.lookup, victim, killer)
