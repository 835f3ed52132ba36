# The machine's own entries for comparisons, + and - of two small ints, and
# bools taken from a list or tuple straight into a conditional jump: results
# at the edges of the small-int range (where + and - leave it), mixed with
# bools, big ints and floats, and in and out of jumps.
edge = 0x3FFFFFFF
values = [0, 1, -1, edge, -edge - 1, edge + 1, -edge - 2, True, False, 1 << 40]
for a in values:
    row = []
    for b in values:
        r = [a < b, a > b, a == b, a <= b, a >= b, a != b, a + b, a - b]
        x = a
        x += b
        y = a
        y -= b
        row.append((r, x, y, a + b == x, a - b == y))
        if a < b:
            row.append("lt")
        if not a >= b:
            row.append("not ge")
    print(row)

for a in (0, 1, -3):
    print([(a < f, a == f, a + f, a - f) for f in (0.5, 1.0, -3.0)])

flags = [True, False, 1, 0, None, "", "x"]
tflags = tuple(flags)
for i in range(len(flags)):
    out = []
    if flags[i]:
        out.append("list")
    if not tflags[i]:
        out.append("not tuple")
    out.append("and" if flags[i] and tflags[-i - 1] else "or")
    print(i, out, flags[i] == tflags[i])

# The other operators with entries of their own: results that leave the
# small-int range, errors, negative operands; `is` on any operands.
def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


ops = [
    lambda a, b: a & b, lambda a, b: a | b, lambda a, b: a ^ b, lambda a, b: a * b,
    lambda a, b: a // b, lambda a, b: a % b, lambda a, b: a >> b,
]
operands = [0, 3, -7, 40000, -40000, edge, -edge - 1, 40]
for a in operands:
    print(a, [[attempt(lambda: op(a, b)) for b in operands] for op in ops])
for a in operands:
    x = a
    x &= 6
    y = a
    y |= 6
    z = a
    z ^= 6
    w = a
    w *= 40000
    v = a
    v //= -3
    u = a
    u %= -3
    t = a
    t >>= 2
    print(x, y, z, w, v, u, t)
things = [None, 0, 1, "a", (), [], edge + 1, edge + 1]
print([[p is q for q in things] for p in things], [x is not None for x in things])
