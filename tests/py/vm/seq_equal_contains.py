# Equality of exact tuples and lists and membership in them, answered without
# the operator dispatch, against subclasses, items with their own __eq__ (the
# item asked first), an __eq__ that shrinks the list being searched, and mixes
# of ints and interned and built strings.
log = []


class Loud:
    def __init__(self, name, answer):
        self.name = name
        self.answer = answer

    def __eq__(self, other):
        log.append(self.name)
        return self.answer


class Tup(tuple):
    pass


class Lst(list):
    def __eq__(self, other):
        return "Lst.__eq__"


built = "".join(["o", "p"])
cases = [
    ((1, "a"), (1, "a")),
    ((1, "a"), (1, "b")),
    ((1,), ("1",)),
    ((1, 2), (1, 2, 3)),
    (("op", "+"), (built, "+")),
    ((1, (2, [3])), (1, (2, [3]))),
    ((1, 2.0), (1.0, 2)),
    (Tup((1, 2)), (1, 2)),
    ((1, 2), Tup((1, 2))),
    ([1, "x"], [1, "x"]),
    ([1, "x"], [1, "y"]),
    ([], ()),
    (Lst([1]), [1]),
    ([1], Lst([1])),
]
for a, b in cases:
    print(type(a).__name__, type(b).__name__, a == b, a != b)

print((Loud("a", 7), 1) == (Loud("b", 0), 1), log)
log.clear()
print((1, Loud("a", 0)) != (1, 2), log)
log.clear()

seqs = [(1, "a", built, (1, 2)), [1, "a", built, (1, 2)], (), []]
probes = [1, 1.0, "a", "op", (1, 2), [1, 2], "1", 2, None]
for s in seqs:
    print(type(s).__name__, [p in s for p in probes], [p not in s for p in probes])

print("x" in (Loud("first", 0), Loud("second", 1), Loud("third", 1)), log)
log.clear()
print(Loud("probe", 1) in ("x", "y"), log)
log.clear()


# Tuples of small ints and interned strings are decided word by word; an item
# of another kind sends the comparison, from its first item, down the full
# path, in order (no __eq__ asked past the first unequal item).
print(("a", Loud("x", 1)) == ("b", Loud("y", 1)), log)
log.clear()
print(("a", Loud("x", 1)) == ("a", 5), ("a", 5) != ("a", Loud("z", 0)), log)
log.clear()
print(("k", 1) in (("k", 2), ("j", 1), ("k", 1)), ("k", 3) in (("k", 2), ("k", 1)), ("k",) in ((), ("k", 1)))
print(("k", Loud("p", 1)) in (("j", 0), ("k", 0)), log)
log.clear()
print((Loud("q", 1), "k") in (("j", 0),), log)
log.clear()
print((1, (2, "z")) in ((1, (2, "y")), (1, (2, "z"))), (1, 2) in ((1, 2, 3), (1,), [1, 2]))
print(1 in (True, 2), True in (1,), "1" in (1, "2"), -5 in (5, -5), 0 in ((), None, 0.0))
print((1, "a") in ((1, built), (1, "a")), (built, "+") in (("op", "-"), ("op", "+")))


class Shrinker:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return False


lst = []
lst.extend([Shrinker(lst) for _ in range(100)])
print(5 in lst, len(lst))

# Methods of built-in types loaded from an instance: bound functions, a
# classmethod, and a missing name.
words = []
add = words.append
add("w")
words.append("v")
print(words, "ab".upper(), built.upper(), (5).to_bytes(2, "big"))
print(sorted({}.fromkeys("ba", 0).items()), int.from_bytes(b"\x01\x02", "big"))
for o in ("s", built, [], (), 3):
    try:
        o.nope()
    except AttributeError as e:
        print("AttributeError:", e)
