# Generators: send, throw, close, yield from with a return value, generator
# expressions, and a coroutine driven by hand.
def counter(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            i = got
        else:
            i += 1
    return 'finished'

g = counter(5)
print(next(g), next(g), g.send(3), next(g))
try:
    next(g)
except StopIteration as e:
    print('stop value', e.value)

def catcher():
    try:
        yield 1
        yield 2
    except ValueError as e:
        yield 'caught %s' % e
    finally:
        print('catcher finally')

c = catcher()
print(next(c))
print(c.throw(ValueError('boom')))
c.close()

def closing():
    try:
        yield 1
    except GeneratorExit:
        print('got GeneratorExit')
        raise

cl = closing()
next(cl)
cl.close()

def inner():
    x = yield 'a'
    y = yield 'b'
    return x + y

def outer():
    r = yield from inner()
    yield 'inner returned %d' % r

o = outer()
print(next(o), o.send(10), o.send(32))
print(list(x * x for x in range(5) if x % 2 == 0))
print(sum(i for i in range(101)))

def gen_in_gen():
    yield from range(3)
    yield from [10, 20]

print(list(gen_in_gen()))

async def add(a, b):
    return a + b

async def compute():
    x = await add(1, 2)
    y = await add(x, 10)
    return y

coro = compute()
try:
    coro.send(None)
except StopIteration as e:
    print('coroutine result', e.value)
