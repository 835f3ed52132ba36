# displayio.Bitmap: value widths, sizes, item access with its index rules and
# messages, fill, dirty, deinit then every member, read-only bitmaps, buffer
# views, subclasses and the released-storage rules for views.
import displayio
import _gfxtest
from gfxcheck import attempt, getitem, setitem, delitem

Bitmap = displayio.Bitmap


def setattr_(b, name, v):
    setattr(b, name, v)


print(Bitmap, Bitmap.__name__, displayio.Bitmap(1, 1, 2))

# Value width from the value count, and the buffer's length and typecode.
for w, h, count in ((10, 2, 2), (3, 1, 65536), (4, 4, 3), (4, 4, 4), (4, 4, 5), (4, 4, 16),
                    (4, 4, 17), (4, 4, 256), (4, 4, 257), (33, 2, 2), (10, 3, 4)):
    b = Bitmap(w, h, count)
    m = memoryview(b)
    print(w, h, count, b.width, b.height, b.bits_per_value, len(m), len(bytes(m)))

# Constructor checks, each argument converted and tested in turn.
for label, args, kw in (
    ("width -1", (-1, 1, 2), {}),
    ("width 32768", (32768, 1, 2), {}),
    ("height 32768", (1, 32768, 2), {}),
    ("count 0", (1, 1, 0), {}),
    ("count 65537", (1, 1, 65537), {}),
    ("both bad", (40000, 1, 0), {}),
    ("float", (1.5, 1, 2), {}),
    ("two args", (1, 1), {}),
    ("four args", (1, 1, 2, 3), {}),
    ("keyword", (1, 1), {"value_count": 2}),
    ("big int", (1 << 40, 1, 2), {}),
):
    attempt(label, Bitmap, *args, **kw)

# Item access on a 4 x 3 bitmap of 4 bits.
b = Bitmap(4, 3, 16)
b[0, 1] = 7
b[(3, 2)] = 15
b[[1, 2]] = 2
print([b[i] for i in range(12)], b[4], b[3, 2], b[[1, 2]])
for label, f, args in (
    ("item 12", getitem, (b, 12)),
    ("item -1", getitem, (b, -1)),
    ("x 4", getitem, (b, (4, 0))),
    ("y 3", getitem, (b, (0, 3))),
    ("x and y out", getitem, (b, (9, 9))),
    ("x -1", getitem, (b, (-1, 0))),
    ("bool", getitem, (b, True)),
    ("three", getitem, (b, [1, 2, 3])),
    ("one", getitem, (b, (1,))),
    ("str", getitem, (b, "ab")),
    ("float item", getitem, (b, (1.0, 0))),
    ("big int", getitem, (b, 1 << 40)),
    ("slice", getitem, (b, slice(0, 2))),
    ("store 16", setitem, (b, 0, 16)),
    ("store -1", setitem, (b, 0, -1)),
    ("store str", setitem, (b, 0, "x")),
    ("store bad index first", setitem, (b, 99, 16)),
    ("delete", delitem, (b, 0)),
    ("fill 16", b.fill, (16,)),
    ("fill none", b.fill, (None,)),
    ("len", len, (b,)),
    ("iter", iter, (b,)),
    ("set width", setattr_, (b, "width", 5)),
):
    attempt(label, f, *args)
print(bool(b))
print([b[i] for i in range(12)])
b3 = Bitmap(2, 2, 3)
b3[0] = 3
print("2-bit holds 3:", b3[0])
b.fill(9)
print([b[i] for i in range(12)])

# dirty(): no range test, arguments by position or keyword.
b.dirty()
b.dirty(3, 2, 0, 0)
b.dirty(x1=-5, y1=-5, x2=100, y2=100)
attempt("dirty kw", b.dirty, z=1)
attempt("dirty five", b.dirty, 1, 2, 3, 4, 5)
attempt("dirty class", Bitmap.dirty)

# A view shares the pixels: writes show through, in MSB-first packing.
b1 = Bitmap(10, 2, 2)
m = memoryview(b1)
b1[0, 0] = 1
b1[9, 0] = 1
b1[1, 1] = 1
print(list(m))
m[4] = 0xFF
print([b1[x, 1] for x in range(10)])
b16 = Bitmap(3, 1, 65536)
b16[1] = 0xBEEF
print(list(memoryview(b16)))

# deinit, then every member.
d = Bitmap(3, 3, 2)
m = memoryview(d)
d.deinit()
for label, f, args in (
    ("width", getattr, (d, "width")),
    ("height", getattr, (d, "height")),
    ("bits", getattr, (d, "bits_per_value")),
    ("load", getitem, (d, 0)),
    ("store", setitem, (d, (0, 0), 1)),
    ("delete", delitem, (d, 0)),
    ("fill", d.fill, (0,)),
    ("dirty", d.dirty, ()),
    ("memoryview", memoryview, (d,)),
    ("deinit again", d.deinit, ()),
    ("__del__", d.__del__, ()),
):
    attempt(label, f, *args)
# A view taken before deinit() asks its bitmap again at every access, so it
# never reaches the released block: it refuses, and nothing else changes.
other = Bitmap(3, 3, 2)
attempt("view store", setitem, m, 0, 0xFF)
attempt("view load", getitem, m, 0)
print(other[0], other[1], bytes(memoryview(other)))

z = Bitmap(0, 5, 2)
attempt("zero width", getattr, z, "width")
attempt("zero height", Bitmap(5, 0, 2).fill, 1)

# Bitmap is no context manager.
try:
    with Bitmap(2, 2, 2) as w:
        pass
except Exception as e:
    print("with ->", type(e).__name__)

# A read-only bitmap over storage it does not own.
ro = _gfxtest.readonly_bitmap(8, 2, 4)
print([ro[x, y] for y in range(2) for x in range(8)])
for label, f, args in (
    ("ro store", setitem, (ro, 0, 1)),
    ("ro store too big", setitem, (ro, 0, 16)),
    ("ro fill", ro.fill, (0,)),
    ("ro fill too big", ro.fill, (99,)),
    ("ro dirty", ro.dirty, ()),
    ("ro deinit", ro.deinit, ()),
    ("ro width after deinit", getattr, (ro, "width")),
):
    attempt(label, f, *args)
print(list(memoryview(ro))[:4])

# Subclasses reach their native bitmap; before super().__init__() they refuse.
class Sub(Bitmap):
    def __init__(self, w, h, n, early=False):
        if early:
            attempt("early", getattr, self, "width")
        super().__init__(w, h, n)

    def total(self):
        return sum(self[i] for i in range(self.width * self.height))


s = Sub(3, 2, 4, True)
s[1, 1] = 3
s.fill(1)
s[2] = 2
print(s.width, s.height, s.bits_per_value, s.total(), len(memoryview(s)))
s.dirty(0, 0, 1, 1)
s.deinit()
attempt("sub after deinit", getitem, s, 0)

# 32767 x 32767 x 16 bits is more than the heap holds.
attempt("huge", Bitmap, 32767, 32767, 65536)
