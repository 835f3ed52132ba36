# replace, count, partition and rpartition on str and bytes.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

for s, a in [("aaa", ("aa", "b")), ("abc", ("", "-")), ("abc", ("", "-", 1)), ("abc", ("", "-", 2)),
             ("a\u00e9b", ("", "-")), ("", ("", "x")), ("abab", ("ab", "x", -1)), ("abab", ("ab", "x", 1)),
             (b"abab", (bytearray(b"a"), bytearray(b"c"))), ("h\u00e9\u00e9", ("\u00e9", "e"))]:
    print(repr(s), a, repr(s.replace(*a)))
s = "abc"
print(s.replace("x", "y") is s, s.replace("abcd", "y") is s, s.replace("a", "b", 0) is s, s.replace(1, 2, 0) is s)
for f in (lambda: s.replace(1, "a"), lambda: s.replace("a", 1), lambda: s.replace("a"), lambda: s.replace("a", "b", "c"),
          lambda: b"a".replace("a", b"b")):
    err(f)

for s, a in [("aaaa", ("aa",)), ("abc", ("",)), ("a\u00e9", ("",)), (b"\xc3\xa9", (b"",)), ("abc", ("", 2, 1)),
             ("abc", ("a", 2, 1)), ("\u00e9bb", ("b", 2)), ("abc", ("c", -1)), ("abc", ("b", None, None)),
             (b"abcb", (b"b", 2))]:
    print(repr(s), a, s.count(*a))
err(lambda: "abc".count(1))
err(lambda: "abc".count("a", "1"))

print("a-b-c".partition("-"), "a-b-c".rpartition("-"), "abc".partition("-"), "abc".rpartition("-"))
print("".partition("-"), b"a-b".partition(bytearray(b"-")), "a\u00e9b".partition("\u00e9"))
s = "abc"
print(s.partition("x")[0] is s, s.rpartition("x")[2] is s)
for f in (lambda: "a".partition(""), lambda: "a".partition(b""), lambda: "a".partition(), lambda: b"a".partition("a")):
    err(f)
