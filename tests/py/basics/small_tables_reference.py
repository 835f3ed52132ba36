# Small sets and dicts of small ints, with equal numbers of other types among
# them (floats, True, big ints), after deletions and re-insertions, and sets
# of different sizes and key kinds combined and compared; as CPython gives.
def show(label, x):
    print(label, sorted(x, key=repr) if isinstance(x, (set, frozenset, dict)) else x)


# Equal keys of different types, looked up, added and removed in tables of
# sizes that the probe handles differently.
for n in (3, 10, 40, 70):
    s = set(range(n))
    d = dict.fromkeys(range(n), "v")
    for k in (1, 1.0, True, 2 ** 40, 5.0, 5.5, "1", -1, n - 1, n, False, 0.0):
        print(n, repr(k), k in s, d.get(k), k in d)
    s.discard(True)
    s.add(1.0)
    d[1.0] = "float"
    d[True] = "true"
    s.remove(0.0)
    print(n, len(s), 1 in s, 0 in s, d[1], repr([k for k in d if k == 1][0]))

# A stored float or bool stands on an int's probe; a stored int on theirs.
for first, then in ((1.0, 1), (True, 1), (1, True), (7, 7.0)):
    s = {first, 3, 4}
    s.add(then)
    d = {first: "a", 3: "b"}
    d[then] = "c"
    print(repr(first), repr(then), len(s), repr([x for x in s if x == then][0]), d[first], len(d))

# Deletions then re-insertions: the same contents either way.
for n in (5, 11, 17, 60):
    s, d = set(), {}
    for rep in range(30):
        for i in range(n):
            s.add((i * 7 + rep) % (2 * n))
            d[(i * 5 + rep) % (2 * n)] = rep
        for i in range(0, n, 2):
            s.discard((i * 3 + rep) % (2 * n))
            d.pop((i * 11 + rep) % (2 * n), None)
    show(n, s)
    show(n, d)
    print(n, [d[k] for k in sorted(d)])

# Sets compared and combined across sizes and key kinds.
pairs = [(set(), {1}), ({1, 2}, {1, 2, 3}), (set(range(3)), set(range(40))), ({"a", 1}, {"a", 1.0}),
         ({True, 2}, {1, 2}), (set(range(0, 60, 3)), set(range(0, 60, 2))), ({-1, -2}, {-1.0, 2})]
for a, b in pairs:
    show("|", a | b)
    show("&", a & b)
    show("-", a - b)
    show("^", a ^ b)
    print(a == b, a < b, a <= b, a > b, b >= a, a.isdisjoint(b), frozenset(a) == a)
