# Slicing expressions subscripted at once on strs, lists and tuples: loads,
# stores and deletes, negative and out-of-range bounds, steps, and the
# errors; slices kept by the program are separate objects.
s = "h\u00e9llo w\u00f6rld"
l = list(range(10))
t = tuple(l)
for lo, hi in [(None, None), (2, 5), (-3, None), (None, -2), (7, 2), (True, 4), (-100, 100)]:
    print(repr(s[lo:hi]), l[lo:hi], t[lo:hi])
print(l[::2], l[::-3], l[1:8:3])

l[2:5] = ["a", "b", "c"]
print(l)
l[0:2] = tuple(x * x for x in range(4))
print(l)
del l[3:6]
print(l)
l[1:3] = []
print(l)

for bad in [lambda: s["a":], lambda: l[1.5:], lambda: t[None:"x"]]:
    try:
        print(bad())
    except (TypeError, ValueError, NotImplementedError) as e:
        print(type(e).__name__)
sl = slice(1, 3)
kept = [s[sl], l[sl], t[sl]]
print(kept, sl)
