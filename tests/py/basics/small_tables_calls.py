# Small sets and dicts of small ints and interned names with keys among them
# that are compared by a call: strs built at run time, a str subclass with its
# own __hash__, objects whose __eq__ counts its calls, raises or changes the
# table, and unhashable keys. The order of a set's elements is its slots'.
class Eq:
    calls = 0

    def __init__(self, h, tag, mode=None):
        self.h, self.tag, self.mode = h, tag, mode

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        Eq.calls += 1
        if self.mode == "raise":
            raise ValueError("eq %d" % self.tag)
        if self.mode is not None:
            self.mode()
        return isinstance(other, Eq) and other.tag == self.tag


class S(str):
    def __hash__(self):
        return 3


# Interned names and strs built at run time; a str subclass with its own hash.
names = ["alpha", "beta", "gamma", "delta", "eps"]
s = set(names)
built = ["".join(["al", "pha"]), "be" + "ta", "gam" + "ma"]
print([b in s for b in built], S("alpha") in s, S("zeta") in s)
d = {S("alpha"): 1, "beta": 2}
print(d.get("alpha"), d.get(S("beta")), d.get(S("alpha")), len({S("a"), "a", S("b")}))

# User __eq__: called on the way, its exception escapes, a mutation restarts.
for n in (4, 12, 50):
    s = set(range(0, 2 * n, 2))
    e = Eq(6, 1)
    s.add(e)
    Eq.calls = 0
    print(n, 6 in s, Eq(6, 1) in s, Eq(6, 2) in s, 6.0 in s, Eq.calls)
    bad = Eq(8, 9, "raise")
    try:
        if n < 5:
            s.add(bad)
        print(n, Eq(8, 3) in s, 8 in s)
        s.add(Eq(8, 10))
        print(n, "added", len(s), Eq.calls)
    except ValueError as ex:
        print(n, "ValueError", ex)
    d = {i: i for i in range(n)}

    def grow():
        for j in range(100, 100 + n):
            d[j] = j

    d[Eq(3, 5, grow)] = "m"
    try:
        print(n, d.get(Eq(3, 6)), len(d), 3 in d, Eq.calls)
    except RuntimeError as ex:
        print(n, "RuntimeError", ex)

# Unhashables and tuples holding them.
for key in ([1], (1, [2]), {3: 4}, (1, (2, {5}))):
    for where in (set(range(5)), dict.fromkeys(range(5))):
        try:
            key in where
        except TypeError as ex:
            print(type(where).__name__, "TypeError", ex)
        try:
            where.add(key) if isinstance(where, set) else where.__setitem__(key, 1)
        except TypeError as ex:
            print(type(where).__name__, "TypeError", ex)


# Slot order after adds and removals of small ints and names.
for n in (3, 6, 10, 30, 60):
    s, d = set(), {}
    for rep in range(12):
        for i in range(n):
            s.add((i * 5 + rep * 3) % (2 * n) - n // 2)
            d["n%d" % ((i * 3 + rep) % (2 * n))] = rep
        for i in range(0, n, 3):
            s.discard((i * 7 + rep) % (2 * n) - n // 2)
            d.pop("n%d" % ((i * 7 + rep) % (2 * n)), None)
        if rep % 4 == 3:
            print(n, list(s))
            print(n, list(d.items()))
names = ["x%d" % i for i in range(20)]
s = set(names[:7])
for k in names[3:12]:
    s.discard(k)
    s.add(k[::-1][::-1])
print(list(s), "x5" in s, "x15" in s)
