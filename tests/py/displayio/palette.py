# displayio.Colorspace, Palette and ColorConverter from Python: members and
# printing, constructors, item access with every colour value form, index
# rules, transparency, dither, convert() and subclasses.
import displayio
from array import array
from gfxcheck import attempt, getitem, setitem, delitem

Palette = displayio.Palette
ColorConverter = displayio.ColorConverter
CS = displayio.Colorspace


# Colorspace: type name ColorSpace, members in the class's own order.
print(CS, CS.RGB565, repr(CS.BGR555_SWAPPED), str(CS.L8))
print([k for k in dir(CS) if not k.startswith("_")])
print(CS.RGB565 == CS.RGB565, CS.RGB565 is CS.RGB565, CS.RGB565 == CS.RGB555)
attempt("colorspace call", CS)

# Palette constructor.
for label, args, kw in (
    ("count 0", (0,), {}),
    ("count 32768", (32768,), {}),
    ("count 1", (1,), {}),
    ("count kw", (), {"color_count": 2}),
    ("no count", (), {}),
    ("dither positional", (2, True), {}),
    ("count str", ("3",), {}),
    ("dither kw", (2,), {"dither": 1}),
    ("bad kw", (2,), {"x": 1}),
):
    attempt(label, lambda *a, **k: len(Palette(*a, **k)), *args, **kw)

p = Palette(4)
print(p, len(p), bool(p), list(p), p.dither, Palette(2, dither=[1]).dither)
for label, value in (
    ("int", 0xFF0000),
    ("tuple", (255, 0, 0)),
    ("list", [255, 0, 0]),
    ("bytes", b"\xff\x00\x00"),
    ("bytearray4", bytearray(b"\xff\x00\x00\x00")),
    ("array b", array("b", [-1, 0, 0])),
    ("array B", array("B", [0x12, 0x34, 0x56, 0x78])),
    ("str", "abc"),
    ("true", True),
    ("zero", 0),
    ("max", 0xFFFFFF),
):
    p[1] = 0x000001
    attempt(label, setitem, p, 1, value)
    print("  reads", hex(p[1]))
for label, f, args in (
    ("2-tuple", setitem, (p, 0, (255, 0))),
    ("256", setitem, (p, 0, (256, 0, 0))),
    ("tuple str", setitem, (p, 0, (1, "a", 0))),
    ("array H", setitem, (p, 0, array("H", [1, 2, 3]))),
    ("5 bytes", setitem, (p, 0, b"12345")),
    ("-1", setitem, (p, 0, -1)),
    ("too big", setitem, (p, 0, 0x1000000)),
    ("float", setitem, (p, 0, 1.5)),
    ("none", setitem, (p, 0, None)),
    ("index 4", getitem, (p, 4)),
    ("index -5", getitem, (p, -5)),
    ("store index 4 first", setitem, (p, 4, 1.5)),
    ("index str", getitem, (p, "a")),
    ("index float", getitem, (p, 1.0)),
    ("slice load", getitem, (p, slice(0, 2))),
    ("slice store", setitem, (p, slice(0, 2), 1)),
    ("delete", delitem, (p, 0)),
):
    attempt(label, f, *args)
p[3] = 0x123456
print(hex(p[-1]), [hex(c) for c in p], p[0])

# Transparency: palette_index must be an int in 0..count-1.
p3 = Palette(3)
p3.make_transparent(2)
print(p3.is_transparent(2), p3.is_transparent(0))
p3.make_opaque(2)
print(p3.is_transparent(2))
for label, f, args in (
    ("transparent -1", p3.make_transparent, (-1,)),
    ("transparent 3", p3.make_transparent, (3,)),
    ("opaque str", p3.make_opaque, ("1",)),
    ("is float", p3.is_transparent, (1.0,)),
    ("is bool", p3.is_transparent, (True,)),
):
    attempt(label, f, *args)
p3.dither = "yes"
print(p3.dither)
p3.dither = 0
print(p3.dither)
attempt("del dither", delattr, p3, "dither")

# ColorConverter.
cc = ColorConverter()
print(cc, cc.dither, hex(cc.convert(0xFF0000)), hex(cc.convert(0x00FF00)), hex(cc.convert(0xFFFFFF)))
for label, args, kw in (
    ("int colorspace", (), {"input_colorspace": 1}),
    ("positional", (CS.RGB565,), {}),
    ("bad kw", (), {"x": 1}),
):
    attempt(label, ColorConverter, *args, **kw)
for cs, value in ((CS.RGB565, 0xF800), (CS.RGB565_SWAPPED, 0x00F8), (CS.RGB555, 0x7FFF), (CS.BGR555, 0x7C00),
                  (CS.L8, 0x80), (CS.BGR565, 0x001F), (CS.RGB888, 0x123456)):
    print(cs, hex(ColorConverter(input_colorspace=cs).convert(value)))
d = ColorConverter(dither=True)
print(d.dither, hex(d.convert(0x102030)), hex(cc.convert(0x102030)), hex(d.convert(0x15202E)), hex(cc.convert(0x15202E)))
cc.make_transparent(0xFF)
print(cc.convert(0xFF), hex(cc.convert(0xFE)))
attempt("second transparent", cc.make_transparent, 0x12)
attempt("same again", cc.make_transparent, 0xFF)
cc.make_opaque(0)
print(hex(cc.convert(0xFF)))
cc.make_transparent(0x12)
attempt("convert str", cc.convert, "1")
attempt("convert float", cc.convert, 1.0)
attempt("opaque str", cc.make_opaque, "x")
attempt("transparent str", cc.make_transparent, "x")
cc.dither = 5
print(cc.dither)
attempt("set convert", setattr, cc, "convert", 1)


# Subclasses reach their native part.
class MyPalette(Palette):
    def __init__(self, n, early=False):
        if early:
            attempt("early palette", len, self)
        super().__init__(n)


class MyConverter(ColorConverter):
    pass


mp = MyPalette(3, True)
mp[1] = 0xABCDEF
mp.make_transparent(2)
print(len(mp), hex(mp[1]), mp.is_transparent(2), list(mp), mp.dither)
mc = MyConverter(input_colorspace=CS.L8)
mc.dither = True
print(hex(mc.convert(0x10)), mc.dither)
