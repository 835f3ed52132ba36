# Calls and scopes: defaults, keyword-only, *args/**kwargs in definitions and
# calls, closures with nonlocal, global, lambdas, decorators, unpacking.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 2, 3, 4, c=5, e=6, d=7))
print(f(*[1, 2], **{'c': 3, 'z': 0}))

def make_counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

inc = make_counter()
inc()
inc(5)
print(inc())

total = 0
def add_global(x):
    global total
    total += x
add_global(3)
add_global(4)
print(total)

def deco(tag):
    def wrap(fn):
        def inner(*a, **k):
            return '%s(%s)' % (tag, fn(*a, **k))
        return inner
    return wrap

@deco('outer')
@deco('inner')
def greet(name):
    return 'hi ' + name

print(greet('board'))
square = lambda x: x * x
print(list(map(square, range(4))))
a, *rest, z = [1, 2, 3, 4, 5]
print(a, rest, z)
(p, q), r = (1, 2), 3
print(p, q, r)
print([(i, j) for i in range(3) for j in range(i)])
print(sorted({k: v for k, v in zip('abc', range(3))}.items()))
print(sorted({x % 3 for x in range(10)}))

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
print(fib(20))

try:
    f()
except TypeError as e:
    print('TypeError')
