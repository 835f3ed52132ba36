# random: the generator's sequence for fixed seeds, seed conversion, draws per
# call, the range functions' results and errors, and that refused calls draw
# nothing.
import random


def attempt(label, f, *args):
    try:
        r = f(*args)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


def draws(n):
    return [random.getrandbits(32) for _ in range(n)]


random.seed(0)
print([hex(d) for d in draws(4)])
random.seed(0)
print(draws(4))
random.seed(1)
print([hex(d) for d in draws(2)])

# The first results after seed(0) of each function.
for label, f, args in (
    ("getrandbits(8)", random.getrandbits, (8,)),
    ("randint(1, 6)", random.randint, (1, 6)),
    ("randrange(10)", random.randrange, (10,)),
    ("randrange(0, 100, 7)", random.randrange, (0, 100, 7)),
    ("randrange(10, 0, -3)", random.randrange, (10, 0, -3)),
    ("choice('abc')", random.choice, ("abc",)),
    ("random()", random.random, ()),
    ("uniform(2, 2)", random.uniform, (2, 2)),
):
    random.seed(0)
    print(label, f(*args))
random.seed(0)
print(random.random() == 2002156 / 2 ** 23)

# Seeds are taken modulo 2^32.
for a, b in ((2 ** 32 + 5, 5), (-1, 4294967295), (True, 1), (False, 0), (-2 ** 40 + 3, 3)):
    random.seed(a)
    x = draws(3)
    random.seed(b)
    print("seed", a, x == draws(3))
attempt("seed(1.5)", random.seed, 1.5)
attempt("seed('a')", random.seed, "a")


# Draws per call: the call under test, then one more draw, compared with the
# sequence of the same seed.
def draws_used(f, *args):
    random.seed(7)
    ref = draws(8)
    random.seed(7)
    f(*args)
    nxt = random.getrandbits(32)
    return ref.index(nxt) if nxt in ref else None


print("getrandbits(0)", draws_used(random.getrandbits, 0))
print("getrandbits(32)", draws_used(random.getrandbits, 32))
print("random", draws_used(random.random))
print("uniform", draws_used(random.uniform, 1, 2))
print("randint(5, 5)", draws_used(random.randint, 5, 5))
print("seed", draws_used(random.seed, 7))

# Errors, and the generator left where it was by a refused call.
CASES = (
    ("getrandbits(33)", random.getrandbits, (33,)),
    ("getrandbits(-1)", random.getrandbits, (-1,)),
    ("getrandbits(2**40)", random.getrandbits, (2 ** 40,)),
    ("getrandbits(1.0)", random.getrandbits, (1.0,)),
    ("randrange(0)", random.randrange, (0,)),
    ("randrange(-5)", random.randrange, (-5,)),
    ("randrange(5, 5)", random.randrange, (5, 5)),
    ("randrange(6, 5)", random.randrange, (6, 5)),
    ("randrange(5, 5, 1)", random.randrange, (5, 5, 1)),
    ("randrange(10, 0, 3)", random.randrange, (10, 0, 3)),
    ("randrange(0, 10, -1)", random.randrange, (0, 10, -1)),
    ("randrange(0, 10, 0)", random.randrange, (0, 10, 0)),
    ("randrange(2**31)", random.randrange, (2 ** 31,)),
    ("randrange('5')", random.randrange, ("5",)),
    ("randint(6, 5)", random.randint, (6, 5)),
    ("randint(1, 2.0)", random.randint, (1, 2.0)),
    ("choice([])", random.choice, ([],)),
    ("choice('')", random.choice, ("",)),
    ("choice(5)", random.choice, (5,)),
    ("choice({1: 2})", random.choice, ({1: 2},)),
    ("uniform('a', 1)", random.uniform, ("a", 1)),
)
for label, f, args in CASES:
    print(label, "draws", draws_used(attempt, label, f, *args))

attempt("random(1)", random.random, 1)
attempt("randrange()", random.randrange)
attempt("randrange(1, 2, 3, 4)", random.randrange, 1, 2, 3, 4)

# Ranges: every result inside, and every value reached.
random.seed(12345)
seen = set(random.randrange(10, 0, -3) for _ in range(200))
print(sorted(seen))
seen = set(random.randint(-3, 3) for _ in range(300))
print(sorted(seen))
seen = set(random.choice((1, "b", None)) for _ in range(100))
print(len(seen), 1 in seen, "b" in seen, None in seen)
print(set(random.choice(range(3, 6)) for _ in range(100)) == {3, 4, 5})
print(set(random.choice(b"xy") for _ in range(100)) == {120, 121})
print(all(0 <= random.randrange(1000) < 1000 for _ in range(500)))
print(all(-7 <= random.randrange(-7, 7, 2) < 7 for _ in range(500)))
print(all(random.randrange(-7, 7, 2) % 2 == 1 for _ in range(500)))
print(all(1.0 <= random.uniform(3, 1) <= 3.0 for _ in range(500)))
r = [random.random() for _ in range(2000)]
print(all(0.0 <= x < 1.0 for x in r), min(r) < 0.01, max(r) > 0.99)
wide = [random.randrange(-2 ** 31 + 1, 2 ** 31 - 1) for _ in range(200)]
print(all(-2 ** 31 < x < 2 ** 31 - 1 for x in wide), min(wide) < -2 ** 30, max(wide) > 2 ** 30)
wide = [random.randint(-2 ** 31 + 1, 2 ** 31 - 1) for _ in range(200)]
print(all(-2 ** 31 < x < 2 ** 31 for x in wide), min(wide) < -2 ** 30, max(wide) > 2 ** 30)
big = [random.getrandbits(32) for _ in range(200)]
print(all(0 <= x < 2 ** 32 for x in big), max(big) > 2 ** 31)
print(all(random.getrandbits(3) < 8 for _ in range(100)))
random.seed(3)
print(random.randint(5, 5), random.randrange(4, 5), random.choice([9]))

# Three-argument ranges whose span exceeds the signed 32-bit range: every
# result lies on the way from start to stop.
M = 2 ** 31 - 1
down = [random.randrange(M, -M, -1) for _ in range(200)]
print(all(-M < x <= M for x in down), min(down) < -2 ** 30, max(down) > 2 ** 30)
print(sorted(set(random.randrange(-M, M, M) for _ in range(100))))
print(sorted(set(random.randrange(M, -M, -M) for _ in range(100))))
print(sorted(set(random.randrange(-M, M, 2 ** 30) for _ in range(200))))
