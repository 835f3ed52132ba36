# Arguments at the ends of their ranges: coordinates at +-32768, radius 32767,
# sums past 32767, scales of 1e30, infinity and NaN, factors of +-1e9, and
# 32-bit bitmaps. Each draws what it can and nothing wraps around; the Debug
# build with the undefined-behaviour sanitizer runs this file too.
import array
import bitmaptools as bt
import displayio
import _gfxtest

Bitmap = displayio.Bitmap
CS = displayio.Colorspace
INF, NAN = float("inf"), float("nan")


def count(b):
    return sum(1 for i in range(b.width * b.height) if b[i])


def fresh(w, h, count_=2):
    return _gfxtest.bitmap32(w, h) if count_ == 0 else Bitmap(w, h, count_)


print("--- lines and polygons")
for ends in ((-32768, -32768, 32767, 32767), (32767, -32768, -32768, 32767), (32768, 0, -32768, 9),
             (-32768, 5, 32767, 5), (3, -32768, 3, 32767), (-32768, 0, 32767, 1)):
    b = fresh(16, 10)
    _gfxtest.dirty_area(b)
    bt.draw_line(b, *ends, 1)
    print(ends, count(b), _gfxtest.dirty_area(b))
b = fresh(16, 10, 0)
bt.draw_polygon(b, array.array("i", [-100000, 100000, 5]), array.array("i", [3, 3, 65536 + 9]), -1)
print("polygon int32", count(b), hex(b[0, 3]))
b = fresh(16, 10)
bt.draw_polygon(b, array.array("q", [-(1 << 62), 1 << 62]), array.array("q", [2, 2]), 1)
print("polygon int64", count(b))

print("--- circles")
for x, y, r in ((0, 0, 32767), (16, 10, 32767), (8, 5, 8345), (8, 5, 8346), (8, 5, 20000), (0, 0, 16)):
    b = fresh(16, 10)
    _gfxtest.dirty_area(b)
    bt.draw_circle(b, x, y, r, 1)
    print(x, y, r, count(b), _gfxtest.dirty_area(b))

print("--- blit past 32767")
wide = Bitmap(32767, 1, 256)
wide.fill(3)
d = Bitmap(32767, 1, 256)
_gfxtest.dirty_area(d)
bt.blit(d, wide, 32767, 0)
bt.blit(d, wide, 32766, 0)
print(d[32766], d[32765], _gfxtest.dirty_area(d))
bt.blit(d, wide, 32760, 0, skip_source_index=5)
print(d[32760], d[32759], _gfxtest.dirty_area(d))

print("--- fills on 32 bits")
b = fresh(5, 4, 0)
bt.fill_region(b, 0, 0, None, None, -1)
print(hex(b[4, 3]), count(b))
bt.boundary_fill(b, 2, 2, -0x7FFFFFFF)
print(hex(b[0, 0]), hex(b[4, 3]))
bt.replace_color(b, -0x7FFFFFFF, 7)
print(b[1, 1])
bt.arrayblit(b, array.array("I", [0xFFFFFFFF, 0xFFFFFFFE]), 0, 0, 2, 1, skip_index=-1)
print(b[0, 0], hex(b[1, 0]))

print("--- rotozoom")
src = Bitmap(4, 3, 256)
src.fill(9)
for kw in ({"scale": 1e30}, {"scale": INF}, {"scale": NAN}, {"scale": 1e-30}, {"angle": NAN}, {"angle": 1e30},
           {"angle": INF}, {"ox": 32767, "oy": -32768, "scale": 1e5}, {"ox": -32768, "oy": 32767},
           {"px": 32767, "py": -32768, "scale": 3.0}, {"scale": 0.0}, {"scale": -0.0}):
    d = Bitmap(20, 10, 256)
    _gfxtest.dirty_area(d)
    bt.rotozoom(d, src, **kw)
    print(kw, count(d), _gfxtest.dirty_area(d))

print("--- alphablend")
for f1, f2 in ((1e9, 1e9), (-1e9, -1e9), (1e9, -1e9), (INF, NAN), (-INF, 8.0), (NAN, NAN)):
    row = []
    for cs, count_ in ((CS.L8, 256), (CS.RGB565, 65536), (CS.BGR565_SWAPPED, 65536)):
        for mode in (bt.BlendMode.Normal, bt.BlendMode.Screen):
            a, b, d, m = Bitmap(2, 1, count_), Bitmap(2, 1, count_), Bitmap(2, 1, count_), Bitmap(2, 1, 256)
            a.fill(count_ - 1)
            b[0] = count_ // 3
            m[0], m[1] = 255, 17
            bt.alphablend(d, a, b, cs, f1, f2, blendmode=mode, mask=m)
            row.append((d[0], d[1]))
    print(f1, f2, row)

print("--- dither and readinto at the edges")
for w, h in ((1, 1), (1, 5), (33, 1), (2, 2)):
    s = Bitmap(w, h, 65536)
    s.fill(0x8410)
    d = Bitmap(w, h, 2)
    bt.dither(d, s, CS.RGB565, bt.DitherAlgorithm.Atkinson)
    bt.dither(s, s, CS.BGR565_SWAPPED, bt.DitherAlgorithm.FloydStenberg)
    print(w, h, count(d), count(s))
import io
b = fresh(3, 2, 0)
bt.readinto(b, io.BytesIO(b"\xff" * 24), 32, 4, True, True, True)
print(hex(b[0, 0]), hex(b[2, 1]))
b = fresh(3, 1, 0)
bt.readinto(b, io.BytesIO(b"\xff\x00\x01" * 3), 24)
print(hex(b[0, 0]))
