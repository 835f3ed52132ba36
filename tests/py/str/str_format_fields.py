# Fields printed straight into the result: str.format and f-strings without a
# specification, and %s / %r, for str values, a str subclass with its own
# __str__, other objects, and text around the fields copied in runs.
class S(str):
    def __str__(self):
        return "sub!"


class R:
    def __repr__(self):
        return "R\u00e9pr"

    def __str__(self):
        return "Str\u20ac"


values = ["abc", "h\u00e9llo", S("x"), R(), 12, -7, 3.5, None, [1, "a"], b"by", (1,), True, ""]
for v in values:
    print("{}|{!r}|{!s}|".format(v, v, v), "{0}|{0!r}<-".format(v))
    print(f"[{v}] [{v!r}] x", "{{}}{}{{".format(v), "%s|%r|%.0s|" % (v, v, v))
for v in ["abc", 12, ""]:
    print("{:>8}|{:<6}|{!r:>9}|".format(v, v, v), "%-8s|%8s|%.2s|%5r|" % (v, v, v, v))
print("%d%%%s" % (5, "x"), "%(a)s-%(b)r" % {"a": "h\u00e9", "b": "z"}, "plain text only" % ())
print("a{}b{}c{}".format("x" * 300, "\u20ac", 7)[295:], "%s=%s;" % ("k" * 20, "v" * 40))
print(b"%s|%r" % (b"raw", b"raw"), "%s" % b"raw", "" % (), "{}".format(""), len(f"{'x' * 500}"))
