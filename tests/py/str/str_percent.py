# The % operator of str and bytes.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

cases = [("100%%", ()), ("%5d|%-5d|%05d", (42, 42, -42)), ("%+d % d", (5, 5)), ("%.3d", 5), ("%d", 3.9),
         ("%d %i %u", (True, -7, 8)), ("%x %X %#x %#o %o", (255, 255, 255, 8, 8)), ("%x", -255), ("%c", 65),
         ("%c|%3c", ("z", 97)), ("%.2s|%5s|%-3s|", ("abc", "ab", "a")), ("%05s", "ab"), ("%s", b"ab"),
         ("%*d", (5, 3)), ("%*d|", (-5, 3)), ("%s", [1, 2]), ("%r", "a"), ("%(a)s", {"a": 1, "b": 2}),
         ("%s %(a)s", {"a": 1}), ("%.1f|%e|%g|%G|%8.3F", (1.75, 1.5, 2.0, 1e20, -2.5)), ("%f", 3),
         ("%s and %s", ("\u00e9", 1)), ("%.1s", "\u00e9"), ("%.2s", "a\u00e9"), ("%5s|", "\u00e9"), ("%#x|%#X", (0, 10))]
for p, a in cases:
    print(repr(p), repr(p % a))
print(b"%(a)s" % {"a": b"x"}, b"%d" % 5, b"%s" % b"ab", b"%r" % b"ab", b"%s" % "ab", b"%c" % 233, b"%s" % 5)
s = "%d"
s %= 4
print(s)
for p, a in [("%", ()), ("%5", 3), ("%5%", ()), ("%5%", (1,)), ("%s %s", ("a",)), ("%s", ("a", "b")),
             ("%(a)s", ("x",)), ("%(a", {}), ("%(a)s %s", {"a": 1}), ("%(b)s", {"a": 1}), ("%c", "\u00e9"),
             ("%c", "ab"), ("%c", 1.5), ("%c", 0x110000), ("%x", 2.5), ("%f", "a"), ("%d", "a"), ("%*d", ()),
             ("%y", 1), ("ab %y", 1), ("%99999999999d", 1), ("%d", float("nan")), ("%d", float("inf"))]:
    err(lambda: p % a)
import collections
err(lambda: "%(a)s" % collections.OrderedDict(a=1))
