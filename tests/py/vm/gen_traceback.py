# The report of an exception raised three generators down a yield-from
# delegation driven by next(), send() and a for loop from a function: one
# entry per generator level and per frame, innermost last.
def bottom(fail_at):
    n = 0
    while True:
        got = yield n
        n += 1
        if n == fail_at:
            raise ValueError("failed at %d with %r" % (n, got))


def middle(fail_at):
    return (yield from bottom(fail_at))


def top(fail_at):
    r = yield from middle(fail_at)
    return r


def drive():
    g = top(3)
    next(g)
    g.send("a")
    for v in g:
        pass


try:
    drive()
except ValueError as e:
    print("caught", e.args)
drive()
