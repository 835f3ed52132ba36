# str.format and bytes.format: replacement fields, numbering, conversions and
# format specifications; f-strings go through the same engine.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

def show(pattern, *args, **kw):
    print(repr(pattern), "->", repr(pattern.format(*args, **kw)))

show("")
show("{{}}")
show("}}")
show("{{{0}}}", 1)
show("{} {}", 1, 2)
show("{1}{0}{1}", "a", "b")
show("{00}", 7)
show("{x}-{}", 1, x=2)
show("{:}", 5)
show("{0:}", 5)
show("{}", None)
show("{!r}", "a")
show("{}", b"ab")
show("{:{}}", "ab", 5)
show("{0:{1}}", "ab", 4)
show(b"{}", 1)
show("\u00e9{}\u00e9", "\u00e8")
for p, a, kw in [("a}b", (), {}), ("}", (), {}), ("{", (), {}), ("{0", (), {}), ("{:", (), {}), ("{:{}", (1,), {}),
                 ("{!}", (1,), {}), ("{!x}", (1,), {}), ("{0!", (1,), {}), ("{0!rx}", (1,), {}), ("{!r!s}", (1,), {}),
                 ("{}", (), {}), ("{1}", (1,), {}), ("{} {0}", (1,), {}), ("{0} {}", (1, 2), {}), ("{x}", (), {}),
                 ("{a.b}", (), {}), ("{a.b}", (), {"a": 1}), ("{0.real}", (1,), {}), ("{0[0]}", ([1],), {}),
                 ("{0x}", (1,), {}), ("{.x}", (), {}), ("{:{1}}", (1, 2), {}), ("{99999999999}", (1,), {}),
                 ("{:99999999999}", (1,), {}), ("{:.99999999999}", (1,), {})]:
    err(lambda: p.format(*a, **kw))

specs = [(5, "5"), ("ab", "5"), ("ab", ">5"), ("ab", "*^7"), (42, "^6"), (-42, "05d"), ("ab", "05"), (3, "<05"),
         (1, "x<5"), (5, "+d"), (5, " d"), (5, "-d"), (-5, "+d"), (-3, "=5"), (255, "x"), (255, "X"), (255, "#x"),
         (255, "#X"), (255, "#06x"), (8, "o"), (8, "#o"), (5, "#b"), (-5, "b"), (1234, ","), (1234, "_"),
         (65536, "_x"), (5, ".2d"), (5, ".2"), (True, "d"), (True, "5"), (True, "f"), (0.5, "%"), (1, ".1%"),
         (1.0, "5"), (1.0, "5g"), ("ab", "+"), ("abcdef", ".2"), ("abc", ".0"), ("abc", "."), ("\u00e9", "5"),
         (b"ab", "5"), ("a\u00e9", ".2"), ("\u00e9", ".1"), (65, "c"), (233, "c"), (97, "^5c"), (1.5, "e"), (2.5, "10.3f"), (-2.5, "+08.2f"),
         (12345678, "n"), (1.25, "G"), (3, "e")]
for v, s in specs:
    print(repr(v), repr(s), repr(("{:" + s + "}").format(v)))
for v, s in [(1, "<<5"), (1, ",_"), (1.5, "d"), (1, "s"), ("1", "d"), ("a", "c"), ("a", "+s"), (65, "+c"),
             ("a", "=5"), (None, "5"), ([1], "5"), (0x110000, "c"), (-1, "c"), (True, "s")]:
    err(lambda: ("{:" + s + "}").format(v))
print("{!s:5}|".format(True), "{}".format(True))
class I(int):
    pass
class S(str):
    pass
err(lambda: "{:d}".format(I(3)))
err(lambda: "{:5}".format(I(3)))
err(lambda: "{:5}".format(S("x")))
x, name = 7, "ab"
print(f"{x}-{x:>4}-{name!r}-{x * 2:03d}-{{}}")
print("{}-{}".format(1, 2), bin(5))
