# Worked examples of the drawing operations: lines and their ties, polygons,
# circles of radius 0-2, fills, rotozoom at 0 and 90 degrees and scale 2 and
# into its own source, alpha blend values (also into a source), dither rows
# (also in place), array blit and raw rows read from streams.
import array
import io
import bitmaptools as bt
import displayio
import _gfxtest

Bitmap = displayio.Bitmap
CS = displayio.Colorspace


def set_pixels(b):
    return [(x, y) for y in range(b.height) for x in range(b.width) if b[x, y]]


def rows(b):
    return [[b[x, y] for x in range(b.width)] for y in range(b.height)]


print("--- lines")
for ends in ((0, 0, 4, 2), (4, 2, 0, 0), (0, 0, 1, 3), (1, 3, 0, 0), (0, 2, 4, 0), (2, 3, 2, 3), (65536 + 1, 0, 1, 2)):
    b = Bitmap(6, 6, 2)
    bt.draw_line(b, *ends, 1)
    print(ends, set_pixels(b))
b = Bitmap(8, 4, 16)
_gfxtest.dirty_area(b)
bt.draw_line(b, -10, 2, 18, 2, 5)
print("horizontal", rows(b)[2], _gfxtest.dirty_area(b))
bt.draw_line(b, -20, -20, -2, -1, 5)
print("outside", set_pixels(b) == [(x, 2) for x in range(8)], _gfxtest.dirty_area(b))
bt.draw_line(b, 3, -5, 3, 50, 7)
print("vertical", [b[3, y] for y in range(4)], _gfxtest.dirty_area(b))

print("--- polygons")
tri_x = array.array("h", [0, 9, 9])
tri_y = array.array("h", [0, 0, 9])
for close in (True, False):
    b = Bitmap(10, 10, 2)
    bt.draw_polygon(b, tri_x, tri_y, 1, close)
    print(close, len(set_pixels(b)), b[5, 5], b[4, 4], _gfxtest.dirty_area(b))
for close in (True, False):
    b = Bitmap(5, 5, 2)
    _gfxtest.dirty_area(b)
    bt.draw_polygon(b, array.array("b", [2]), array.array("b", [3]), 1, close)
    print("one point", close, set_pixels(b), _gfxtest.dirty_area(b))
b = Bitmap(5, 5, 2)
_gfxtest.dirty_area(b)
bt.draw_polygon(b, bytes([255, 3]), bytes([2, 2]), 1, False)
print("bytes 255 is -1", set_pixels(b), _gfxtest.dirty_area(b))
b = Bitmap(5, 5, 2)
_gfxtest.dirty_area(b)
bt.draw_polygon(b, b"", b"", 1)
print("no points", set_pixels(b), _gfxtest.dirty_area(b))
b = Bitmap(5, 5, 2)
bt.draw_polygon(b, array.array("q", [1, 3 + (1 << 40)]), array.array("q", [1, -65536 + 1]), 1, False)
print("q arrays", set_pixels(b))

print("--- circles")
for r in (0, 1, 2):
    b = Bitmap(7, 7, 2)
    bt.draw_circle(b, 3, 3, r, 1)
    print(r, sorted((x - 3, y - 3) for x, y in set_pixels(b)))
b = Bitmap(8, 8, 2)
_gfxtest.dirty_area(b)
bt.draw_circle(b, 8, 4, 3, 1)
print("at width", set_pixels(b), _gfxtest.dirty_area(b))

print("--- fills")
b = Bitmap(100, 50, 16)
_gfxtest.dirty_area(b)
bt.fill_region(b, 10, 5, None, None, 3)
print(b[9, 5], b[10, 5], b[99, 49], b[10, 4], _gfxtest.dirty_area(b))
bt.fill_region(b, 20, 0, 20, 50, 3)
print("empty", _gfxtest.dirty_area(b))
b = Bitmap(6, 5, 16)
for x, y in ((2, 0), (2, 1), (2, 2), (3, 2), (4, 2), (5, 2)):
    b[x, y] = 9
b[4, 4] = 9
b[5, 3] = 9
_gfxtest.dirty_area(b)
bt.boundary_fill(b, 0, 0, 1)
print(rows(b), _gfxtest.dirty_area(b))
bt.boundary_fill(b, 65536 + 5, 4, 2)
print("corner-touching not joined", b[5, 4], b[4, 3], _gfxtest.dirty_area(b))
bt.boundary_fill(b, 0, 0, 1)
print("already fill", _gfxtest.dirty_area(b))
bt.boundary_fill(b, 0, 0, 7, 7)
print("replaced equals fill", _gfxtest.dirty_area(b))
bt.boundary_fill(b, 3, 3, 4, 0)
print("start not replaced", b[3, 3], _gfxtest.dirty_area(b))
b = Bitmap(3, 3, 4)
b[1, 1] = 2
bt.boundary_fill(b, 1, 1, 3)
print("single pixel", rows(b))
b = Bitmap(2, 2, 4)
b[0, 0] = 3
b[1, 1] = 3
bt.replace_color(b, 3, 1)
print("replace", rows(b))

print("--- rotozoom")
src = Bitmap(4, 3, 256)
for i in range(12):
    src[i] = i + 1
d = Bitmap(8, 6, 256)
_gfxtest.dirty_area(d)
bt.rotozoom(d, src)
print(rows(d), _gfxtest.dirty_area(d))
d = Bitmap(8, 6, 256)
bt.rotozoom(d, src, scale=2.0, ox=0, oy=0, px=0, py=0)
print(rows(d))
d = Bitmap(8, 6, 256)
bt.rotozoom(d, src, skip_index=5)
print("skip", rows(d)[3])
d = Bitmap(40, 30, 256)
_gfxtest.dirty_area(d)
bt.rotozoom(d, Bitmap(10, 8, 256), ox=100)
print("right of clip", _gfxtest.dirty_area(d))
bt.rotozoom(d, Bitmap(10, 8, 256), ox=-100)
print("left of clip", _gfxtest.dirty_area(d))
bt.rotozoom(d, src, scale=0.0, ox=5, oy=6)
print("scale 0", _gfxtest.dirty_area(d))
bt.rotozoom(d, src, dest_clip0=(5, 5), dest_clip1=(5, 20))
print("empty clip", _gfxtest.dirty_area(d))
d = Bitmap(41, 31, 256)
_gfxtest.dirty_area(d)
bt.rotozoom(d, Bitmap(1, 1, 2), source_clip0=(0, 0))
print("odd sizes", _gfxtest.dirty_area(d))

# Clip points are put in order and clamped into the bitmap; a source scaled to
# cover everything marks and fills exactly the clip region.
one = Bitmap(1, 1, 256)
one[0] = 4
for clip0, clip1 in (((90, 40), (10, 5)), ((-20, 10), (500, 80)), ((-5, 0), (-10, 0)), ([3, 4], [7, 9])):
    d = Bitmap(100, 50, 256)
    _gfxtest.dirty_area(d)
    bt.rotozoom(d, one, ox=0, oy=0, scale=1000.0, dest_clip0=clip0, dest_clip1=clip1)
    print("clip", clip0, clip1, _gfxtest.dirty_area(d), sum(1 for i in range(5000) if d[i] == 4))
# Points are cut to int16 without a range check: 65535 is -1, 32768 is -32768.
for ox in (65535, -1, 32768, -32768):
    d = Bitmap(10, 10, 256)
    _gfxtest.dirty_area(d)
    bt.rotozoom(d, Bitmap(4, 4, 256), ox=ox, oy=0, px=0, py=0)
    print("ox", ox, _gfxtest.dirty_area(d))

# A bitmap drawn into itself, 3 x 5 holding 1 .. 15 row by row, at every depth
# that holds them: rows from the top, pixels from the left, each read and then
# written before the next. Moved up and right, each pixel reads one of the row
# below, still unchanged: the result is that of a copy. Moved down and right,
# each reads one that the scan has already written, so every diagonal takes
# its first value.
def numbered_3x5(count):
    b = _gfxtest.bitmap32(3, 5) if count is None else Bitmap(3, 5, count)
    for i in range(15):
        b[i] = i + 1
    return b

for count in (16, 256, 65536, None):
    for label, oy in (("up-right", -1), ("down-right", 1)):
        b = numbered_3x5(count)
        bt.rotozoom(b, b, ox=1, oy=oy, px=0, py=0)
        print("itself", count, label, rows(b))

print("--- alphablend")
def blend1(cs, bits, p1, p2, *args, **kw):
    d, a, b = Bitmap(1, 1, 1 << bits), Bitmap(1, 1, 1 << bits), Bitmap(1, 1, 1 << bits)
    d[0] = 0x1234 & ((1 << bits) - 1)
    a[0] = p1
    b[0] = p2
    bt.alphablend(d, a, b, cs, *args, **kw)
    return d[0]

print(blend1(CS.L8, 8, 0, 255), blend1(CS.L8, 8, 30, 90))
print(blend1(CS.L8, 8, 17, 200, 1.0, 1.0), blend1(CS.L8, 8, 17, 200, 0.5, 0.0))
print(blend1(CS.L8, 8, 200, 200, 1.0, 1.0, blendmode=bt.BlendMode.Screen),
      blend1(CS.L8, 8, 255, 255, 1.0, 1.0, blendmode=bt.BlendMode.Screen))
print("zero factors", blend1(CS.L8, 8, 100, 100, 0.0, 0.0), hex(blend1(CS.RGB565, 16, 100, 100, 0.0, 0.0)))
print(hex(blend1(CS.RGB565, 16, 0xFFFF, 0x1234, skip_source2_index=0x1234)))
print(hex(blend1(CS.RGB565_SWAPPED, 16, 0x1F00, 0x0000, skip_source1_index=0x001F)))
print(hex(blend1(CS.RGB565_SWAPPED, 16, 0xFFFF, 0x0000, skip_source2_index=0)))
print("both skipped", hex(blend1(CS.L8, 8, 5, 6, skip_source1_index=0x105, skip_source2_index=6)))
print("huge factors", blend1(CS.L8, 8, 200, 100, 1e9, -1e9), hex(blend1(CS.RGB565, 16, 0xFFFF, 0x1234, float("nan"), 1e30)))
d, a, b, m = Bitmap(3, 1, 256), Bitmap(3, 1, 256), Bitmap(3, 1, 256), Bitmap(3, 1, 256)
for i, (p1, p2, mv) in enumerate(((200, 50, 0), (200, 50, 255), (200, 50, 128))):
    a[i], b[i], m[i] = p1, p2, mv
bt.alphablend(d, a, b, CS.L8, mask=m)
print("mask", rows(d))
a[0] = 9
bt.alphablend(d, a, b, CS.L8, skip_source1_index=9)
print("row with a skip", rows(d))

# Blended into source 1 or source 2, as into that bitmap from copies of both:
# with a mask, with skip values (a pixel that both skip keeps the
# destination's value), and without a mask (the RGB565 field tables).
def copy_of(b, count):
    c = Bitmap(b.width, b.height, count)
    bt.blit(c, b, 0, 0)
    return c

for cs, count in ((CS.L8, 256), (CS.RGB565, 65536), (CS.BGR565_SWAPPED, 65536)):
    a, b, m = Bitmap(9, 4, count), Bitmap(9, 4, count), Bitmap(9, 4, 256)
    for i in range(36):
        a[i], b[i], m[i] = (i * 7919 + 13) % count, (i * 104729 + 7) % count, i * 37 % 256
    for kw in ({}, {"blendmode": bt.BlendMode.Screen}, {"mask": m},
               {"skip_source1_index": a[2], "skip_source2_index": b[2], "mask": m}):
        same = []
        for into in (0, 1):
            want = copy_of((a, b)[into], count)
            bt.alphablend(want, a, b, cs, 0.7, 0.45, **kw)
            got = [copy_of(a, count), copy_of(b, count)]
            bt.alphablend(got[into], got[0], got[1], cs, 0.7, 0.45, **kw)
            same.append(rows(got[into]) == rows(want))
        print("into a source", cs, sorted(kw), same)

print("--- dither")
def dither_rows(values, w, h, algorithm, bits=1):
    s = Bitmap(w, h, 256)
    for i, v in enumerate(values):
        s[i] = v
    d = Bitmap(w, h, 1 << bits)
    bt.dither(d, s, CS.L8, algorithm)
    return rows(d)

FS, AT = bt.DitherAlgorithm.FloydStenberg, bt.DitherAlgorithm.Atkinson
print(dither_rows([128], 1, 1, FS), dither_rows([127], 1, 1, FS))
print(dither_rows([100] * 8, 8, 1, FS), dither_rows([100] * 8, 8, 1, AT))
print(dither_rows([100] * 4, 1, 4, FS), dither_rows([100] * 4, 1, 4, AT))
print(dither_rows([128] * 16, 4, 4, FS))
print(dither_rows([100] * 8, 8, 1, FS, 16))
for cs, v in ((CS.RGB565, 0xFFFF), (CS.RGB565, 0xF800), (CS.BGR565, 0xF800), (CS.RGB565_SWAPPED, 0x00F8),
              (CS.RGB565, 0x07E0), (CS.BGR565_SWAPPED, 0x0000)):
    s = Bitmap(2, 1, 65536)
    s.fill(v)
    d = Bitmap(2, 1, 2)
    bt.dither(d, s, cs)
    print(cs, hex(v), rows(d))
# Bits past the width in the last written byte become 0; later bytes stay.
d = Bitmap(10, 1, 2)
memoryview(d)[1] = 0xFF
memoryview(d)[2] = 0xAA
white = Bitmap(10, 1, 256)
white.fill(255)
bt.dither(d, white, CS.L8)
print("tail bits", bytes(memoryview(d)))
# A 16-bit bitmap dithered in place, as from a copy.
for cs in (CS.RGB565, CS.BGR565_SWAPPED):
    for algorithm in (FS, AT):
        s = Bitmap(11, 6, 65536)
        for i in range(66):
            s[i] = (i * 40503 + 99) % 65536
        d = Bitmap(11, 6, 65536)
        bt.dither(d, s, cs, algorithm)
        bt.dither(s, s, cs, algorithm)
        print("in place", cs, algorithm, rows(s) == rows(d), sum(map(sum, rows(d))) // 0xFFFF)

print("--- arrayblit")
ab = Bitmap(4, 3, 256)
bt.arrayblit(ab, bytes(range(1, 13)))
print(rows(ab))
bt.arrayblit(ab, bytes([50, 60, 70]), 1, 1, 3, 2)
print(rows(ab)[1])
bt.arrayblit(ab, array.array("H", [0x1234]), 0, 0, 1, 1)
bt.arrayblit(ab, bytes([0, 5]), 0, 2, 2, 3, skip_index=0)
print(rows(ab)[0][0], rows(ab)[2])
bt.arrayblit(ab, array.array("b", [-1, -1]), 0, 0, 2, 1, skip_index=255)
bt.arrayblit(ab, array.array("i", [-1, 7]), 2, 0, 4, 1, skip_index=-1)
bt.arrayblit(ab, array.array("H", [0x1FF]), 0, 1, 1, 2, skip_index=0xFF)
print(rows(ab)[0], rows(ab)[1][0])
bt.arrayblit(ab, array.array("Q", [0x1_0000_00AB, 0x2_0000_0001]), 0, 0, 2, 1, skip_index=1)
print("8-byte", rows(ab)[0][:2])

print("--- readinto")
def read(w, h, bits, data, count=256, **kw):
    b = Bitmap(w, h, count)
    f = io.BytesIO(bytes(data))
    try:
        bt.readinto(b, f, bits, **kw)
    except Exception as e:
        print(type(e).__name__, e.args, "at", f.tell())
    return rows(b)

print(read(8, 1, 1, [0x01], 2), read(8, 1, 1, [0x01], 2, reverse_pixels_in_element=True))
print(read(4, 1, 2, [0b11100100], 4), read(4, 1, 2, [0b11100100], 4, reverse_pixels_in_element=True))
print(read(2, 1, 4, [0x21], 16), read(2, 1, 4, [0x21], 16, reverse_pixels_in_element=True))
print([hex(v) for v in read(1, 1, 24, [0x12, 0x34, 0x56], 65536)[0]], read(1, 1, 24, [0x12, 0x34, 0x56])[0])
print([hex(v) for v in read(1, 1, 16, [0x12, 0x34], 65536, element_size=2)[0]],
      [hex(v) for v in read(1, 1, 16, [0x12, 0x34], 65536, element_size=2, swap_bytes_in_element=True)[0]])
print(read(4, 1, 8, [1, 2, 3, 4], element_size=4, swap_bytes_in_element=True))
print(read(10, 2, 1, [0xFF, 0x03, 0x01, 0x00], 2), read(10, 1, 1, [0, 0, 0, 0xFF, 9], 2, element_size=4))
print(read(3, 1, 24, list(range(9)) + [99]))
print(read(2, 3, 8, [1, 2, 3, 4, 5, 6], reverse_rows=True))
print(read(2, 3, 8, [1, 2, 3, 4, 5]))
print(read(2, 3, 8, [1, 2, 3, 4, 5], reverse_rows=True))
f = io.BytesIO(b"abc")
bt.readinto(Bitmap(0, 3, 256), f, 8)
print("width 0 reads", f.tell())
x32 = _gfxtest.bitmap32(1, 1)
bt.readinto(x32, io.BytesIO(b"\x01\x02\x03\xfe"), 32, element_size=4)
print(hex(x32[0]))
