# Generators run by for loops: values, return, exceptions (a StopIteration
# raised inside becomes RuntimeError), finally blocks on break and close,
# re-entry refused, another module's generator (its globals), resumes mixed
# with next() and throw(), and loops over generators deep in calls.
import gen_helper


def count(n):
    i = 0
    while i < n:
        yield i
        i += 1
    return "done"


def fails(n):
    yield n
    raise ValueError("fails after %d" % n)


def stops():
    yield 1
    raise StopIteration


def guarded(log):
    try:
        yield "a"
        yield "b"
    finally:
        log.append("finally")


def reenter(holder):
    yield 1
    for x in holder[0]:
        yield x


print(list(count(5)), [x * x for x in count(4)], sum(count(100)))
try:
    for v in fails(3):
        print("got", v)
except ValueError as e:
    print(e)
try:
    for v in stops():
        print("got", v)
except RuntimeError as e:
    print(e)

log = []
g = guarded(log)
for v in g:
    print(v)
    break
print(log)
g.close()
print(log)
log2 = []
print(list(guarded(log2)), log2)

holder = [None]
holder[0] = g = reenter(holder)
try:
    for v in g:
        print("re", v)
except ValueError as e:
    print(e)

g = count(6)
for v in g:
    if v == 2:
        break
print(next(g), [v for v in g])
try:
    next(g)
except StopIteration:
    print("exhausted")


def pairs(n):
    for a in count(n):
        for b in count(a):
            yield a, b


print(list(pairs(4)))
print(list(gen_helper.scaled(3)), gen_helper.SCALE)

g = count(10)
for v in g:
    break
try:
    g.throw(ValueError("thrown"))
except ValueError as e:
    print("thrown", e)
print(list(g))


def down(n):
    return 0 if n == 0 else 1 + down(n - 1)


def deep_loop(n):
    if n:
        return deep_loop(n - 1)
    return [down(v * 100) for v in count(4)]


def gen_deep(n):
    for v in count(n):
        yield down(v * 300)


print(deep_loop(1000), list(gen_deep(5)))
