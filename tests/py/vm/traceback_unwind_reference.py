# Traceback entries as exceptions unwind: one per frame left, innermost
# first, for catches at each depth, unwindings longer than the entries a
# landing appends at once, finally blocks, re-raises that add to a kept
# traceback, generators, calls from native code, and a StopIteration that
# ends a for loop (its frame's entry must not reach the next exception).
import traceback


def entries(e):
    text = "".join(traceback.format_exception(type(e), e, e.__traceback__))
    out = []
    for line in text.splitlines():
        if line.startswith('  File "'):
            at = line.split('", line ')[1]
            out.append(at.replace(", in ", ":"))
    return out


def down(n, exc):
    if n == 0:
        raise exc
    return down_odd(n - 1, exc)


# Two functions in turn, so that no entry line repeats (CPython's printer
# folds runs of one line).
def down_odd(n, exc):
    if n == 0:
        raise exc
    return down(n - 1, exc)


# Caught at each depth, across the size of a batch and past it.
for depth in (0, 1, 2, 15, 16, 17, 40):
    try:
        down(depth, KeyError(depth))
    except KeyError as e:
        got = entries(e)
        print(depth, len(got), got[:3], got[-3:])


# A finally block between the raise and the catch runs and adds no entry of
# its own when the exception goes on; an except that does not match neither.
def with_finally(n):
    try:
        down(n, ValueError("through finally"))
    finally:
        print("finally at", n)


def wrong_except(n):
    try:
        with_finally(n)
    except TypeError:
        print("not here")


try:
    wrong_except(3)
except ValueError as e:
    print(entries(e))


# The same object raised again adds the frames of the second unwinding.
kept = IndexError("kept")
for round in range(3):
    try:
        down(round, kept)
    except IndexError as e:
        print("round", round, len(entries(e)), entries(e)[-1])


# Re-raised from a handler with a bare raise, then with raise ... from.
def reraise():
    try:
        down(2, LookupError("inner"))
    except LookupError:
        raise


def chain():
    try:
        reraise()
    except LookupError as e:
        raise RuntimeError("outer") from e


try:
    chain()
except RuntimeError as e:
    print("outer", entries(e))
    print("cause", entries(e.__cause__))


# A generator's frame, resumed by a for loop, then by next().
def gen(n):
    yield 1
    down(n, ArithmeticError("in generator"))
    yield 2


def drive_for():
    for v in gen(2):
        pass


try:
    drive_for()
except ArithmeticError as e:
    print("for", entries(e))
g = gen(1)
next(g)
try:
    next(g)
except ArithmeticError as e:
    print("next", entries(e))


# Through native code calling back into Python: a sort key, map, __init__.
def key(x):
    return down(1, ZeroDivisionError("key"))


class Made:
    def __init__(self):
        down(2, AttributeError("init"))


for call in (lambda: sorted([2, 1], key=key), lambda: list(map(key, [1])), Made):
    try:
        call()
    except (ZeroDivisionError, AttributeError) as e:
        print(type(e).__name__, entries(e))


# A StopIteration raised by __next__ ends the loop; its entries stay its own.
class Stopper:
    def __init__(self):
        self.stop = StopIteration()
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise self.stop
        return self.n


s = Stopper()
print("loop", [v for v in s], list(Stopper()))
try:
    down(1, OSError("after the loop"))
except OSError as e:
    print("after loop", entries(e))
