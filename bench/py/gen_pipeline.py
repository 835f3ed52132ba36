# Generators: an incremental prime sieve, chained generator stages, yield
# from, generator expressions into sum/min/max/any/all, comprehensions, and
# zip/enumerate/map/filter/reversed/sorted over them.
def primes():
    composites = {}
    n = 2
    while True:
        p = composites.pop(n, None)
        if p is None:
            yield n
            composites[n * n] = n
        else:
            m = n + p
            while m in composites:
                m += p
            composites[m] = p
        n += 1

def take(n, it):
    for _ in range(n):
        yield next(it)

def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1

def scale(it, k):
    for v in it:
        yield v * k

def only_odd(it):
    for v in it:
        if v & 1:
            yield v

def windows(it, w):
    buf = []
    for v in it:
        buf.append(v)
        if len(buf) == w:
            yield tuple(buf)
            buf.pop(0)

def flatten(t):
    for x in t:
        if isinstance(x, list):
            yield from flatten(x)
        else:
            yield x

def tree(d, k):
    if d == 0:
        return [k, k + 1]
    return [tree(d - 1, 2 * k), k, tree(d - 1, 2 * k + 1)]

def chain(*its):
    for it in its:
        yield from it

def accumulate_send():
    total = 0
    while True:
        v = yield total
        total += v

for rep in range(17):
    ps = list(take(3000, primes()))
    print(len(ps), ps[-1], sum(ps) % 100000)
    s = sum(a + b + c for a, b, c in windows(only_odd(scale(numbers(60000), 3)), 3))
    print(s)
    flat = list(flatten(tree(12, 1)))
    print(len(flat), sum(flat), max(flat), min(flat))
    print(sum(x * x for x in range(100000) if x % 3), max(x % 1013 for x in range(50000)), min(-x for x in range(40000)))
    print(any(x > 99990 for x in range(100000)), all(x >= 0 for x in range(100000)))
    sq = [x * x for x in range(40000) if x & 1]
    d = {x: x % 17 for x in range(20000)}
    st = {x % 1000 for x in range(50000)}
    print(len(sq), sum(d.values()), len(st))
    z = sum(i * a - b for i, (a, b) in enumerate(zip(map(abs, range(-20000, 20000)), filter(lambda v: v % 2, range(80000)))))
    r = list(reversed(sorted(map(lambda v: (v * 7919) % 10007, range(20000)))))
    print(z, r[:3], r[-1])
    acc = accumulate_send()
    next(acc)
    for v in chain(range(20000), numbers(20000)):
        t = acc.send(v)
    print(t)
