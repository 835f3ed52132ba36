# Characters one at a time: reversed() of strs with one- to four-byte
# characters at either end and in the middle, chr/ord across every UTF-8
# length boundary, and join of iterators around the number of items kept
# before a list is made (fresh texts made by the iterator, collections in
# between, a wrong item in the middle). The expected output is CPython's.
import gc

wides = ["\u00e9", "\u07ff", "\u0800", "\u20ac", "\uffff", "\U00010000", "\U0001d11e", "\U0010ffff"]
texts = ["", "a", "ab", "abc" * 90]
for w in wides:
    texts += [w, w + "x", "x" + w, "ab" + w + "cd", w * 3, "q" * 300 + w, w + "r" * 300]
for s in texts:
    r = list(reversed(s))
    assert len(r) == len(s)
    it = reversed(s)
    first = ord(next(it)) if s else None
    codes = [ord(c) for c in r]
    print(len(s), "".join(r) == "".join(s[i] for i in range(len(s) - 1, -1, -1)), codes[:3], codes[-2:], first,
          [ord(c) for c in list(it)[:2]], list(it))
print(type(reversed("ab")).__name__, list(reversed(["x", "y"])), list(reversed(("p", "q"))), list(reversed(b"az")))


class Upper(str):
    def __getitem__(self, i):
        return "[%d]" % i


class Back:
    def __reversed__(self):
        return iter(["from", "__reversed__"])

    def __len__(self):
        return 2


print(list(reversed(Upper("abc"))), list(reversed(Back())))

codes = [0, 1, 9, 65, 126, 127, 128, 255, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1D11E, 0x10FFFF]
for c in codes:
    ch = chr(c)
    print(c, len(ch), ord(ch), ch.encode("utf-8"), chr(c) == ch, ord(ch[0]), ord(("x" + ch)[1:]))
for bad in (-1, 0x110000):
    try:
        chr(bad)
        print("no error", bad)
    except ValueError:
        print("ValueError", bad)
for arg in ("", "ab", "\u00e9\u00e9", b"", b"ab"):
    try:
        ord(arg)
        print("no error", repr(arg))
    except TypeError:
        print("TypeError", repr(arg))
print(ord(b"\xff"), ord(b"A"), ord("\u00e9"), ord("z"), ord(str(7)))
print("".join(chr((ord(c) - 97 + 13) % 26 + 97) if "a" <= c <= "z" else c for c in "hello, world \u00e9"))


def fresh(n, log):
    # New texts each time (not interned constants), with collections between them.
    for i in range(n):
        if i % 7 == 3:
            gc.collect()
        s = "%d:%s" % (i, "w" * (i % 5))
        log.append(i)
        yield s


for n in (0, 1, 2, 31, 32, 33, 34, 64, 65, 200):
    log = []
    out = "-".join(fresh(n, log))
    print(n, len(out), len(log), out[:24], out[-12:], hash(out) == hash("-".join(["%d:%s" % (i, "w" * (i % 5)) for i in range(n)])))
    print(n, repr(b",".join(x.encode() for x in fresh(n, []))[-10:]), repr(bytearray(b"+").join(iter([b"a"] * (n % 40)))[-6:]))
for n, bad_at in ((5, 2), (32, 31), (40, 35), (40, 0)):
    log = []
    items = ["s%d" % i if i != bad_at else i for i in range(n)]

    def source(log=log, items=items):
        for x in items:
            log.append(x)
            yield x

    try:
        "|".join(source())
        print("no error")
    except TypeError:
        print("TypeError after", len(log), "items of", n)
print(repr("".join(reversed("".join(map(chr, range(0x3b1, 0x3c9)))))), "".join(reversed("\u00e9t\u00e9")))
