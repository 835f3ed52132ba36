# Counter loops over range(): the end on the stack or a constant (one byte or
# longer), steps up and down, ends outside the small-int range and counters
# that step past it, break, continue and else, and the loop variable
# reassigned in the body (the counter is not).
edge = 0x3FFFFFFF


def up(start, end):
    out = []
    for i in range(start, end):
        out.append(i)
        if len(out) > 12:
            break
    return out


def up5(start, end):
    return [i for i in range(start, end, 5)][:12]


def down(start, end):
    out = []
    for i in range(start, end, -1):
        out.append(i)
    return out[:12]


def down2(start, end):
    out = []
    for i in range(start, end, -2):
        out.append(i)
    return out[:12]


for f, start, end in [(up, 0, 5), (down, 5, 0), (up5, 0, 12), (down2, 10, 0), (up, 3, 3), (up, edge - 3, edge),
                      (up, edge - 3, edge + 3), (up5, edge - 2, edge + 10), (down2, -edge - 1, -edge - 6),
                      (down, -edge + 2, -edge - 3), (up, edge + 5, edge + 8), (down, 1 << 40, (1 << 40) - 3)]:
    print(f.__name__, start, end, f(start, end))

consts = []
for i in range(7):
    consts.append(i)
for i in range(40, 47):
    consts.append(i)
for i in range(1000, 1003):
    consts.append(i)
for i in range(300, 290, -3):
    consts.append(i)
for i in range(-5, -100, -40):
    consts.append(i)
print(consts)

seen = []
for i in range(10):
    if i % 3 == 0:
        continue
    i = i * 100
    seen.append(i)
else:
    seen.append("else")
for i in range(10):
    if i == 4:
        break
else:
    seen.append("not reached")
print(seen, i)

total = 0
for a in range(4):
    for b in range(a, 6):
        for c in range(b, 0, -2):
            total += a * 100 + b * 10 + c
print(total)
