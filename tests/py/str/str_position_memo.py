# Code-point positions on long texts (len, indexing, slicing and the search
# methods), which are answered from a memo of recent texts: ASCII and mixed
# texts, several texts used in turn, and texts whose blocks are freed and
# reused by another text of the same length after a collection.
import gc

E2 = "\u00e9"        # two bytes
E3 = "\u20ac"        # three bytes
E4 = "\U0001f600"    # four bytes


def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        yield seed


def texts():
    return [
        ("ascii", "abcdefghij" * 40),
        ("first non-ascii", E2 + "x" * 400),
        ("late non-ascii", "y" * 300 + E3 + "z" * 20),
        ("last non-ascii", "q" * 350 + E4),
        ("scattered", ("ab" + E2 + "cd" + E3 + "ef" + E4) * 40),
        ("all two-byte", E2 * 200),
        ("ascii after multibyte", E3 * 90 + "w" * 300),
        ("short mixed", "h" + E2 + "llo"),
    ]


def probes(n):
    # Indices near both ends, the middle and the edges of each text.
    return [0, 1, 2, n // 3, n // 2, n - 2, n - 1, n, n + 5, -1, -2, -n // 2, -n, -n - 1, 299, 300, 301]


def index_all(s):
    res = []
    for i in probes(len(s)):
        try:
            res.append(s[i])
        except IndexError:
            res.append("!")
    return "".join(res)


def slices(s):
    n = len(s)
    bounds = [None, 0, 3, n // 2, n - 3, n, n + 9, -1, -4, -n, -n - 9, 300]
    h = []
    for a in bounds:
        for b in bounds:
            t = s[a:b]
            h.append("%d:%s" % (len(t), t[:2] + t[-2:]))
    return " ".join(h)


def searches(s):
    n = len(s)
    res = []
    for needle in ["x", "cd", E2, E3 + "ef", E4, "z", "w" * 3, "", "nope"]:
        res.append(s.find(needle))
        res.append(s.rfind(needle))
        res.append(s.count(needle))
        res.append(s.find(needle, n // 2))
        res.append(s.rfind(needle, 0, n // 2))
        res.append(s.find(needle, -5))
        res.append(s.count(needle, 1, -1))
        res.append(needle in s)
        try:
            res.append(s.index(needle, 1, n - 1))
        except ValueError:
            res.append("V")
        try:
            res.append(s.rindex(needle, -n // 3))
        except ValueError:
            res.append("V")
        res.append(s.startswith(s[n // 2:n // 2 + 3], n // 2))
        res.append(s.endswith(s[n - 4:n - 1], 0, -1))
    return res


def report(name, s):
    print(name, len(s), index_all(s))
    print(" ", slices(s))
    print(" ", searches(s))


for name, s in texts():
    report(name, s)

# Walking a text one code point at a time, forwards, backwards and in a
# scattered order, rebuilds it exactly.
for name, s in texts():
    n = len(s)
    fwd = "".join([s[i] for i in range(n)])
    back = "".join([s[-1 - i] for i in range(n)])
    order = []
    g = lcg(n)
    for k in range(200):
        order.append(next(g) % n)
    scattered = "".join([s[i] for i in order])
    chars = list(s)
    print(name, fwd == s, back == "".join(reversed(chars)), scattered == "".join([chars[i] for i in order]))

# Several long texts used in turn, more of them than the memo holds, with a
# position in each that moves on every round.
pool = [("%d" % k) * 3 + E2 * (k % 3) + "m" * (280 + k) + E3 * k for k in range(12)]
sums = [0] * len(pool)
for rnd in range(60):
    for k in range(len(pool)):
        s = pool[(k * 5 + rnd) % len(pool)]
        i = (rnd * 7 + k) % len(s)
        sums[k] = (sums[k] * 31 + ord(s[i]) + s.find("m", i) + len(s) + s.rfind(E3, 0, i + 1)) & 0xFFFFFF
print(sums)

# Texts of one byte length but different content, each built after the one
# before was dropped and collected, so a block is likely reused.
shapes = [
    lambda k: "a" * 300,
    lambda k: E2 * 150,
    lambda k: "b" * 100 + E4 * 50,
    lambda k: E3 * 50 + "c" * 150,
    lambda k: "d" * 299 + chr(0x41 + k % 26),
]
acc = []
for k in range(40):
    s = shapes[k % len(shapes)](k)
    acc.append("%d %s %s %s %d %d %d" % (len(s), s[k % 7], s[-1 - k % 5], s[140:142], s.find(s[-1]),
                                         s.rfind(s[0]), s.count(s[120])))
    s = None
    gc.collect()
for line in acc:
    print(line)

# A str made from bytes shares their buffer.
b = (E2 * 100 + "k" * 200).encode()
t = str(b, "utf-8")
print(len(t), t[99], t[100], t[-1], t.find("k"), t.rfind(E2), t[98:102])
b = bytes(300)
t = None
gc.collect()
t2 = str(("k" * 200 + E2 * 50).encode(), "utf-8")
print(len(t2), t2[199], t2[200], t2[-1], t2.find(E2), t2[198:202])
