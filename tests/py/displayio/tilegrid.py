# displayio.TileGrid from Python: constructor argument order and checks, tile
# geometry, properties, contains(), item access by number and by (x, y),
# the bitmap and pixel_shader setters, sources without pixels, subclasses.
import displayio
from gfxcheck import attempt, getitem, setitem, delitem

Bitmap = displayio.Bitmap
Palette = displayio.Palette
TileGrid = displayio.TileGrid

bmp = Bitmap(12, 8, 4)
pal = Palette(4)


class SubBitmap(Bitmap):
    pass


class SubPalette(Palette):
    pass


# Constructor: bitmap by position or keyword, everything else keyword only.
for label, args, kw in (
    ("no shader", (bmp,), {}),
    ("shader positional", (bmp, pal), {}),
    ("shader None", (bmp,), {"pixel_shader": None}),
    ("no bitmap", (), {"pixel_shader": pal}),
    ("bitmap kw", (), {"bitmap": bmp, "pixel_shader": pal}),
    ("list source", ([1, 2],), {"pixel_shader": pal}),
    ("subclass source", (SubBitmap(4, 4, 2),), {"pixel_shader": pal}),
    ("subclass shader", (bmp,), {"pixel_shader": SubPalette(2)}),
    ("bitmap as shader", (bmp,), {"pixel_shader": bmp}),
    ("unknown kw", (bmp,), {"pixel_shader": pal, "z": 1}),
    ("width str", (bmp,), {"pixel_shader": pal, "width": "2"}),
    ("tile 5", (bmp,), {"pixel_shader": pal, "tile_width": 5}),
    ("tile 4x3", (bmp,), {"pixel_shader": pal, "tile_width": 4, "tile_height": 3}),
    ("tile 65536", (bmp,), {"pixel_shader": pal, "tile_width": 65536}),
    ("default 99", (bmp,), {"pixel_shader": pal, "tile_width": 6, "tile_height": 4, "default_tile": 99}),
    ("zero cells", (bmp,), {"pixel_shader": pal, "width": 0, "height": 0}),
):
    attempt(label, lambda *a, **k: (lambda g: (g.width, g.height, g.tile_width, g.tile_height, g[0] if g.width else None))(TileGrid(*a, **k)), *args, **kw)

# A source without pixels: released, or made zero wide or high.
dead = Bitmap(4, 4, 2)
dead.deinit()
for label, source in (("released", dead), ("zero wide", Bitmap(0, 4, 2)), ("zero high", Bitmap(4, 0, 2))):
    attempt(label, TileGrid, source, pixel_shader=pal)

# Six tiles of 4 x 4 in a 2 x 3 grid.
g = TileGrid(bmp, pixel_shader=pal, width=2, height=3, tile_width=4, tile_height=4, x=-70000, y=3)
print(g.x, g.y, g.width, g.height, g.tile_width, g.tile_height, g.hidden, g.flip_x, g.flip_y, g.transpose_xy)
print(g.bitmap is bmp, g.pixel_shader is pal, [g[i] for i in range(6)])
for label, index in (("5", 5), ("(1, 2)", (1, 2)), ("[1, 2]", [1, 2]), ("6", 6), ("-1", -1), ("(2, 0)", (2, 0)),
                     ("(-1, 0)", (-1, 0)), ("(65536, 0)", (65536, 0)), ("slice", slice(0, 1)), ("str", "ab"),
                     ("3-tuple", (1, 1, 1)), ("(0, 'a')", (0, "a"))):
    attempt("get " + label, getitem, g, index)
for label, index, value in (("5 <- 5", 5, 5), ("(0, 1) <- 3", (0, 1), 3), ("0 <- 6", 0, 6), ("0 <- -1", 0, -1),
                            ("0 <- None", 0, None), ("6 <- 0", 6, 0), ("slice", slice(0, 1), 0),
                            ("big index first", 6, None)):
    attempt("set " + label, setitem, g, index, value)
print([g[i] for i in range(6)])
attempt("del 0", delitem, g, 0)

# Properties: truth values, low 16 bits of positions read as signed, read-only ones.
for name, value in (("hidden", "yes"), ("hidden", 0), ("flip_x", [1]), ("flip_y", 1), ("transpose_xy", ()),
                    ("x", 32768), ("y", -1), ("x", 1.5), ("width", 3), ("tile_height", 1)):
    attempt("set %s %r" % (name, value), setattr, g, name, value)
    attempt("  reads", getattr, g, name)
attempt("del x", delattr, g, "x")

# contains: (x, y, anything) in the grid's own units, untransposed extent.
h = TileGrid(Bitmap(16, 8, 2), pixel_shader=pal, width=2, height=1, tile_width=8, tile_height=8, x=10, y=20)
for p in ((10, 20, None), (25, 27, 0), (26, 20, 0), (10, 28, 0), (9, 20, 0), [10, 20, "z"]):
    attempt("contains %r" % (p,), h.contains, p)
attempt("contains 2-tuple", h.contains, (10, 20))
attempt("contains int", h.contains, 5)
far = TileGrid(Bitmap(20, 8, 2), pixel_shader=pal, x=-30)
attempt("left of 0 contains (5, 0, 0)", far.contains, (5, 0, 0))
h.transpose_xy = True
attempt("transposed contains (25, 27, 0)", h.contains, (25, 27, 0))

# bitmap setter: same source size only, whatever the tile geometry.
attempt("bitmap same size", setattr, g, "bitmap", Bitmap(12, 8, 2))
attempt("bitmap wider", setattr, g, "bitmap", Bitmap(16, 8, 2))
attempt("bitmap list", setattr, g, "bitmap", [])
attempt("bitmap released", setattr, g, "bitmap", dead)
attempt("bitmap zero", setattr, g, "bitmap", Bitmap(0, 8, 2))
attempt("shader converter", setattr, g, "pixel_shader", displayio.ColorConverter())
attempt("shader None", setattr, g, "pixel_shader", None)
print(type(g.pixel_shader).__name__)


# Subclasses: self reaches the native grid once super().__init__() ran.
class Early(TileGrid):
    def __init__(self):
        attempt("early x", lambda: self.x)
        super().__init__(bmp, pixel_shader=pal, x=4)
        attempt("late x", lambda: self.x)


class Late(TileGrid):
    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.extra = 5


e = Early()
s = Late(bmp, pixel_shader=pal, width=2, height=2, tile_width=6, tile_height=4)
s[3] = 3
print(s[3], s[(1, 1)], s.extra, s.width, isinstance(s, TileGrid), TileGrid.x.__class__.__name__)
attempt("method on other object", TileGrid.contains, 5, (0, 0, 0))
