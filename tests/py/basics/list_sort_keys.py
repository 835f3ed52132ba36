# Sorting keys whose order the sort decides itself (small ints, strs interned
# or built, exact tuples of them) and keys that go to the operators: the
# results, the order of equal keys, the errors with the permutation they leave,
# and the calls user comparisons see must all be those of the one algorithm.
def lcg(x):
    return (x * 1103515245 + 12345) & 0x7FFFFFFF


seed = [7]


def rnd(n):
    seed[0] = lcg(seed[0])
    return seed[0] % n


# Distinct keys: any correct sort gives these results.
ints = list({rnd(2000000) - 1000000 for _ in range(300)}) + [2**30 - 1, -2**30, 0]
texts = ["", "a", "b", "ab", "ba", "\xe9", "\xe9a", "z", "zz", "\u4e2d", "a\u4e2d", "k1", "k10", "k2", "append"]
built = ["".join(["k", str(i)]) for i in range(40)] + ["app" + "end2"]
nested = list({(rnd(4), (rnd(3), "x" * rnd(4)), rnd(3)) for _ in range(200)}) + [(1,), (1, (0,)), ()]
for keys in (ints, texts + built, nested, [(t,) for t in texts]):
    print(sorted(keys) == sorted(keys, reverse=True)[::-1], sorted(keys)[:6], sorted(keys, reverse=True)[:3])

# Equal keys: where they end up is the algorithm's own (the sort is not stable).
cases = [
    [rnd(20) - 10 for _ in range(200)],
    [texts[rnd(len(texts))] for _ in range(200)],
    [(rnd(4), texts[rnd(5)]) for _ in range(200)],
    [(rnd(3),) * rnd(4) for _ in range(100)],
]
for c in cases:
    for rev in (False, True):
        a = [(k, i) for i, k in enumerate(c)]
        a.sort(key=lambda t: t[0], reverse=rev)
        print([i for k, i in a][:40])

# Keys without an order raise the operator's error and leave a permutation.
for bad in ([3, "a", 1, 2], [(1, 2), (1, "a"), (0, 5)], [[1], (1,)], [1, 2.5, 0, 3], [10**30, 5, -10**30, True]):
    a = list(bad)
    try:
        a.sort()
        print("sorted", a)
    except TypeError as e:
        print("TypeError", e, a)

# User comparisons inside tuples are called exactly as before, in the same order.
calls = []


class K:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        calls.append(("lt", self.v, o.v))
        return self.v < o.v

    def __gt__(self, o):
        calls.append(("gt", self.v, o.v))
        return self.v > o.v

    def __eq__(self, o):
        calls.append(("eq", self.v, o.v))
        return self.v == o.v


a = [(rnd(2), K(rnd(9))) for _ in range(20)]
a.sort()
print([(t[0], t[1].v) for t in a], len(calls), calls[:12])
