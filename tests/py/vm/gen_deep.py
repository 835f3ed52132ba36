# Generators 1,000 deep, resumed from bytecode: a yield-from chain driven by
# next(), send(), throw() and close(), a chain of for loops over generators,
# and a chain whose levels call functions; with a 256 KiB frame stack none of
# it runs out, and the chain works again after a deep exception.
DEPTH = 1000
finals = [0]


def chain(n):
    if n == 0:
        total = 0
        try:
            while True:
                v = yield total
                if v is None:
                    return total
                total += v
        except ValueError as e:
            yield "caught %s at the bottom" % e.args
            raise KeyError("bottom")
    try:
        r = yield from chain(n - 1)
    finally:
        finals[0] += 1
    return r + 1


g = chain(DEPTH)
print(next(g), g.send(5), g.send(7))
try:
    g.send(None)
except StopIteration as e:
    print("returned", e.value, "finally blocks", finals[0])

finals[0] = 0
g = chain(DEPTH)
next(g)
print(g.throw(ValueError("v")))
try:
    next(g)
except KeyError as e:
    print("KeyError", e.args, "finally blocks", finals[0])

finals[0] = 0
g = chain(DEPTH)
next(g)
g.send(1)
g.close()
print("closed, finally blocks", finals[0])


def loops(n):
    if n == 0:
        yield from range(3)
        return
    for x in loops(n - 1):
        yield x + 1


print(list(loops(DEPTH)))


def step(x):
    return x * 2


def calling(n):
    if n == 0:
        yield 1
        yield 2
        return
    for v in calling(n - 1):
        yield step(v) % 1000003


print(list(calling(DEPTH)), sum(next(calling(d)) for d in range(0, DEPTH, 100)))
