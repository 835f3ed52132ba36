# Binding of call arguments to parameters: positional values and defaults,
# keywords matched to named and keyword-only parameters, *args and **kwargs,
# and each argument error with its message, the first error in argument
# order when several apply.
def pos(a, b=2, c=3):
    return (a, b, c)


def kwonly(a, *, k, m=5):
    return (a, k, m)


def kwonly_bare(a, *, k):
    return (a, k)


def star(a, *rest):
    return (a, rest)


def dstar(a, b=2, **kw):
    return (a, b, sorted(kw.items()))


def every(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


class C:
    def m(self, a, b=2):
        return (a, b)


def outer(x):
    def inner(a, b=x + 1):
        return (a, b, x)
    return inner


# Small functions without defaults (the shortest preludes) and their methods.
def none0():
    return "none0"


def one(a):
    return (a,)


def two(a, b):
    return (a, b)


def three(a, b, c):
    return (a, b, c)


class S:
    def p(self):
        return "p"

    def q(self, a, b):
        return (a, b)


def gen(a, b=2, *, c=3):
    yield a
    yield b
    yield c


cases = [
    ("pos(1)", lambda: pos(1)),
    ("pos(1, 5)", lambda: pos(1, 5)),
    ("pos(1, 5, 6)", lambda: pos(1, 5, 6)),
    ("pos()", lambda: pos()),
    ("pos(1, 2, 3, 4)", lambda: pos(1, 2, 3, 4)),
    ("pos(1, c=9)", lambda: pos(1, c=9)),
    ("pos(c=1, a=2)", lambda: pos(c=1, a=2)),
    ("pos(a=1, b=2, c=3)", lambda: pos(a=1, b=2, c=3)),
    ("pos(1, a=2)", lambda: pos(1, a=2)),
    ("pos(1, d=2)", lambda: pos(1, d=2)),
    ("pos(b=1)", lambda: pos(b=1)),
    ("pos(1, 2, 3, 4, d=5)", lambda: pos(1, 2, 3, 4, d=5)),
    ("pos(d=1, e=2)", lambda: pos(d=1, e=2)),
    ("pos(1, a=2, d=3)", lambda: pos(1, a=2, d=3)),
    ("pos(1, d=3, a=2)", lambda: pos(1, d=3, a=2)),
    ("pos(1, **{'b': 7})", lambda: pos(1, **{'b': 7})),
    ("pos(1, b=1, **{'b': 2})", lambda: pos(1, b=1, **{'b': 2})),
    ("kwonly(1, k=2)", lambda: kwonly(1, k=2)),
    ("kwonly(1, m=1, k=2)", lambda: kwonly(1, m=1, k=2)),
    ("kwonly(1)", lambda: kwonly(1)),
    ("kwonly(1, m=0)", lambda: kwonly(1, m=0)),
    ("kwonly(1, 2)", lambda: kwonly(1, 2)),
    ("kwonly(k=1)", lambda: kwonly(k=1)),
    ("kwonly(1, k=1, j=2)", lambda: kwonly(1, k=1, j=2)),
    ("kwonly(1, k=1, **{'k': 2})", lambda: kwonly(1, k=1, **{'k': 2})),
    ("kwonly_bare(1, k=2)", lambda: kwonly_bare(1, k=2)),
    ("kwonly_bare(1)", lambda: kwonly_bare(1)),
    ("kwonly_bare(1, j=2)", lambda: kwonly_bare(1, j=2)),
    ("star(1)", lambda: star(1)),
    ("star(1, 2, 3)", lambda: star(1, 2, 3)),
    ("star()", lambda: star()),
    ("star(a=1)", lambda: star(a=1)),
    ("star(1, a=1)", lambda: star(1, a=1)),
    ("dstar(1)", lambda: dstar(1)),
    ("dstar(1, x=2, b=3)", lambda: dstar(1, x=2, b=3)),
    ("dstar(b=0, a=1, y=2)", lambda: dstar(b=0, a=1, y=2)),
    ("dstar(1, a=2)", lambda: dstar(1, a=2)),
    ("dstar(1, 2, 3)", lambda: dstar(1, 2, 3)),
    ("dstar(x=1)", lambda: dstar(x=1)),
    ("every(1, c=3)", lambda: every(1, c=3)),
    ("every(1, 2, 3, 4, c=5, e=6, d=7)", lambda: every(1, 2, 3, 4, c=5, e=6, d=7)),
    ("every(1)", lambda: every(1)),
    ("every(c=1)", lambda: every(c=1)),
    ("C().m(1)", lambda: C().m(1)),
    ("C().m(1, b=5)", lambda: C().m(1, b=5)),
    ("C().m()", lambda: C().m()),
    ("C().m(1, 2, 3)", lambda: C().m(1, 2, 3)),
    ("outer(10)(1)", lambda: outer(10)(1)),
    ("outer(10)(1, 2)", lambda: outer(10)(1, 2)),
    ("outer(10)(b=1, a=0)", lambda: outer(10)(b=1, a=0)),
    ("outer(10)()", lambda: outer(10)()),
    ("none0()", lambda: none0()),
    ("none0(1)", lambda: none0(1)),
    ("one()", lambda: one()),
    ("one(1)", lambda: one(1)),
    ("one(1, 2)", lambda: one(1, 2)),
    ("two(1)", lambda: two(1)),
    ("two(1, 2)", lambda: two(1, 2)),
    ("two(1, b=2)", lambda: two(1, b=2)),
    ("two(1, 2, 3)", lambda: two(1, 2, 3)),
    ("three(1, 2)", lambda: three(1, 2)),
    ("three(1, 2, 3)", lambda: three(1, 2, 3)),
    ("three(1, 2, 3, 4)", lambda: three(1, 2, 3, 4)),
    ("S().p()", lambda: S().p()),
    ("S().p(1)", lambda: S().p(1)),
    ("S().q(1)", lambda: S().q(1)),
    ("S().q(1, 2)", lambda: S().q(1, 2)),
    ("S.q(S(), 1, 2, 3)", lambda: S.q(S(), 1, 2, 3)),
    ("list(gen(1))", lambda: list(gen(1))),
    ("list(gen(1, c=0))", lambda: list(gen(1, c=0))),
    ("list(gen(1, 2, 3))", lambda: list(gen(1, 2, 3))),
]
for text, call in cases:
    try:
        print(text, "->", call())
    except TypeError as e:
        print(text, "-> TypeError:", e)

# The same calls many times in a loop: the bindings do not leak between calls.
acc = []
for i in range(4):
    acc.append((pos(i), pos(i, c=i), kwonly(i, k=i), dstar(i, z=i), star(i, i)))
print(acc)
