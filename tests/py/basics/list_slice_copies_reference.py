# Lists made from other sequences in one step: stepped slices (each a new list
# of the items at start, start + step, ... sharing the source's items) and
# list() of a list or tuple. Lengths cross the capacities that appends reach
# (4, 8, 16, 32); every result is then appended to, to show the room left.

def show(label, got):
    print(label, len(got), got)


for n in (0, 1, 3, 4, 5, 8, 9, 17, 33):
    src = list(range(100, 100 + n))
    cases = [
        (None, None, -1), (None, None, 2), (None, None, -2), (1, None, 3), (None, 1, -3),
        (n - 1, 0, -1), (2, n, -1), (-1, -n - 5, -4), (n + 7, -n - 7, -5), (0, n, 7), (n // 2, None, -9),
    ]
    for start, stop, step in cases:
        got = src[start:stop:step]
        grown = list(got)
        for k in range(9):
            got.append(-k)
        show("n=%d [%s:%s:%s]" % (n, start, stop, step), got)
        show("  list() of it", grown)
    src_copy = list(src)
    src_copy.append("tail")
    print("source kept", len(src), src[-1:] if src else src, src_copy[-2:])
    t = tuple(src)
    from_tuple = list(t)
    from_tuple.extend(range(5))
    print("from tuple", len(from_tuple), from_tuple[:3], from_tuple[-6:])

# Items are shared, not copied; the new list is a different object.
inner = [1, 2]
outer = [inner, "x", inner, (3, 4)]
rev = outer[::-1]
inner.append(3)
print(rev, rev[1] is inner, rev is not outer, list(outer) is not outer, list(outer)[0] is inner)

# The pancake flip: a reversed prefix assigned back over itself.
p = [4, 0, 3, 1, 2, 6, 5]
flips = 0
while p[0]:
    k = p[0]
    p[:k + 1] = p[k::-1]
    flips += 1
print(flips, p)

# A list that holds itself.
me = [1, 2, 3]
me.append(me)
back = me[::-1]
print(back[0] is me, len(back), back[1:], list(me)[3] is me)
