# Closures: shared cells, nonlocal, late binding and closures over loop variables.
def counter():
    n = 0

    def inc(step=1):
        nonlocal n
        n += step
        return n

    def get():
        return n

    return inc, get

inc, get = counter()
inc()
inc(5)
print(get())
inc2, get2 = counter()
print(inc2(), get())

def late():
    fs = []
    for i in range(3):
        fs += [lambda: i]
    return [f() for f in fs]

def early():
    return [(lambda i=i: i)() for i in range(3)]

print(late(), early())

def outer():
    x = "outer"

    def middle():
        def inner():
            return x
        return inner

    x = "changed"
    return middle()()

print(outer())

def make_adders():
    return [lambda v, k=k: v + k for k in (1, 10)]

print([f(1) for f in make_adders()])

g = 1
def uses_global():
    global g
    g += 1
    return g

print(uses_global(), g)

def unbound():
    def f():
        return y
    try:
        f()
    except NameError as e:
        print("NameError", e)
    y = 2
    return f()

print(unbound())

def kw(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, kw)

print(kw(1, c=3), kw(1, 5, 6, 7, c=8, e=9))
print(kw.__name__, (lambda: 0).__name__)

# Parameters that inner functions capture: each call's own cells, holding
# the argument or the default, rebound by the function and by nonlocal.
def capture(a, b=2):
    def both():
        return a, b
    def bump():
        nonlocal b
        b += 100
    a += 1
    bump()
    return both

firsts = [capture(1), capture(10, 20), capture(*[5]), capture(0.5, b=-100)]
print([f() for f in firsts])
