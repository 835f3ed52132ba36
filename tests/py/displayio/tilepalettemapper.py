# tilepalettemapper.TilePaletteMapper from Python: constructor, binding by a
# TileGrid (once), item access to the per-tile tables, value checks, and the
# decisions on non-list values, iteration, big grids and memory exhaustion.
import displayio
import tilepalettemapper
from gfxcheck import attempt, getitem, setitem, delitem

TPM = tilepalettemapper.TilePaletteMapper
pal = displayio.Palette(4)
conv = displayio.ColorConverter()
bmp = displayio.Bitmap(6, 4, 4)

print(tilepalettemapper.__name__, [k for k in dir(tilepalettemapper) if not k.startswith("_")])
m = TPM(pal, 4)
print(m.width, m.height, m.tilegrid, m.pixel_shader is pal)
mk = TPM(pixel_shader=pal, input_color_count=4)
print(mk.width, mk.height, mk.tilegrid, mk.pixel_shader is pal)
for label, args, kw in (
    ("bitmap shader", (bmp, 4), {}),
    ("mapper shader", (m, 4), {}),
    ("no count", (pal,), {}),
    ("count str", (pal, "4"), {}),
    ("count -1", (pal, -1), {}),
):
    attempt(label, lambda *a, **k: TPM(*a, **k).width, *args, **kw)

# Unbound: every tile index fails after the index form checks.
for label, index in (("(0, 0)", (0, 0)), ("0", 0), ("slice", slice(0, 1)), ("True", True)):
    attempt("unbound get " + label, getitem, m, index)

# Bound by a 3 x 2 grid.
g = displayio.TileGrid(bmp, pixel_shader=m, width=3, height=2, tile_width=2, tile_height=2)
print(m.width, m.height, m.tilegrid is g, g.pixel_shader is m)
print([m[i] for i in range(6)])
for label, index in (("4", 4), ("6", 6), ("-1", -1), ("(3, 0)", (3, 0)), ("(0, 2)", (0, 2)),
                     ("(65536, 0)", (65536, 0)), ("3-tuple", (1, 1, 1)), ("[1, 1]", [1, 1]),
                     ("(1, 'a')", (1, "a"))):
    attempt("get " + label, getitem, m, index)
for label, value in (("[1, 0]", [1, 0]), ("[]", []), ("five", [0] * 5), ("[1.5]", [1.5]), ("[True]", [True]),
                     ("[3, 4]", [3, 4]), ("[-1]", [-1]), ("tuple", (1,)), ("None", None), ("int", 3)):
    attempt("set (0, 0) " + label, setitem, m, (0, 0), value)
    print("  reads", m[0, 0])


class MyList(list):
    pass


attempt("set list subclass", setitem, m, 1, MyList([2, 2]))
print(m[1])
attempt("del (0, 0)", delitem, m, (0, 0))
attempt("del (9, 9)", delitem, m, (9, 9))
attempt("iterate", list, m)
attempt("len", len, m)
attempt("width assignment", setattr, m, "width", 5)

# One binding only, to the same grid or another; the grid keeps the mapper.
attempt("rebind same grid", setattr, g, "pixel_shader", m)
attempt("bind other grid", displayio.TileGrid, bmp, pixel_shader=m)
print(m.tilegrid is g, g.pixel_shader is m, m.width)

# Converter targets: tables of zeros, values up to 0xFFFFFF.
mc = TPM(conv, 3)
gc_ = displayio.TileGrid(bmp, pixel_shader=mc, width=2, height=1, tile_width=3, tile_height=4)
print(mc[0], mc[1])
attempt("converter 0xFFFFFF", setitem, mc, 0, [0xFFFFFF])
attempt("converter 0x1000000", setitem, mc, 0, [0x1000000])
print(mc[0])

# Counts modulo 65536: 65536 gives empty tables.
m0 = TPM(pal, 65536)
displayio.TileGrid(bmp, pixel_shader=m0, width=2, height=2, tile_width=3, tile_height=2)
print(m0[0], m0[3])
attempt("empty table, empty list", setitem, m0, 0, [])
attempt("empty table, one value", setitem, m0, 0, [0])

# A 300 x 300 grid: the last tile has a table of its own.
big = TPM(pal, 2)
displayio.TileGrid(bmp, pixel_shader=big, width=300, height=300, tile_width=3, tile_height=2)
big[299, 299] = [1, 1]
print(big[299, 299], big[298, 299], big[0, 0], big[89999], big.width, big.height)

# Memory runs out while binding: the mapper stays unbound and can bind later.
huge = TPM(pal, 4000)
attempt("bind out of memory", displayio.TileGrid, bmp, pixel_shader=huge, width=1000, height=1000, tile_width=3,
        tile_height=2)
print(huge.width, huge.height, huge.tilegrid)
attempt("get after failed bind", getitem, huge, 0)
g2 = displayio.TileGrid(bmp, pixel_shader=huge, width=2, height=1, tile_width=3, tile_height=4)
print(huge.width, huge.height, huge.tilegrid is g2, len(huge[1]))
