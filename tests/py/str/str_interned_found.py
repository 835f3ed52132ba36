# Texts built at run time (concatenation, slicing, join, case changes,
# formatting) that equal an interned text come back as that interned string,
# whatever their length and first and last characters: texts interned by the
# compiler (short literals) and texts interned while the program runs (keys
# passed by **), among texts of the same lengths and ends that are not.
def build(s):
    h = len(s) // 2
    a, b = s[:h], s[h:]
    return [a + b, "".join([a, b]), (s + "!")[:-1], ("~" + s)[1:], "%s%s" % (a, b), s.upper().lower() if s.islower() else s]


lits = ["a", "Z", "0", " ", "(", "ab", "x1", "9z", "abc", "Abc", "ab.", "(a + b)", "print", "Hello", "hello.", " x ",
        "\u00e9", "\u00e9t\u00e9", "a\u20ac", "\u20acb", "\U0001f600", "key_1", "_priv", "__init__", "zz", "end."]
for s in lits:
    forms = build(s)
    print(repr(s), [f is s for f in forms], all(f == s for f in forms))


def keys(**kw):
    return list(kw)


# Interned at run time: keys of every length from 1 to 200 with varied ends.
made = []
for n in list(range(1, 40)) + [63, 64, 65, 100, 127, 128, 200]:
    for first, last in (("k", "y"), ("Q", "7"), ("_", "_"), ("x", "\u00e9")):
        body = "".join(chr(97 + (i * 7 + n) % 26) for i in range(max(n - 2, 0)))
        text = (first + body + last)[:n] if n >= 2 else first
        made.append(keys(**{text: 1})[0])
same = []
for k in made:
    h = len(k) // 2
    same.append((k[:h] + k[h:]) is k and "".join([k[:h], k[h:]]) is k)
print(len(made), all(same), [i for i, ok in enumerate(same) if not ok][:5])

# Texts of the same lengths and ends as interned ones that are not interned
# are equal to their pieces joined and are new values each time.
others = []
for k in made:
    t = k[:1] + "!" * (len(k) - 2) + k[-1:] if len(k) > 2 else k
    if t not in made:
        u = t[:1] + t[1:]
        others.append(u == t and hash(u) == hash(t) and (u is not t or len(t) == 1))
print(len(others), all(others))
