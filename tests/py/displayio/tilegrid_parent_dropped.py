# A TileGrid whose Group was dropped and collected: the grid still reads its
# parent's placement when moved, so the group must outlive the collection
# (its freed record, reused by other data, would be read otherwise).
import gc
import displayio

bitmap = displayio.Bitmap(8, 8, 2)
palette = displayio.Palette(2)
grids = [displayio.TileGrid(bitmap, pixel_shader=palette) for _ in range(4)]


def attach(grid, scale):
    g = displayio.Group(scale=scale, x=3, y=4)
    g.append(grid)


for i, grid in enumerate(grids):
    attach(grid, i + 1)
gc.collect()
# Whatever takes the freed blocks fills them with bytes no placement holds;
# the larger sizes first, so that each fills a hole whole.
junk = [bytearray(b"\xff" * n) for n in range(200, 8, -4) for _ in range(4)]
for i, grid in enumerate(grids):
    grid.x = 10 + i
    grid.y = 20 + i
    print(grid.x, grid.y)
try:
    displayio.Group().append(grids[0])
except ValueError as e:
    print("ValueError", e)
# A grid removed from its group no longer holds it: the dropped group and its
# other members are collected.


def attach_remove(grid):
    g = displayio.Group()
    for _ in range(150):
        g.append(displayio.TileGrid(bitmap, pixel_shader=palette))
    g.append(grid)
    g.remove(grid)


kept = displayio.TileGrid(bitmap, pixel_shader=palette)
gc.collect()
free = gc.mem_free()
attach_remove(kept)
gc.collect()
print("group of a removed grid collected", free - gc.mem_free() < 4000)
