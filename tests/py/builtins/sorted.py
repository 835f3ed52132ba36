# sorted: a new sorted list from any iterable; key and reverse by keyword only.
print(sorted([3, 1, 2]), sorted("cba"), sorted((2.5, -1, 0)))
print(sorted([3, 1, 2], reverse=True), sorted(["bb", "a", "ccc"], key=len))
src = [5, 4]
out = sorted(src)
print(out, src, out is src)
try:
    sorted([3, 1], None)
except TypeError as e:
    print(e)
print(sorted([]), sorted({3: 'x', 1: 'y'}.values()))
