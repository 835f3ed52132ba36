# min and max over keys whose order needs no call (ints, floats, strs, tuples
# of them) and over keys that do: equal keys keep the first, ints and floats
# compare by value, NaN never beats, and subclasses' own comparisons are called.
nan = float("nan")
BIG = 1 << 80

class Loud(str):
    calls = 0
    def __gt__(self, other):
        Loud.calls += 1
        return len(self) > len(other)
    def __lt__(self, other):
        Loud.calls += 1
        return len(self) < len(other)

cases = [
    [1, 1.0, True],
    [1.0, 1, True],
    [(1, "b"), (1.0, "b"), (True, "b")],
    [(2, "a"), (2, "b"), (2, "ab"), (2, "")],
    [(BIG, "x"), (BIG + 1, "x"), (-BIG, "y"), (BIG, "z")],
    [((1, "a"), 2), ((1, "a"), 1), ((0, "z"), 9)],
    ["é", "e", "ê", "ez", "\u4e00", "\x00", ""],
    [(), (0,), (0, 0), (-1, 5)],
    [2.5, -0.0, 0.0, 0, -1],
    [(0.0, 1), (-0.0, 2), (0, 3)],
]
for items in cases:
    print(repr(max(items)), repr(min(items)))
    print(repr(max(items, key=lambda v: (v, 0))), repr(min(items, key=lambda v: [v])))
    # Which of several equal keys: the first met.
    tagged = [(i, v) for i, v in enumerate(items)]
    print(max(tagged, key=lambda t: t[1])[0], min(tagged, key=lambda t: t[1])[0])

print(repr(max([1, nan, 2])), repr(max([nan, 1, 2])), repr(min([(1, nan), (1, 0)])))
print(repr(max([(1, nan), (1, 2)])), repr(min([nan, 2.5])), repr(min([2.5, nan])))
print(repr(max(["ab", Loud("xyz"), "c"])), repr(min([Loud("xyz"), "ab", "c"])), Loud.calls > 0)
print(repr(max([(1, [2]), (1, [3]), (0, [9])])), repr(min([[1, "a"], [1, "b"]])))
for bad in ([1, "a"], [(1, 2), (1, "x")], [(1,), 1], [1.5, "a"]):
    try:
        print(max(bad))
    except TypeError:
        print("TypeError", repr(bad))
