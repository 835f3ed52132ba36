# Arithmetic and comparisons of floats with floats and ints (the machine takes
# float and small-int operands on a path of its own): every operator on a table
# of operands, edge values included, and the errors of division by zero.
inf = float("inf")
nan = float("nan")
values = [0.0, -0.0, 1.0, -1.5, 0.1, 3.25, 1e-30, -7e30, 1e38, inf, -inf, nan,
          0, 1, -1, 7, 1073741823, -1073741824, 16777217, -33554433]
ops = [
    ("+", lambda a, b: a + b),
    ("-", lambda a, b: a - b),
    ("*", lambda a, b: a * b),
    ("/", lambda a, b: a / b),
    ("<", lambda a, b: a < b),
    (">", lambda a, b: a > b),
    ("<=", lambda a, b: a <= b),
    (">=", lambda a, b: a >= b),
    ("==", lambda a, b: a == b),
    ("!=", lambda a, b: a != b),
]


def augmented(a, b):
    r = []
    x = a
    x += b
    r.append(x)
    x = a
    x -= b
    r.append(x)
    x = a
    x *= b
    r.append(x)
    x = a
    try:
        x /= b
    except ZeroDivisionError as e:
        x = "ZeroDivisionError: %s" % e
    r.append(x)
    return r


for a in values:
    for b in values:
        if type(a) is int and type(b) is int:
            continue
        row = []
        for name, f in ops:
            try:
                row.append(repr(f(a, b)))
            except ZeroDivisionError as e:
                row.append("ZeroDivisionError: %s" % e)
        print(repr(a), repr(b), " ".join(row), augmented(a, b))

# Operands the path leaves to the general one: bools, big ints, complex.
for a, b in [(True, 1.5), (2.5, False), (2 ** 40, 1.5), (1.5, 2 ** 70), (1.5, complex(0, 2)), (1.0, None)]:
    try:
        print(a + b, a * b, a - b, a < b if not isinstance(b, complex) else "-")
    except TypeError as e:
        print("TypeError:", e)

# In a loop, as the machine runs it most.
acc = 0.0
n = 0
for i in range(1, 2000):
    acc += 1.0 / i
    acc = acc * 1.0001 - i * 0.0
    if acc > 5.0:
        n += 1
print("%.5f" % acc, n)
