# The shaders' caches through _gfxtest.Target.shade: a cache is keyed on the
# target record's identity and its grayscale/grayscale_bit, so changing any
# other field of the same record shows whether an answer came from the cache.
import displayio
import _gfxtest

Target = _gfxtest.Target

# Palette: one record whose grayscale_bit changes 7 -> 6 (an e-paper's passes).
p = displayio.Palette(4)
p[0] = 0x808080
p[1] = 0xFF0000
t = Target(2, grayscale=True, grayscale_bit=7)
print("bit 7:", t.shade(p, 0))
t.depth = 8  # not a key: the cached answer serves
print("hit:", t.shade(p, 0))
t.depth = 2
t.grayscale_bit = 6
print("bit 6:", t.shade(p, 0))
t.depth = 8
print("hit with bit 6:", t.shade(p, 0))
t.grayscale = False
print("grayscale off, converted again:", t.shade(p, 0))

# Two records: the entry caches for the record used last.
a = Target(8, grayscale=True)
b = Target(16)
print("a:", a.shade(p, 0), "b:", hex(b.shade(p, 0)))
a.depth = 24  # a's answer is no longer cached, so this converts for depth 24
print("a again:", hex(a.shade(p, 0)))

# Colour changes: a new colour drops the entry's cache, the same colour keeps it.
c = Target(16)
print(hex(c.shade(p, 1)))
c.depth = 24
p[1] = 0xFF0000
print("same colour, hit:", hex(c.shade(p, 1)))
p[1] = 0x00FF00
print("new colour:", hex(c.shade(p, 1)))

# Transparency and indexes out of range give no colour; making an entry
# opaque again reuses its cache.
d = Target(16)
print(hex(d.shade(p, 0)))
p.make_transparent(0)
print("transparent:", d.shade(p, 0))
d.depth = 24
p.make_opaque(0)
print("opaque again, hit:", hex(d.shade(p, 0)))
print("index 4:", d.shade(p, 4), "index 2**31:", d.shade(p, 1 << 31))

# A dithering palette never caches; what was cached before serves again after.
e = Target(16, grayscale_bit=0)
q = displayio.Palette(1)
q[0] = 0x172B3F
print("plain:", hex(e.shade(q, 0)))
q.dither = True
print("dithered:", [hex(e.shade(q, 0, x, y)) for x, y in ((0, 0), (1, 0), (5, 9), (200, 3))])
e.depth = 1
e.grayscale = True
e.grayscale_bit = 7
print("dithered, not cached:", [e.shade(q, 0, x, 0) for x in range(8)])
e.grayscale = False
e.grayscale_bit = 0
q.dither = False
print("undithered, cached before:", hex(e.shade(q, 0)))

# A target that yields no colour leaves nothing cached behind.
f = Target(12)
r = displayio.Palette(1)
r[0] = 0xFFFFFF
print("depth 12:", f.shade(r, 0))
f.depth = 16
print("then depth 16:", hex(f.shade(r, 0)))

# ColorConverter: one remembered conversion, transparent raw values, dither.
cc = displayio.ColorConverter(input_colorspace=displayio.Colorspace.RGB565)
g = Target(8, grayscale=True, grayscale_bit=0)
print(g.shade(cc, 0xFFFF), g.shade(cc, 0xF800))
g.depth = 16
print("hit:", g.shade(cc, 0xF800), "other value:", hex(g.shade(cc, 0x07E0)))
g.grayscale_bit = 1
print("bit 1:", hex(g.shade(cc, 0x07E0)))
cc.make_transparent(0x07E0)
print("transparent:", g.shade(cc, 0x07E0), cc.convert(0x07E0))
cc.make_opaque(0)
h = Target(12)
print("depth 12:", h.shade(cc, 0x1234))
h.depth = 16
print("then depth 16:", hex(h.shade(cc, 0x1234)), hex(cc.convert(0x1234)))
cc.dither = True
k = Target(4, grayscale=True, grayscale_bit=4)
print("dithered:", [k.shade(cc, 0x7BEF, x, 0) for x in range(8)])
k.depth = 24
print("dithered, not cached:", hex(k.shade(cc, 0x8410)))
cc.dither = False
print("undithered:", hex(k.shade(cc, 0x8410)))
k.depth = 4
print("undithered, hit:", hex(k.shade(cc, 0x8410)))
print(t.depth, t.grayscale, t.reverse_bytes_in_word, Target(4).grayscale_bit)
try:
    g.shade(5, 0)
except TypeError as exc:
    print("TypeError", exc)
