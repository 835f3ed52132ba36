# An uncaught exception's report through re-entrant frames: calls the machine
# makes itself, calls from native code (__init__, a sort key, map) and a
# generator resumed by a for loop each keep their entry and line, outermost first.
class Box:
    def __init__(self, n):
        self.n = level(n)


def level(n):
    if n == 0:
        return sorted([2, 1], key=explode)
    return level(n - 1)


def explode(x):
    for v in failing(x):
        return v


def failing(x):
    yield list(map(fail, [x]))


def fail(x):
    raise ValueError("bottom %d" % x)


def outer(n):
    try:
        return Box(n)
    finally:
        print("finally in outer")


outer(3)
