# async with: __aexit__ on a normal end, an exception (swallowed or raised
# again), a return, break and continue, nested items; and a program that
# shadows BaseException, which the clean-up code must not depend on.
log = []


class Manager:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    async def __aenter__(self):
        log.append(("enter", self.name))
        return self.name

    async def __aexit__(self, kind, value, tb):
        log.append(("exit", self.name, kind.__name__ if kind else None, str(value) if value else None))
        return self.swallow


def run(coro):
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value
    raise AssertionError("coroutine did not finish")


async def normal():
    async with Manager("a") as v:
        log.append(("body", v))
    return "done"


async def swallowed():
    async with Manager("b", swallow=True):
        raise ValueError("gone")
    return "after"


async def raised_again():
    async with Manager("c"):
        raise RuntimeError("kept")


async def returned():
    for i in range(3):
        async with Manager("d%d" % i):
            if i == 1:
                return i * 10
    return -1


async def loop_jumps():
    out = []
    for i in range(4):
        async with Manager("e%d" % i):
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
    return out


async def nested():
    async with Manager("f"), Manager("g", swallow=True) as g:
        raise IndexError(g)
    return "nested"


async def in_finally():
    try:
        return "try"
    finally:
        async with Manager("h"):
            log.append(("in finally",))


print(run(normal()))
print(run(swallowed()))
try:
    run(raised_again())
except RuntimeError as e:
    print("RuntimeError", e)
print(run(returned()))
print(run(loop_jumps()))
print(run(nested()))
print(run(in_finally()))
for entry in log:
    print(entry)

# A module-level name BaseException that is an unrelated exception class.
class BaseException(Exception):
    pass


async def shadowed():
    async with Manager("s"):
        raise ValueError("through")


log.clear()
try:
    run(shadowed())
except ValueError as e:
    print("ValueError", e)
print(log)
