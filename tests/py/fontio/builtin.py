# fontio.BuiltinFont through terminalio.FONT: glyph records, the code points
# without a glyph, argument refusals, the bounding box, the read-only bitmap
# property and the class without a constructor.
import fontio
import terminalio


def attempt(label, fn):
    try:
        print(label, "->", fn())
    except Exception as e:
        print(label, "->", type(e).__name__, e)


F = terminalio.FONT
print(type(F).__name__, isinstance(F, fontio.BuiltinFont))
b = F.bitmap
print("bitmap", b.width, b.height, b.bits_per_value, b is F.bitmap)
print("box", F.get_bounding_box())
g = F.get_glyph(32)
print("glyph 32", g.bitmap is b, g.tile_index, g.width, g.height, g.dx, g.dy, g.shift_x, g.shift_y)
print("glyph 126", F.get_glyph(126).tile_index, "glyph 65", F.get_glyph(65)[1:])
print("is Glyph", type(g) is fontio.Glyph, isinstance(g, tuple), len(g))
for cp in (31, 127, 160, 0x1F600, -1, True, 0x7FFFFFFF, -0x7FFFFFFF):
    print("none", cp, F.get_glyph(cp))
attempt("str", lambda: F.get_glyph("A"))
attempt("float", lambda: F.get_glyph(65.0))
attempt("no arg", lambda: F.get_glyph())
attempt("new font", lambda: fontio.BuiltinFont())
attempt("set bitmap", lambda: setattr(F, "bitmap", None))
def store(i, v):
    b[i] = v


attempt("write pixel", lambda: store(0, 1))
attempt("fill", lambda: b.fill(1))
b.deinit()
print("after deinit", b[6 * 33 + 2, 2] + b[6 * 33 + 2, 3], F.get_glyph(33).tile_index)
G = fontio.Glyph(1, 2, 3, 4, 5, 6, 7, shift_y=8)
print(G, G.shift_y)
attempt("glyph 7 values", lambda: fontio.Glyph(1, 2, 3, 4, 5, 6, 7))
# Pixel columns of 'A' (tile 33) read back from the strip.
for y in range(12):
    print("".join("#" if b[33 * 6 + x, y] else "." for x in range(6)))
