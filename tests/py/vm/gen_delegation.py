# Generators driven from bytecode through next(), send(), throw() and close(),
# with a three-deep yield-from delegation between the driver and the
# generator that yields: values and sent values pass through every level,
# return values become the value of yield from, exceptions raised inside come
# out at the driver, throws and closes reach the innermost generator, finally
# blocks run, and the errors of a running, just-started or finished generator.
log = []


def inner(tag):
    try:
        got = yield tag + ":1"
        log.append("inner got %r" % (got,))
        got = yield tag + ":2"
        log.append("inner got %r" % (got,))
        if got == "raise":
            raise KeyError("from inner")
        if got == "stop":
            raise StopIteration("leaks")
        return "ret-" + tag
    except ValueError as e:
        log.append("inner caught %r" % (e.args,))
        yield "recovered"
        return "after-recover"
    except GeneratorExit:
        log.append("inner exit")
        raise
    finally:
        log.append("inner finally")


def middle(tag):
    try:
        r = yield from inner(tag)
        log.append("middle r=%r" % (r,))
        return "mid-" + str(r)
    finally:
        log.append("middle finally")


def outer(tag):
    r = yield from middle(tag)
    log.append("outer r=%r" % (r,))
    yield "outer-last"
    return "out"


def drive(name, steps):
    # steps: ("next",), ("send", v), ("throw", exc), ("close",)
    g = outer(name)
    out = []
    for step in steps:
        try:
            if step[0] == "next":
                out.append(next(g))
            elif step[0] == "send":
                out.append(g.send(step[1]))
            elif step[0] == "throw":
                out.append(g.throw(step[1]))
            else:
                out.append(("closed", g.close()))
        except StopIteration as e:
            out.append(("StopIteration", e.args))
        except Exception as e:
            out.append((type(e).__name__, e.args))
    print(name, out)
    print("  log", log)
    del log[:]


CASES = [
    ("plain", [("next",), ("send", "a"), ("send", "b"), ("next",), ("next",)]),
    ("raise", [("next",), ("send", 1), ("send", "raise"), ("next",)]),
    ("stop", [("next",), ("send", 1), ("send", "stop"), ("next",)]),
    ("throw", [("next",), ("throw", ValueError("v")), ("send", "x"), ("next",), ("next",)]),
    ("throwk", [("next",), ("throw", TypeError("t")), ("next",)]),
    ("throwcls", [("next",), ("throw", ValueError), ("next",), ("next",)]),
    ("close", [("next",), ("send", 2), ("close",), ("next",)]),
    ("closeinner", [("next",), ("close",), ("close",)]),
    ("fresh", [("send", "early"), ("next",), ("close",)]),
    ("finished", [("next",), ("send", 1), ("send", 2), ("next",), ("next",), ("send", 3)]),
]
for name, steps in CASES:
    drive(name, steps)


# The same through for loops and yield from over a generator expression.
def flatten(xs):
    for x in xs:
        if isinstance(x, list):
            yield from flatten(x)
        else:
            yield x


print(list(flatten([1, [2, [3, [4, [5]]], 6], [[7]]])))
print(sum(x for x in flatten([[i, [i * 2]] for i in range(5)])))


# A generator that catches GeneratorExit and returns: yield from raises the
# GeneratorExit again in the delegating generator.
def swallow():
    try:
        yield 1
    except GeneratorExit:
        log.append("swallowed")
        return "swallowed-ret"


def deleg():
    try:
        r = yield from swallow()
        log.append("deleg resumed %r" % (r,))
    except GeneratorExit:
        log.append("deleg exit")
        raise


g = deleg()
print(next(g), g.close(), log)
del log[:]


# A generator that yields when closed.
def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield 2


def wrap():
    yield from stubborn()


g = wrap()
next(g)
try:
    g.close()
except RuntimeError as e:
    print("RuntimeError", e.args)


# Running and just-started errors, reached from inside the delegation.
def selfish():
    yield next(me)


me = selfish()
try:
    next(me)
except ValueError as e:
    print("ValueError", e.args)


def starter():
    yield from fresh_gen


fresh_gen = outer("x")
try:
    fresh_gen.send(5)
except TypeError as e:
    print("TypeError", e.args)
st = starter()
print(next(st))


# send() and next() of a generator of another module's code with a return
# value, and the value of StopIteration for each form.
def ret_value(v):
    yield "only"
    return v


for v in (None, 0, "val", (1, 2)):
    g = ret_value(v)
    next(g)
    try:
        g.send("s")
    except StopIteration as e:
        print("send StopIteration", e.args, e.value)
    g = ret_value(v)
    next(g)
    try:
        next(g)
    except StopIteration as e:
        print("next StopIteration", e.args, e.value)


# Coroutines awaiting coroutines, driven by send().
class Yielder:
    def __await__(self):
        got = yield "suspend"
        return got * 2


async def leaf(x):
    v = await Yielder()
    return v + x


async def mid(x):
    return await leaf(x) + await leaf(x + 1)


async def top():
    try:
        return await mid(10)
    finally:
        log.append("top finally")


del log[:]
c = top()
print(c.send(None), c.send(1))
try:
    c.send(2)
except StopIteration as e:
    print("coroutine result", e.value, log)


# A delegate of another module runs with that module's globals, and the
# delegating generator, next() and send() get their own back.
import gen_helper

SCALE = 1


def local_then_other():
    yield SCALE
    yield from gen_helper.scaled(3)
    yield SCALE


h = gen_helper.scaled(3)
print(list(local_then_other()), next(h), h.send(None), SCALE)
