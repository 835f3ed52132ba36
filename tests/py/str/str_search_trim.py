# find/rfind/index/rindex, startswith/endswith, strip family and center.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

finds = [("abc", ("",)), ("abc", ("", 5)), ("abc", ("", 2, 1)), ("aaa", ("aa",)), ("abc", ("c", -1)),
         ("abc", ("a", -10)), ("abc", ("c", 0, -1)), ("abc", ("b", None, None)), ("h\u00e9llo", ("l",)),
         ("h\u00e9llo", ("l", 3)), ("h\u00e9llo".encode(), (b"l",)), (b"abc", (98,)), (b"abc", (True,)),
         (b"abc", (b"c", -10))]
for s, a in finds:
    print(repr(s), a, s.find(*a), s.rfind(*a))
print("h\u00e9llo".rfind("l"), "abc".index("c"), "abca".rindex("a"))
for f in (lambda: "abc".index("", 2, 1), lambda: "abc".rindex("x"), lambda: b"abc".find(256),
          lambda: b"abc".find(-1), lambda: "abc".find(1), lambda: b"abc".find("a"), lambda: b"abc".find(b"a", "1"),
          lambda: "abc".find("a", 1.5), lambda: "abc".find()):
    err(f)

print("abc".startswith(""), "abc".startswith("", 5), "abc".startswith("", 2, 1), "abc".startswith("c", 5),
      "abc".endswith("abcd"))
print("abcdef".endswith("cd", 0, 4), "abcdef".endswith("ef", -2), "abcdef".endswith("de", -3, -1),
      "a\u00e9b".startswith("\u00e9", 1, 2), "a\u00e9b".endswith("b", -1))
print("abc".startswith(("x", "a")), "abc".startswith(()), "abc".startswith(("a", 5)), b"abc".startswith("a"),
      "abc".endswith(b"c"))
for f in (lambda: "abc".startswith(("x", 5)), lambda: "abc".startswith(["a"]),
          lambda: b"abc".startswith(bytearray(b"a")), lambda: "abc".startswith("a", "x", "y")):
    err(f)

print(repr("  a b  ".strip()), repr("  a b  ".lstrip()), repr("  a b  ".rstrip()), repr("\t\n\r\x0b\x0ca\x0c".strip()))
s = "abc"
print(s.strip() is s, s.strip("") is s, repr("   ".strip()), b"   ".strip(), repr("".strip()))
print("xxaxx".strip("x"), "xxaxx".lstrip("x"), "xxaxx".rstrip("x"), repr("\xa0a".strip()), repr("\x1ca".strip()))
print(b"xyax".strip(b"xy"), "\u00e9x".strip("\u00c3\u00a9"))
err(lambda: "a".strip(None))
err(lambda: "\u00e9a".strip("\u00e8"))
err(lambda: b"a".strip("a"))

for w in (7, 6, 4, 3, 0, -5):
    print(repr("abc".center(w)))
print(repr("ab".center(5)), repr("\u00e9".center(3)), b"ab".center(4), b"\xff".center(3), b"\x80\x80".center(4))
print(s.center(3) is s)
err(lambda: "a".center(5, "*"))
err(lambda: "a".center("5"))
