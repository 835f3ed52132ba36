# Dicts and sets keyed by ints of both forms (small, and big-int objects:
# past the small range, or of a small value as divmod gives them), floats
# (integral or not, -0.0, inf, one NaN met by identity) beside strs and
# tuples of them: found, missed, deleted and re-added, in tables large
# enough to take the side index; only results that do not depend on the
# table's order are printed. The expected output is CPython's (floats past
# 2**24 and NaN in sets, where single precision and equality part the two,
# are left out).
BIG = 2 ** 40
small_as_big = [divmod(BIG * k, BIG)[0] for k in range(-3, 300)]   # big-int objects of small values
big = [BIG + 7 * k for k in range(400)] + [-(BIG + 5 * k) for k in range(100)]
halves = [k + 0.5 for k in range(-50, 400)]
nan = float("nan")
others = ["k%d" % k for k in range(200)] + [("t", k) for k in range(100)] + [(k, BIG + k) for k in range(50)]
others += ["long key text %d " % k * 3 for k in range(40)]
keys = list(range(-3, 300)) + big + halves + [-0.0, float("inf"), nan] + others

def probes():
    out = list(small_as_big) + [float(k) for k in range(-3, 300)] + [BIG + 7 * k + 1 for k in range(50)]
    out += [k + 0.25 for k in range(-5, 50)] + [0, 0.0, float("-inf"), float("inf"), "k5", ("t", 5), (5, BIG + 5)]
    out += [(5, divmod(BIG * (BIG + 5), BIG)[0]), ("t", divmod(BIG * 5, BIG)[0]), True, False]
    return out

def report(name, hit):
    print(name, sum(hit), "".join("1" if h else "0" for h in hit))

d = {}
for i, k in enumerate(keys):
    d[k] = i
s = set(keys)
print(len(d), len(s))
report("dict in", [p in d for p in probes()])
report("set in", [p in s for p in probes()])
print("values", sum(d.get(p, 0) for p in probes()), nan in d)
# Deletes across forms, then re-adds under the other form.
for k in small_as_big[::3] + [BIG + 7 * k for k in range(0, 400, 2)] + halves[::4] + [float(k) for k in range(100, 200)]:
    d.pop(k, None)
    s.discard(k)
print(len(d), len(s))
report("dict in after", [p in d for p in probes()])
report("set in after", [p in s for p in probes()])
for k in range(120, 130):
    d[float(k)] = "f"
    s.add(divmod(BIG * k, BIG)[0])
print(len(d), len(s), sorted(d[k] for k in range(118, 132) if k in d), sorted(x for x in s if type(x) is int and 110 < x < 140))
print(sorted(repr(k) for k in set(big[:20]) ^ set(big[10:30])))
print(sorted(set(halves[:30]) - set(k + 0.5 for k in range(-50, -30))))
print(len(set(small_as_big) | set(range(-3, 300))), len(set(small_as_big) & set(range(0, 600, 2))))
