# Refresh areas of the layer tree on a _gfxtest.Screen: moves reported as one
# union or two areas, hiding, first draws, bitmap and palette changes, partial
# changes mapped through flips, removal and reorder areas, the filter, the
# placement under rotation and saturated scales, and released sources.
import displayio
import _gfxtest

Bitmap, Palette, TileGrid, Group = displayio.Bitmap, displayio.Palette, displayio.TileGrid, displayio.Group
T16 = _gfxtest.Target(16)


def screen(w=64, h=48, rotation=0):
    s = _gfxtest.Screen(w, h, T16, rotation=rotation)
    s.refresh()
    return s


def palette(n=4):
    p = Palette(n)
    for i in range(n):
        p[i] = 0x102030 * (i + 1)
    return p


def grid(w=16, h=16, **kw):
    return TileGrid(Bitmap(w, h, 4), pixel_shader=palette(), **kw)


def show(label, s):
    print(label, s.refresh())


# Moves of a drawn 16 x 16 grid: one union up to twice its pixels, else two areas.
for dx in (10, 16, 20):
    s = screen()
    g = grid()
    s.root.append(g)
    show("first draw", s)
    g.x = dx
    show("moved %d" % dx, s)
s = screen()
big = Group(scale=2)
g = grid()
big.append(g)
s.root.append(big)
s.refresh()
g.x = 1
show("scale 2 move of 1", s)
show("nothing changed", s)

# First draw of a grid added (moved) but never drawn; hiding before and after drawing.
s = screen()
g = grid(x=4, y=4)
g.x = 5
s.root.append(g)
show("added and moved, never drawn", s)
h = grid(x=30)
h.hidden = True
s.root.append(h)
show("hidden before drawing", s)
g.hidden = True
show("hidden after drawing", s)
show("still hidden", s)
g.hidden = False
show("shown again", s)

# Bitmap changes: a source of four tiles redraws the grid, one tile maps its rectangle.
s = screen()
four = Bitmap(16, 16, 4)
g = TileGrid(four, pixel_shader=palette(), width=2, height=2, tile_width=8, tile_height=8, x=2, y=3)
s.root.append(g)
s.refresh()
four[0, 0] = 1
show("four-tile source pixel", s)
one = Bitmap(10, 10, 4)
f = TileGrid(one, pixel_shader=palette(), x=5, y=7)
f.flip_x = True
s.root.append(f)
s.refresh()
for x in (2, 3, 4):
    one[x, 3] = 2
show("flipped one-tile change", s)
f[0] = 0
one[9, 9] = 1
show("cell and pixel changes", s)
multi = TileGrid(Bitmap(6, 6, 4), pixel_shader=palette(), width=3, height=1, x=40, y=40)
s.root.append(multi)
s.refresh()
multi.bitmap[1, 1] = 3
show("one-tile source over three cells", s)
p = multi.pixel_shader
p[1] = 0xFFFFFF
show("palette colour", s)
show("palette after refresh", s)
ro = TileGrid(_gfxtest.readonly_bitmap(8, 8, 4), pixel_shader=displayio.ColorConverter(), x=50, y=0)
s.root.append(ro)
s.refresh()
ro.pixel_shader.make_transparent(0)
show("read-only source and converter", s)

# Removal areas: two drawn members give their bounding box, an undrawn one nothing.
s = screen()
a, b = grid(4, 4, x=1, y=1), grid(4, 4, x=20, y=9)
s.root.append(a)
s.root.append(b)
s.refresh()
s.root.remove(a)
s.root.remove(b)
show("two removed", s)
fresh = grid(4, 4)
s.root.append(fresh)
s.root.pop()
show("undrawn removed", s)
shape = _gfxtest.Shape(3, 3, 5, 2, 0xFF0000)
s.root.append(shape)
s.refresh()
s.root.remove(shape)
show("shape removed", s)
free = Group()
free.append(shape)
free.remove(shape)
s.root.append(free)
show("group that removed a shape off the display", s)

# The filter: equal areas from two members give one; areas inside others go.
s = screen()
x, y = grid(8, 8, x=4, y=4), grid(8, 8, x=4, y=4)
inner = grid(2, 2, x=6, y=6)
s.root.append(x)
s.root.append(inner)
s.root.append(y)
show("equal and inner areas", s)

# Sort that changes the order redraws the members' areas; one that keeps it does not.
s = screen()
for gx in (30, 0, 10):
    s.root.append(grid(8, 8, x=gx))
s.refresh()
s.root.sort(key=lambda m: m.x)
show("reordered", s)
s.root.sort(key=lambda m: m.x)
show("order kept", s)

# Placement: rotation 90 moves abs.y with x; mirrored axes; saturated scale products.
s = screen(64, 48, 90)
g = grid(4, 4)
grp = Group(x=10, y=20, scale=3)
grp.append(g)
s.root.append(grp)
show("rotated 90, group at (10, 20) scale 3", s)
grp.x = 11
show("rotated 90, x + 1", s)
s = screen(320, 240, 180)
grp = Group(x=10, scale=3)
grp.append(grid(2, 2))
s.root.append(grp)
show("rotated 180", s)
s = screen(200, 200)
outer, inner = Group(scale=100), Group(scale=100)
one_px = grid(1, 1)
inner.append(one_px)
outer.append(inner)
s.root.append(outer)
show("scale 100 x 100 saturates", s)
inner.scale = 1
show("inner scale back to 1", s)
inner.x = 1
show("inner x 1", s)

# Released and zero-size sources: refused as sources, read 0 while shown.
for general in (False, True):
    s = _gfxtest.Screen(8, 2, T16, general_path=general)
    b = Bitmap(4, 2, 4)
    b.fill(2)
    pal = palette()
    s.root.append(TileGrid(b, pixel_shader=pal))
    s.refresh()
    b.deinit()
    print("released while shown", general, s.fill(0, 0, 4, 1), hex(T16.convert(0x102030)))

# Table positions past 65535: cell (299, 299) of a 300 x 300 grid shows its own tile.
s = _gfxtest.Screen(4, 1, T16)
two = Bitmap(2, 1, 2)
two[1] = 1
big = TileGrid(two, pixel_shader=palette(), width=300, height=300, tile_width=1, tile_height=1, x=-298, y=-299)
big[299, 299] = 1
s.root.append(big)
s.refresh()
print("cells (298, 299) and (299, 299) of 300 x 300", s.fill(0, 0, 2, 1)[0], hex(T16.convert(0x102030)),
      hex(T16.convert(0x204060)))
