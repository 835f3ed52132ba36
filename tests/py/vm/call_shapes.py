# Calls of closures and of functions with wide signatures, in every argument
# shape: cells leading the arguments, parameters that are themselves cells,
# defaults, keywords, star arguments, wrong counts and their messages; calls
# from native code; the heap the calls take; and functions made again and
# again from new code (whose data may take a freed function's address).
import gc


def outer(x, y=5):
    def plain(a):
        return (a, x)

    def dflt(a, b=y, c=x):
        return (a, b, c)

    def kw(a, *, k=x):
        return (a, k)

    def star(*args, **kw):
        return (args, sorted(kw.items()), x)

    def none():
        return x + y

    def cell_param(a, b):
        def get():
            return (a, b, x)
        return get

    def total(a, b=1):
        return a + b + x

    def gen(a, b=2):
        yield a + x
        yield b

    return plain, dflt, kw, star, none, cell_param, total, gen


plain, dflt, kw, star, none, cell_param, total, gen = outer(10, 20)


# Twenty locals and five parameters: a signature of several bytes.
def wide(a, b, c, d, e=5):
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = a
    return (a, b, c, d, e, v14)


# Handler entries and a closure in a function with many defaults.
def guarded(a, b=1, c=2, d=3, e=4):
    def inner(n):
        try:
            try:
                return n // (a - b)
            except ZeroDivisionError:
                return (c, d, e)
        finally:
            pass
    return inner(a)


def unbound_local(a):
    if a:
        z = 1
    return z


def unbound_in_closure(flag):
    def inner(a):
        if flag:
            w = a
        return w
    return inner


def recurse(n):
    def down(k, acc):
        if k == 0:
            return acc
        return down(k - 1, acc + k)
    return down(n, 0)


cases = [
    ("plain(1)", lambda: plain(1)),
    ("plain()", lambda: plain()),
    ("plain(1, 2)", lambda: plain(1, 2)),
    ("plain(a=3)", lambda: plain(a=3)),
    ("plain(b=3)", lambda: plain(b=3)),
    ("plain(*(4,))", lambda: plain(*(4,))),
    ("dflt(1)", lambda: dflt(1)),
    ("dflt(1, 2)", lambda: dflt(1, 2)),
    ("dflt(1, 2, 3)", lambda: dflt(1, 2, 3)),
    ("dflt(1, 2, 3, 4)", lambda: dflt(1, 2, 3, 4)),
    ("dflt()", lambda: dflt()),
    ("dflt(1, c=0)", lambda: dflt(1, c=0)),
    ("dflt(1, a=0)", lambda: dflt(1, a=0)),
    ("kw(1)", lambda: kw(1)),
    ("kw(1, k=2)", lambda: kw(1, k=2)),
    ("kw(1, 2)", lambda: kw(1, 2)),
    ("kw(1, j=2)", lambda: kw(1, j=2)),
    ("star()", lambda: star()),
    ("star(1, 2, z=3)", lambda: star(1, 2, z=3)),
    ("star(*[1], **{'q': 2})", lambda: star(*[1], **{'q': 2})),
    ("none()", lambda: none()),
    ("none(1)", lambda: none(1)),
    ("cell_param(1, 2)()", lambda: cell_param(1, 2)()),
    ("cell_param(1)", lambda: cell_param(1)),
    ("cell_param(b=2, a=1)()", lambda: cell_param(b=2, a=1)()),
    ("list(gen(1))", lambda: list(gen(1))),
    ("list(gen(1, 3))", lambda: list(gen(1, 3))),
    ("gen()", lambda: gen()),
    ("wide(1, 2, 3, 4)", lambda: wide(1, 2, 3, 4)),
    ("wide(1, 2, 3, 4, 0)", lambda: wide(1, 2, 3, 4, 0)),
    ("wide(1, 2, 3)", lambda: wide(1, 2, 3)),
    ("wide(1, 2, 3, 4, 5, 6)", lambda: wide(1, 2, 3, 4, 5, 6)),
    ("wide(1, 2, 3, d=4)", lambda: wide(1, 2, 3, d=4)),
    ("guarded(5)", lambda: guarded(5)),
    ("guarded(1)", lambda: guarded(1)),
    ("guarded(1, 0, 7)", lambda: guarded(1, 0, 7)),
    ("guarded()", lambda: guarded()),
    ("unbound_local(1)", lambda: unbound_local(1)),
    ("unbound_local(0)", lambda: unbound_local(0)),
    ("unbound_in_closure(1)(5)", lambda: unbound_in_closure(1)(5)),
    ("unbound_in_closure(0)(5)", lambda: unbound_in_closure(0)(5)),
    ("recurse(12)", lambda: recurse(12)),
    ("sorted(.., key=plain)", lambda: sorted([3, 1, 2], key=plain)),
    ("list(map(dflt, ..))", lambda: list(map(dflt, [7, 8]))),
    ("list(map(wide, ..))", lambda: list(map(wide, [1], [2], [3], [4]))),
    ("max(.., key=cell_param)", lambda: max([1, 2], key=lambda v: cell_param(v, -v)())),
]
for text, call in cases:
    try:
        print(text, "->", call())
    except (TypeError, NameError) as e:
        print(text, "->", type(e).__name__ + ":", e)

# The same calls in a loop: nothing of one call's binding reaches the next.
acc = []
for i in range(3):
    acc.append((plain(i), dflt(i), dflt(i, i), none(), cell_param(i, i + 1)(), wide(i, i, i, i)))
print(acc)

# How deep closures of frames of several sizes recurse before the frame stack
# runs out.
def deepest(n_pad):
    depth = [0]
    pad = tuple(range(n_pad))

    def down(*extra):
        depth[0] += 1
        down(*extra)

    def down1(a):
        depth[0] += 1
        down1(a)

    def down3(a, b, c):
        depth[0] += 1
        down3(a, b, c)

    out = []
    for f, args in ((down, pad), (down1, (n_pad,)), (down3, (1, 2, n_pad))):
        depth[0] = 0
        try:
            f(*args)
        except RuntimeError as e:
            out.append((depth[0], str(e)))
    return out


print("depth", deepest(3))

# Frames live on the frame stack: plain calls take no heap; a parameter that
# is a cell takes one cell per call, and a closure made per call its record.
gc.collect()
before = gc.mem_alloc()
for i in range(20):
    none()
    total(i)
    total(i, i)
    unbound_local(i + 1)
print("plain calls take", gc.mem_alloc() - before)
gc.collect()
before = gc.mem_alloc()
keep = [cell_param(i, i) for i in range(20)]
print("cell calls take", gc.mem_alloc() - before)
del keep

# Functions made from new code, each with another signature, after the last
# one's code was freed: each call binds by its own function's signature.
for n in range(12):
    params = ", ".join("p%d" % j for j in range(n))
    extra = "".join(", q%d=%d" % (j, j) for j in range(n % 3))
    body = "v = [%s]\n" % params if n else "v = []\n"
    src = "def f(%s%s):\n    %s    return (v, %s)\n" % (params, extra, body,
                                                        " + ".join(["0"] + ["q%d" % j for j in range(n % 3)]))
    ns = {}
    exec(src, ns)
    f = ns["f"]
    print(n, f(*range(n)))
    try:
        f(*range(n + 3))
    except TypeError as e:
        print(n, "TypeError:", e)
    del ns, f
    gc.collect()
