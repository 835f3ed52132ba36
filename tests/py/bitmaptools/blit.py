# bitmaptools.blit: argument checks in their order, the module's enumerations
# and validators, skip values, clipping at the destination's edges, overlap
# inside one bitmap on both paths, and the dirty rectangles.
import bitmaptools
import displayio
import _gfxtest
from gfxcheck import attempt

Bitmap = displayio.Bitmap
blit = bitmaptools.blit


def rows(b):
    return [[b[x, y] for x in range(b.width)] for y in range(b.height)]


def numbered(w, h, count, start=1):
    """A bitmap of [count] values (None: 32 bits) numbered from [start]."""
    if count is None:
        b = _gfxtest.bitmap32(w, h)
        for i in range(w * h):
            b[i] = (start + i) * 0x01010101
        return b
    b = Bitmap(w, h, count)
    for i in range(w * h):
        b[i] = (start + i) % count
    return b


# Enumerations: printing, identity, no constructor, wrong class refused.
print(bitmaptools.BlendMode.Normal, repr(bitmaptools.BlendMode.Screen))
print(str(bitmaptools.DitherAlgorithm.Atkinson), bitmaptools.DitherAlgorithm.FloydStenberg)
print(bitmaptools.BlendMode.Normal is bitmaptools.BlendMode.Normal, bitmaptools.BlendMode, type(bitmaptools.BlendMode.Normal))
attempt("BlendMode()", bitmaptools.BlendMode)
attempt("DitherAlgorithm()", bitmaptools.DitherAlgorithm)
print(bitmaptools.__name__)

# Argument checks, the first failing one wins.
d = Bitmap(10, 8, 256)
s = Bitmap(4, 3, 256)
s1 = Bitmap(4, 3, 2)
for label, args, kw in (
    ("no positional", (), {"dest_bitmap": d}),
    ("one positional", (d,), {}),
    ("x float", (d, s, 1.5, 0), {}),
    ("y None", (d, s, 0, None), {}),
    ("extra positional", (d, s, 0, 0, 0, 0, 1, 1, 5), {}),
    ("unknown keyword", (d, s, 0, 0), {"skip": 1}),
    ("dest not bitmap", ([], s, 0, 0), {}),
    ("x -1 before source type", (d, None, -1, 0), {}),
    ("x past width", (d, s, 11, 0), {}),
    ("y past height", (d, s, 0, 9), {}),
    ("source not bitmap", (d, 5, 0, 0), {}),
    ("x1 past width", (d, s, 0, 0, 5, 0), {}),
    ("x2 below x1", (d, s, 0, 0, 2, 0, 1), {}),
    ("y1 -1", (d, s, 0, 0, 0, -1), {}),
    ("y2 past height", (d, s, 0, 0, 0, 0, None, 4), {}),
    ("x1 float", (d, s, 0, 0, 1.0), {}),
    ("x1 bad and y1 bad", (d, s, 0, 0, 200, -1), {}),
    ("palette too large", (Bitmap(4, 4, 2), s, 0, 0), {}),
    ("palette before coords", (Bitmap(4, 4, 2), s, 0, 0, 0, 0), {"skip_source_index": "x"}),
    ("skip source float", (d, s, 0, 0), {"skip_source_index": 1.5}),
    ("skip dest str", (d, s, 0, 0), {"skip_dest_index": "a"}),
    ("skip source big", (d, s, 0, 0), {"skip_source_index": 1 << 40}),
    ("skip positional", (d, s, 0, 0, 0, 0, None, None, 1), {}),
    ("read-only", (_gfxtest.readonly_bitmap(4, 4, 8), s, 0, 0), {}),
):
    attempt(label, blit, *args, **kw)

# x1 = True converts to 1; x equal to the width copies nothing and marks nothing.
d = Bitmap(6, 3, 256)
_gfxtest.dirty_area(d)
blit(d, numbered(4, 3, 256), 0, 0, True, 0, 3, 1)
print(rows(d), _gfxtest.dirty_area(d))
blit(d, numbered(4, 3, 256), 6, 3)
print(_gfxtest.dirty_area(d))

# Whole source by default; a rectangle reaching past the right and bottom edges
# is cut there, and so is its dirty rectangle.
for bits_count in (2, 16, 256, 65536):
    d = Bitmap(6, 4, bits_count)
    _gfxtest.dirty_area(d)
    blit(d, numbered(4, 3, bits_count), 3, 2)
    print(bits_count, rows(d), _gfxtest.dirty_area(d))

# A 32-bit destination takes every value of a 32-bit source, on both paths.
d32 = _gfxtest.bitmap32(3, 2)
s32 = _gfxtest.bitmap32(2, 2)
m32 = memoryview(s32)   # item stores stop at the machine word
m32[0] = 0xFFFFFFFF
m32[3] = 0x80000001
blit(d32, s32, 1, 0)
print([hex(v) for v in rows(d32)[0] + rows(d32)[1]])
blit(d32, s32, 0, 0, skip_source_index=-1)
print([hex(v) for v in rows(d32)[0] + rows(d32)[1]])

# Skip values: the source's, the destination's, and both; -1 never matches an
# 8-bit value; the dirty rectangle is marked even when every pixel is skipped.
src = numbered(3, 2, 256, 0)       # 0 1 2 / 3 4 5
for label, kw in (("none", {}), ("source 1", {"skip_source_index": 1}), ("dest 9", {"skip_dest_index": 9}),
                  ("both", {"skip_source_index": 4, "skip_dest_index": 7}), ("source -1", {"skip_source_index": -1})):
    d = Bitmap(3, 2, 256)
    d.fill(9)
    d[0, 0] = 7
    d[2, 1] = 7
    blit(d, src, 0, 0, **kw)
    print(label, rows(d))
d = Bitmap(3, 2, 256)
d.fill(9)
_gfxtest.dirty_area(d)
blit(d, src, 0, 0, skip_dest_index=9)
print("all skipped", rows(d), _gfxtest.dirty_area(d))

# 1-bit source into an 8-bit destination (the general path).
one = Bitmap(5, 1, 2)
one[1] = 1
one[4] = 1
d = Bitmap(5, 1, 256)
d.fill(3)
blit(d, one, 0, 0)
print(rows(d))

# Overlap in one bitmap at every depth: moved one pixel each way, without
# skip values (the row moves from 8 bits up) and with a source or destination
# skip value (the skip rows), equal to a copy through a temporary.
def through_copy(b, x, y, x1, y1, x2, y2, skip_source_index=None, skip_dest_index=None):
    before = rows(b)
    for j in range(y2 - y1):
        for i in range(x2 - x1):
            v = before[y1 + j][x1 + i]
            if skip_source_index is not None and v == skip_source_index:
                continue
            if 0 <= x + i < b.width and 0 <= y + j < b.height:
                if skip_dest_index is not None and before[y + j][x + i] == skip_dest_index:
                    continue
                b[x + i, y + j] = v


for count in (2, 4, 16, 256, 65536, None):
    skip = 8 * 0x01010101 if count is None else 8 % count  # a value inside the source rectangle
    for x, y in ((2, 2), (0, 0), (2, 0), (0, 2), (1, 1), (2, 1), (1, 2)):
        for kw in ({}, {"skip_source_index": skip}, {"skip_dest_index": skip}):
            a = numbered(5, 5, count)
            b = numbered(5, 5, count)
            blit(a, a, x, y, 1, 1, 4, 4, **kw)
            through_copy(b, x, y, 1, 1, 4, 4, **kw)
            if rows(a) != rows(b):
                print("overlap differs", count, x, y, kw, rows(a), rows(b))
print("overlap done")
