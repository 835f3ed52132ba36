# Calls from bytecode to bytecode functions thousands deep (the frame stack
# given room), and what must behave there as it does at shallow depth:
# exceptions through bytecode and native frames, finally blocks, with blocks,
# generators, the frame-stack limit and the native recursion limit.
log = []


def down(n):
    return 0 if n == 0 else 1 + down(n - 1)


def kw_down(n, *, step=1, acc=0):
    return acc if n <= 0 else kw_down(n - step, step=step, acc=acc + n)


def make_walker():
    seen = []

    def walk(n):
        if n:
            seen.append(n)
            walk(n - 1)
        return len(seen)

    return walk


class Tree:
    def depth(self, n):
        return n if n == 0 else self.depth(n - 1)


def is_even(n):
    return True if n == 0 else is_odd(n - 1)


def is_odd(n):
    return False if n == 0 else is_even(n - 1)


print("depths", down(2000), kw_down(3000, step=2), make_walker()(2000), Tree().depth(2500), is_even(2001))


# --- exceptions through deep frames ---
def raise_at(n, exc):
    if n == 0:
        raise exc
    return raise_at(n - 1, exc)


try:
    raise_at(2000, ValueError("deep"))
except ValueError as e:
    print("caught", e)


def catcher(n):
    if n == 1000:
        try:
            return raise_at(1000, IndexError("mid"))
        except IndexError as e:
            return "caught at %d: %s, then %d" % (n, e, down(500))
    return catcher(n + 1)


print(catcher(0))


def fin(n):
    try:
        if n == 0:
            raise KeyError(n)
        return fin(n - 1)
    finally:
        log.append(n)


try:
    fin(1500)
except KeyError as e:
    print("finally blocks", len(log), log[0], log[-1], "key", e)


def ret_in_finally(n):
    try:
        if n == 0:
            raise ValueError
        return ret_in_finally(n - 1)
    finally:
        if n % 500 == 0:
            return "swallowed at %d" % n


print(ret_in_finally(1999))


def loop_return(n):
    for i in range(3):
        try:
            if n == 0:
                return "bottom"
            return loop_return(n - 1) + "."
        finally:
            if n == 700:
                break
    return "broken loop at %d" % n


print(loop_return(1200)[-505:-495])


class Suppress:
    def __init__(self, kind):
        self.kind = kind

    def __enter__(self):
        return self

    def __exit__(self, t, v, tb):
        log.append(t)
        return t is self.kind


def with_deep(n):
    with Suppress(KeyError if n == 1000 else None):
        if n == 0:
            raise KeyError("bottom")
        return with_deep(n - 1)


log = []
print("with", with_deep(1500), len(log), log[0] is KeyError, log[-1])


# --- native frames between bytecode frames ---
def key_chain(n):
    def key(x):
        if x == 3:
            raise LookupError("key at %d" % n)
        return -x

    if n == 0:
        return sorted([1, 2, 3], key=key)
    return key_chain(n - 1)


try:
    key_chain(1000)
except LookupError as e:
    print("sorted", e)


class Eq:
    def __init__(self, v):
        if v < 0:
            raise ValueError("init %d" % v)
        self.v = v

    def __eq__(self, other):
        return down(self.v) == other.v


def build(n):
    return Eq(-n) if n <= 0 or n == 1200 else build(n + 1)


try:
    build(1)
except ValueError as e:
    print("__init__", e)
print("__eq__", [Eq(1), Eq(1500)].index(Eq(1500)), Eq(1800) == Eq(1800))
print("map", list(map(down, [1000, 1500])), sorted(range(5), key=lambda k: -down(k * 300)))


def via_map(n):
    return 0 if n == 0 else 1 + sum(map(via_map, [n - 1]))


try:
    via_map(100000)
except RuntimeError as e:
    print("native recursion:", e)


# --- recursion through * and ** calls, decorators and callable objects ---
def traced(fn):
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


@traced
def deco_down(n, step=1):
    return 0 if n <= 0 else 1 + deco_down(n - step, step=step)


class Memo:
    def __init__(self, fn):
        self.fn = fn
        self.cache = {}

    def __call__(self, *args):
        if args not in self.cache:
            self.cache[args] = self.fn(*args)
        return self.cache[args]


@Memo
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


class Walker:
    def step(self, n, *rest):
        return len(rest) if n == 0 else 1 + self.go(n - 1, *rest)


walker = Walker()
walker.go = walker.step  # a bound method kept on the instance


def spread_from(n):
    # The spread arguments come from an iterator, which raises at one depth.
    def args():
        if n == 400:
            raise OSError("in spread at %d" % n)
        yield n - 1
    return 0 if n == 0 else 1 + spread_from(*args())


print("star", deco_down(1800), deco_down(3000, step=2), fib(900) % 1000003, walker.go(1200, "a", "b"))
print("memo hits", len(fib.cache))
fib.cache.clear()
try:
    spread_from(900)
except OSError as e:
    print("spread", e)
print("spread", spread_from(300))
print("after spread", deco_down(10), [f(*a, **k) for f, a, k in ((max, (3, 9), {}), (deco_down, (5,), {"step": 2}))])


# --- generators in deep calls ---
def leaf(n):
    try:
        yield n
        yield from range(2)
        x = yield "ready"
        yield x
    finally:
        log.append("leaf %d closed" % n)


def nest(n):
    if n == 0:
        yield from leaf(n)
    else:
        yield from nest(n - 1)


def deep_gen(n):
    if n:
        return deep_gen(n - 1)
    g = nest(20)
    out = [next(g), next(g), next(g), next(g), g.send("hello")]
    g.close()
    return out


log = []
print("yield from", deep_gen(1500), log)


def in_gen(n):
    yield down(n)
    try:
        yield raise_at(n, OSError("in generator"))
    except OSError as e:
        yield str(e)
    yield down(n + 500)


print("generator", list(in_gen(1500)))


def stop_deep(n):
    if n == 0:
        raise StopIteration
    return stop_deep(n - 1)


def stopper():
    yield stop_deep(1000)


try:
    list(stopper())
except RuntimeError as e:
    print("stopper", e)


# --- the frame-stack limit ---
depth = 0


def unbounded(n):
    global depth
    depth = n
    return unbounded(n + 1)


reached = []
for attempt in range(2):
    try:
        unbounded(0)
    except RuntimeError as e:
        reached.append(depth)
        print("limit", e.args)
print("same depth twice", reached[0] == reached[1], reached[0] > 2000, down(2000))
