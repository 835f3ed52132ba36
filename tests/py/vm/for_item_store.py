# A for loop's item stored straight into a local (list, tuple, range object,
# generator, other iterators), and the forms that still take the stack: a
# cell variable, an unpacking target, a global. The counter loop's head
# copies the counter the same way.
def gen(n):
    for k in range(n):
        yield k * k


def locals_form():
    out = []
    lst = [1, 2, 3]
    for x in lst:
        if x < 3:
            lst.append(x * 10)
        out.append(x)
    for x in (4, 5):
        out.append(x)
    r = range(6, 9)
    for x in r:
        out.append(x)
    for x in gen(3):
        out.append(x)
    for x in "ab":
        out.append(x)
    for x in []:
        out.append("never")
    for x, y in [(1, 2), (3, 4)]:
        out.append(x + y)
    return out, x, y


def cell_form():
    fs = []
    for v in [1, 2, 3]:
        fs.append(lambda: v)
    return [f() for f in fs]


def counter_head():
    seen = []
    n = 4
    for i in range(n):
        seen.append(i)
        i = "changed"
    for j in range(3):
        seen.append(j)
    return seen, i, j


for g in [7, 8]:
    pass
print(locals_form(), cell_form(), counter_head(), g)
