# Code-point indexing, slicing, repr escapes, iteration and the operators of
# str and bytes.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

h = "h\u00e9llo"
print(len(h), h[1], h[-1], h[-5], h[1:3], h[-3:], repr(h[10:]), repr(h[3:1]), h[-10:2])
for f in (lambda: h[5], lambda: h[-6], lambda: ""[0], lambda: h[1.0], lambda: h[None],
          lambda: h[::2], lambda: h[::-1], lambda: h["a":], lambda: h["a"::2]):
    err(f)
print("abc"[True], "abc"[1:None], "abc"[None:2])
err(lambda: "abc"[2 ** 40])

# A long ASCII text indexes by byte; one with a late non-ASCII character by walking.
long_ascii = "ab" * 300
print(long_ascii[0], long_ascii[599], long_ascii[-1], long_ascii[-600], long_ascii[301:304])
err(lambda: long_ascii[600])
err(lambda: long_ascii[-601])
mixed = "a" * 300 + "\u20ac" + "b" * 10
print(len(mixed), mixed[300], mixed[301], mixed[-1], mixed[-11], mixed[299:302])
print([c for c in "a\u00e9\u20ac\U0001f600"])

# repr escapes
for s in ["", "'", '"', "'\"", "\t\n\r\\", "\x00\x0b\x0c\x1f\x7f\x80\x9f\xa0\xad",
          "\xa1\xac\xae\xe9", "\u2000\u200f\u2010\u202f\u2028\u2029", "\uffff\ufffe", "\U0001ffff\U0001f600\U0010ffff"]:
    print(repr(s))
print(repr(b"'"), repr(b"'\""), repr(b"\x00\x7f\x80\xff"), repr(b"\t\n\r\\"))
print(str(b"ab"), [b"a", "b"])

# operators
print("ab" + "cd", "ab" * 3, 3 * "ab", repr("ab" * 0), repr("ab" * -2), b"ab" * -1, "ab" * True, len("\u00e9" * 2))
print("abc" < "abd", "ab" < "abc", b"\x7f" < b"\x80", "z" < "\u00e9", b"a" < "b", b"x" == "x", b"x" != b"y")
err(lambda: "a" < b"b")
err(lambda: "ab" + b"cd")
print(b"ab" + "cd", b"ab" + memoryview(b"cd"))
print("b" in "abc", "" in "abc", b"" in b"", b"b" in b"abc", "b" in b"abc", 98 in b"abc", 300 in b"abc", None in b"abc")
err(lambda: 1 in "abc")
s = "x"
print(s + "" is s, "" + s is s)
s *= 2
print(s)

# bytes subscripts
b = b"abc"
print(b[0], b[-1], b[1:], repr(b[5:9]), repr(b[2:1]))
for f in (lambda: b[3], lambda: b["0"], lambda: b[::2], lambda: b[::-1]):
    err(f)
def store():
    b[0] = 1
def delete():
    del b[0]
err(store)
err(delete)
def sstore():
    h[0] = "x"
err(sstore)

# Long texts made and dropped in turn (their blocks reused after a collection)
# index by their own content, never by an earlier text's.
import gc
wrong = 0
t = None
for k in range(40):
    t = None
    gc.collect()
    t = "x" * 299 + "\u00e9" + "z" if k % 2 else "y" * 302
    want = ("x", "\u00e9", "z") if k % 2 else ("y", "y", "y")
    if (t[0], t[299], t[300]) != want:
        wrong += 1
print("wrong", wrong)
