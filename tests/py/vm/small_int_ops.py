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
