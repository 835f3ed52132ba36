# Argument checks of every bitmaptools function but blit: the parser's errors,
# then each function's checks in their fixed order (the first failing one
# wins), with the messages and exception types exact; the clip validators.
import array
import bitmaptools as bt
import displayio
from gfxcheck import attempt

Bitmap = displayio.Bitmap
CS = displayio.Colorspace
b4 = Bitmap(100, 50, 16)
b8 = Bitmap(10, 10, 256)
b16 = Bitmap(10, 10, 65536)
b1 = Bitmap(10, 10, 2)

print("--- module")
print([k for k in dir(bt) if not k.startswith("__")])

print("--- fill_region")
for label, args in (
    ("value 16", (b4, 0, 0, 10, 10, 16)),
    ("value -1", (b4, 0, 0, 10, 10, -1)),
    ("value before coords", (b4, 200, 0, None, None, 16)),
    ("x1 None", (b4, None, 0, 10, 10, 1)),
    ("x1 101", (b4, 101, 0, None, None, 1)),
    ("x2 below x1", (b4, 20, 0, 10, None, 1)),
    ("y2 51", (b4, 0, 0, None, 51, 1)),
    ("x1 200 and y1 -1", (b4, 200, -1, None, None, 1)),
    ("x1 1.5", (b4, 1.5, 0, None, None, 1)),
    ("value str", (b4, 0, 0, 1, 1, "a")),
    ("not bitmap", (5, 0, 0, 1, 1, 1)),
    ("missing value", (b4, 0, 0, 1, 1)),
    ("ok x1 True", (b4, True, 0, 100, 50, 1)),
):
    attempt(label, bt.fill_region, *args)

print("--- boundary_fill")
for label, args in (
    ("x 100", (b4, 100, 0, 1)),
    ("x -1", (b4, -1, 0, 1)),
    ("y 50", (b4, 0, 50, 1)),
    ("fill 16 first", (b4, 100, 0, 16, 99)),
    ("background bad", (b4, 100, 0, 1, 16)),
    ("background -1", (b4, 0, 0, 1, -1)),
    ("x None", (b4, None, 0, 1)),
    ("not bitmap", ([], 0, 0, 1)),
    ("ok sentinel", (b4, 3, 0, 1, 2147483647)),
):
    attempt(label, bt.boundary_fill, *args)

print("--- draw_line")
for label, args in (
    ("x1 None", (b4, None, 0, 1, 1, 1)),
    ("value 16", (b4, 0, 0, 1, 1, 16)),
    ("not bitmap", (None, 0, 0, 1, 1, 1)),
    ("ok outside", (b4, -10, -10, 200, 200, 1)),
):
    attempt(label, bt.draw_line, *args)

print("--- draw_polygon")
h3 = array.array("h", [0, 9, 9])
for label, args in (
    ("h with H", (b4, h3, array.array("H", [0, 0, 9]), 1)),
    ("h with i", (b4, h3, array.array("i", [0, 0, 9]), 1)),
    ("b with bytes", (b4, array.array("b", [0, 1]), b"\x00\x01", 1)),
    ("3 and 4", (b4, h3, array.array("h", [0, 0, 9, 9]), 1)),
    ("list xs", (b4, [0, 1], h3, 1)),
    ("list ys", (b4, h3, [0, 1], 1)),
    ("value 16", (b4, h3, h3, 16)),
    ("sizes before value", (b4, h3, b"\x00\x01\x02", 16)),
    ("q arrays", (b4, array.array("q", [1, 2]), array.array("d", [0.0, 1.0]), 1)),
    ("no points", (b4, b"", b"", 1)),
):
    attempt(label, bt.draw_polygon, *args)

print("--- draw_circle")
for label, args in (
    ("x -1", (b4, -1, 0, 1, 1)),
    ("x 101", (b4, 101, 0, 1, 1)),
    ("y 51", (b4, 0, 51, 1, 1)),
    ("radius -1", (b4, 0, 0, -1, 1)),
    ("value 2 on 1-bit", (b1, 0, 0, 1, 2)),
    ("value before x", (b1, -1, 0, 1, 2)),
    ("radius None", (b4, 0, 0, None, 1)),
    ("x past int16 wraps", (b4, 65536 + 3, 0, 1, 1)),
    ("missing", (b4, 0, 0, 1)),
):
    attempt(label, bt.draw_circle, *args)

print("--- replace_color")
b2 = Bitmap(3, 3, 4)
for label, args in (
    ("4 on 2-bit", (b2, 4, 1)),
    ("-1", (b2, -1, 0)),
    ("new 4", (b2, 0, 4)),
    ("255 on 8-bit", (b8, 255, 0)),
    ("str", (b2, "a", 0)),
    ("not bitmap", (1, 0, 0)),
):
    attempt(label, bt.replace_color, *args)

print("--- rotozoom")
d = Bitmap(40, 30, 256)
s = Bitmap(10, 8, 256)
for label, args, kw in (
    ("positional ox", (d, s, 5), {}),
    ("dest not bitmap", (1, s), {}),
    ("source not bitmap", (d, 1), {}),
    ("palette too large first", (Bitmap(4, 4, 16), s), {"dest_clip0": 5}),
    ("ox str", (d, s), {"ox": "a"}),
    ("clip int", (d, s), {"dest_clip0": 5}),
    ("clip interned str", (d, s), {"dest_clip0": "ab"}),
    ("clip heap str", (d, s), {"dest_clip0": "".join(["a", "b"]) * 20}),
    ("clip three", (d, s), {"source_clip1": (1, 2, 3)}),
    ("clip float item", (d, s), {"source_clip1": (1, 2.5)}),
    ("angle str", (d, s), {"angle": "a"}),
    ("scale str", (d, s), {"scale": "a"}),
    ("skip float", (d, s), {"skip_index": 1.5}),
    ("ok list clip", (d, s), {"dest_clip0": [1, 2], "dest_clip1": (500, 500), "scale": -2}),
):
    attempt(label, bt.rotozoom, *args, **kw)

print("--- alphablend")
a16 = Bitmap(4, 4, 65536)
a8 = Bitmap(4, 4, 256)
m8 = Bitmap(4, 4, 256)
for label, args, kw in (
    ("rgb888", (a16, a16, a16, CS.RGB888), {}),
    ("rgb555", (a16, a16, a16, CS.BGR555_SWAPPED), {}),
    ("rgb565 on 8-bit", (a8, a8, a8, CS.RGB565), {}),
    ("l8 on 16-bit", (a16, a16, a16, CS.L8), {}),
    ("size before colorspace", (a16, Bitmap(5, 4, 65536), a16, CS.RGB888), {}),
    ("depth differs", (a16, a16, a8, CS.RGB565), {}),
    ("factor before colorspace", (a16, a16, a16, 3, "x"), {}),
    ("factor_2 str", (a16, a16, a16, CS.RGB565, 0.5, "x"), {}),
    ("colorspace int", (a16, a16, a16, 3), {}),
    ("blendmode None", (a16, a16, a16, CS.RGB565), {"blendmode": None}),
    ("blendmode dither member", (a16, a16, a16, CS.RGB565), {"blendmode": bt.DitherAlgorithm.Atkinson}),
    ("source 2 not bitmap", (a16, a16, 1, CS.RGB565), {}),
    ("skip1 str", (a16, a16, a16, CS.RGB565), {"skip_source1_index": "a"}),
    ("mask 1-bit", (a8, a8, a8, CS.L8), {"mask": Bitmap(4, 4, 2)}),
    ("mask size", (a8, a8, a8, CS.L8), {"mask": Bitmap(4, 5, 256)}),
    ("mask not bitmap", (a8, a8, a8, CS.L8), {"mask": 1}),
    ("blendmode positional", (a8, a8, a8, CS.L8, 0.5, 0.5, bt.BlendMode.Screen), {}),
    ("ok mask", (a8, a8, a8, CS.L8), {"mask": m8}),
):
    attempt(label, bt.alphablend, *args, **kw)

print("--- arrayblit")
ab = Bitmap(4, 3, 256)
for label, args in (
    ("11 bytes", (ab, bytes(11))),
    ("13 bytes", (ab, bytes(13))),
    ("list", (ab, [1, 2])),
    ("skip str before length", (ab, bytes(2), 0, 0, None, None, "a")),
    ("x2 below x1", (ab, bytes(12), 3, 0, 2)),
    ("y1 4", (ab, bytes(12), 0, 4)),
    ("not bitmap", (None, bytes(12))),
    ("empty", (ab, b"", 1, 0, 1)),
):
    attempt(label, bt.arrayblit, *args)

print("--- readinto")
for label, args, kw in (
    ("element 3 and bpp 5", (ab, None, 5), {"element_size": 3}),
    ("bpp 12", (ab, None, 12), {}),
    ("bpp 0", (ab, None, 0), {}),
    ("24 with 2", (ab, None, 24), {"element_size": 2}),
    ("24 with 4", (ab, None, 24), {"element_size": 4}),
    ("bpp str", (ab, None, "a"), {}),
    ("element None", (ab, None, 8), {"element_size": None}),
    ("not bitmap", (1, None, 8), {}),
    ("file int", (ab, 1, 8), {}),
):
    attempt(label, bt.readinto, *args, **kw)

print("--- dither")
for label, args in (
    ("sizes", (Bitmap(10, 11, 2), Bitmap(10, 10, 65536), CS.RGB565)),
    ("dest 8-bit", (b8, b16, CS.RGB565)),
    ("rgb888", (b1, b16, CS.RGB888)),
    ("rgb888 after sizes", (Bitmap(10, 11, 2), b16, CS.RGB888)),
    ("rgb565 source 8-bit", (b1, b8, CS.RGB565)),
    ("l8 source 16-bit", (b1, b16, CS.L8)),
    ("algorithm int", (b1, b16, CS.RGB565, 1)),
    ("source None first", (None, None, CS.RGB565)),
    ("dest None", (None, b16, CS.RGB565)),
    ("colorspace str", (b1, b16, "RGB565")),
    ("algorithm before colorspace", (b1, b16, 5, 1)),
    ("ok", (b1, b8, CS.L8)),
):
    attempt(label, bt.dither, *args)
