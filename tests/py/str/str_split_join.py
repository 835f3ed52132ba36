# join, split, rsplit and splitlines on str and bytes.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

print(",".join(["a", "b", "c"]), repr(",".join([])), b",".join([]), ",".join(["a"]))
print("-".join("abc"), "-".join(("x", "y")), "-".join(c for c in "pq"), b"-".join([b"a", bytearray(b"b")]))
for f in (lambda: ",".join(["a", b"b"]), lambda: ",".join(["a", 1]), lambda: b",".join([b"a", "b"]),
          lambda: ",".join(5), lambda: ",".join(["a"], 1), lambda: ",".join()):
    err(f)

cases = [
    ("  a  b  c  ", ()), ("", ()), (" \t\n ", ()), ("  a  b  c  ", (None, 1)), ("  a b  ", (None, 0)),
    ("a b", (None, -5)), ("a\x1cb", ()), ("a\u3000b", ()), ("a,b,,c,", (",",)), ("", (",",)),
    ("a,b", (",", 0)), ("a,b,c", (",", 1)), ("aaa", ("aa",)), (b"a b  c", ()), (b"a,b", (b",",)),
]
for s, a in cases:
    print(repr(s), a, s.split(*a))
for f in (lambda: "a".split(""), lambda: "a b".split(b" "), lambda: b"a b".split(" "),
          lambda: b"a,b".split(bytearray(b",")), lambda: "a".split(",", "1"), lambda: "a".split(sep=","),
          lambda: "a".split(",", 1, 2)):
    err(f)

rcases = [("a,b,c", (",", 1)), ("a,b,c", (",", 5)), ("", (",", 2)), ("a,b", (",", 0)), (",a,", (",", 9)),
          ("aaa", ("aa", 1)), ("aaa", ("aa", 5)), ("aaa", ("aa",)), ("aaa", ("aa", -1)), ("a b", ()),
          ("a b", (None,)), ("a b", (None, -1)), ("a-b", (b"-", 1)), (b"a-b", ("-", 1)), (b"a-b-c", (b"-", 1))]
for s, a in rcases:
    print(repr(s), a, s.rsplit(*a))
for f in (lambda: "a b".rsplit(None, 0), lambda: "a b".rsplit(None, 1), lambda: "a".rsplit("", 1),
          lambda: "a-b".rsplit(b"-"), lambda: "a".rsplit(1, 1)):
    err(f)

for s, a in [("a\nb\r\nc\rd", ()), ("a\nb\r\nc\rd", (True,)), ("a\n", ()), ("\n\n", ()), ("", ()),
             ("a\r", (True,)), ("a\n\rb", ()), ("a\x0bb\x0cc", ()), ("x\n", (1,)), (b"a\nb", ())]:
    print(repr(s), a, s.splitlines(*a))
print("x\ny\n".splitlines(keepends=True))
err(lambda: "x".splitlines(True, 1))
err(lambda: "x".splitlines(keep=True))
