# + - * // % & | ^ (and their in-place forms) on ints around the edges of the
# small range (2^30), of 32, 48 and 64 bits, with either sign: results that
# stay small, that need a big int, and that overflow 64 bits; zero divisors.
edges = [0, 1, -1, 7, -7, (1 << 30) - 1, 1 << 30, -(1 << 30), -(1 << 30) - 1, (1 << 31) + 5, -(1 << 31),
         0xFFFFFFFF, 1 << 32, -(1 << 32) - 3, (1 << 47) + 12345, -(1 << 48), (1 << 48) - 1, 1103515245,
         2147483648, (1 << 62) + 1, -(1 << 62), (1 << 63) - 1, -(1 << 63) + 1, 1 << 63, -(1 << 63), (1 << 64) - 1,
         -(1 << 64), (1 << 64) + 7, 3 ** 45, -(5 ** 30)]
ops = [
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("//", lambda a, b: a // b), ("%", lambda a, b: a % b), ("&", lambda a, b: a & b),
    ("|", lambda a, b: a | b), ("^", lambda a, b: a ^ b),
]


def inplace(name, a, b):
    if name == "+":
        a += b
    elif name == "-":
        a -= b
    elif name == "*":
        a *= b
    elif name == "//":
        a //= b
    elif name == "%":
        a %= b
    elif name == "&":
        a &= b
    elif name == "|":
        a |= b
    else:
        a ^= b
    return a


for name, fn in ops:
    for a in edges:
        row = []
        for b in edges:
            try:
                v = fn(a, b)
            except ZeroDivisionError:
                v = "ZD"
            try:
                w = inplace(name, a, b)
            except ZeroDivisionError:
                w = "ZD"
            if v != w:
                print("in-place differs", name, a, b, v, w)
            row.append(v)
        print(name, a, row)

# The identities that tie floor division, modulo and the bits together.
bad = 0
for a in edges:
    for b in edges:
        if b:
            q, r = a // b, a % b
            if q * b + r != a or (r != 0 and (r < 0) != (b < 0)) or abs(r) >= abs(b):
                bad += 1
        if (a & b) + (a | b) != a + b or (a ^ b) != (a | b) - (a & b):
            bad += 1
print("identities broken:", bad)

# A linear congruential generator and a hash mix, as programs write them.
x = 12345
acc = 0
for i in range(2000):
    x = (x * 1103515245 + 12345) % 2147483648
    h = (x * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
    acc ^= h >> (i % 29)
    acc = (acc * 31 - x) % (1 << 61)
print(x, acc, type(x) is int)
