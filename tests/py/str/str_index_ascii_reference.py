# Indexing and slicing of short texts where the bytes up to an index are
# ASCII (found by one check of those bytes) next to texts with a two-, three-
# or four-byte character just before, at or after the index, around the
# 8- and 16-byte steps of that check; negative indices from the end likewise.
# One-character class tests on ASCII and on characters outside every class
# (symbols, which no class holds here or in CPython).
# The expected output is CPython's.
def digest(vals):
    h = 0
    for v in vals:
        for ch in str(v):
            h = (h * 1000003 + ord(ch)) & 0xFFFFFFFF
    return h


def probe(s):
    n = len(s)
    out = []
    for i in range(-n - 2, n + 2):
        try:
            out.append(s[i])
        except IndexError:
            out.append("IE")
        out.append(s[i:])
        out.append(s[:i])
        out.append(s[i:i + 3])
        out.append(s[i - 2:i])
    return out


texts = ["", "a", "ab", "x" * 7, "x" * 8, "x" * 15, "x" * 16, "x" * 17, "x" * 31, "x" * 32, "x" * 33,
         "a" * 254, "a" * 255, "a" * 256]
for wide in ("\u00e9", "\u20ac", "\U0001d11e"):
    for at in (0, 1, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33):
        for tail in (0, 1, 9, 20):
            texts.append("a" * at + wide + "b" * tail)
    texts.append(wide * 20)
    texts.append(("ab" + wide) * 40)
    texts.append("c" * 250 + wide)
for s in texts:
    r = probe(s)
    print(len(s), digest(r), r[:8] if len(s) < 3 else r[5 * len(s) + 8:5 * len(s) + 18])

for s, i in (("", 0), ("", -1), ("abc", 3), ("abc", -4), ("ab\u00e9", 3), ("\u00e9ab", -4)):
    try:
        s[i]
    except IndexError as e:
        print("IndexError", repr(s), i, e)

cases = []
for c in "aZm09 _\t\n.-\u20ac\U0001d11e" + "".join(chr(k) for k in range(32, 127)):
    cases.append((c, c.isdigit(), c.isalpha(), c.isspace(), c.isupper(), c.islower()))
print(digest(cases), cases[:5])
for s in ["abc", "ABC", "aB", "123", "12a", "A1", "a1", " \t", "", "a\u20ac", "A1\u20ac", "\u20ac", "1\u20ac"]:
    print(repr(s), s.isdigit(), s.isalpha(), s.isspace(), s.isupper(), s.islower())

# Long texts stepped through index by index, as a parser steps through its
# input, past a non-ASCII character and back, two texts in turn.
for wide in ("\u00e9", "\u20ac", "\U0001d11e"):
    p = "a" * 300 + wide + "b" * 40 + wide + "c" * 300
    q = "q" * 280 + wide * 3 + "r" * 5
    seen = []
    for i in range(len(p)):
        seen.append(p[i])
        if i < len(q):
            seen.append(q[i])
            seen.append(q[-1 - i])
        seen.append(p[i:i + 2])
    for i in range(len(p) - 1, -1, -7):
        seen.append(p[i])
    print(len(p), len(q), digest(seen), seen[600:606], seen[-3:])
