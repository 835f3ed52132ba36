# Instances made by calling a class whose __init__ is a plain function: the
# arguments it binds, what it returns, what it raises, and classes changed
# between calls (the machine remembers what it found in the classes).


class Point:
    def __init__(self, x, y=0, *rest, scale=1, **extra):
        self.x = x * scale
        self.y = y * scale
        self.rest = rest
        self.extra = sorted(extra.items())


class Plain:
    pass


class Base:
    def __init__(self, v):
        self.v = v
        self.trail = ["Base"]


class Child(Base):
    def __init__(self, v):
        super().__init__(v + 1)
        self.trail.append("Child")


class Inherits(Child):
    pass


class Outer:
    class Inner:
        def __init__(self, a, b):
            self.ab = (a, b)


def show(p):
    return (type(p).__name__, p.x, p.y, p.rest, p.extra)


# Argument binding: positional, defaults, *rest, keywords, **extra, spreads.
calls = [
    lambda: Point(1),
    lambda: Point(1, 2),
    lambda: Point(1, 2, 3, 4),
    lambda: Point(1, scale=3),
    lambda: Point(y=5, x=2),
    lambda: Point(1, 2, z=9, w=8),
    lambda: Point(*(4, 5, 6), **{"scale": -1, "k": 0}),
]
for make in calls:
    print(show(make()))

# Binding errors leave nothing behind and are TypeErrors.
for bad in (lambda: Point(), lambda: Point(1, x=2), lambda: Base(), lambda: Base(1, 2)):
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")

print(type(Plain()).__name__)
c = Child(1)
print(c.v, c.trail, type(c).__name__)
i = Inherits(10)
print(i.v, i.trail, type(i).__name__)
print(Outer.Inner(1, "b").ab)
holder = Outer()
print(holder.Inner(2, "c").ab)
print(sorted(Point(7, 8).__dict__.items()))


# What __init__ returns: only None is taken; the call's value is the instance
# even when __init__ rebinds its own first parameter.
class Rebinds:
    def __init__(self, n):
        self.n = n
        self = None


class Returns:
    def __init__(self, value):
        self.value = value
        if value is not None:
            return value


class GeneratorInit:
    def __init__(self):
        yield 1


r = Rebinds(3)
print(type(r).__name__, r.n)
print(type(Returns(None)).__name__)
for value in (0, "text", [1], Returns(None)):
    try:
        Returns(value)
        print("accepted")
    except TypeError as e:
        print("TypeError", e)
try:
    GeneratorInit()
except TypeError as e:
    print("TypeError", e)


# What __init__ raises reaches the caller's handler; the half-made instance is
# not bound, and construction goes on working afterwards.
class Fails:
    made = []

    def __init__(self, n):
        Fails.made.append(self)
        if n % 3 == 0:
            raise ValueError("bad %d" % n)
        self.n = n


results = []
for n in range(7):
    f = None
    try:
        f = Fails(n)
        results.append(f.n)
    except ValueError as e:
        results.append(str(e))
        results.append(f)
print(results, len(Fails.made))


def nested_fail():
    try:
        return Fails(3)
    finally:
        print("finally ran")


try:
    nested_fail()
except ValueError as e:
    print("caught", e)


# Construction nested deeply: __init__ builds the next node, as a recursive
# call would, far past what native recursion allows.
class Node:
    def __init__(self, depth):
        self.child = Node(depth - 1) if depth > 0 else None
        self.depth = depth


n = Node(300)
count = 0
while n is not None:
    count += 1
    n = n.child
print(count)


# A class changed between calls: __init__ replaced, added to a base, deleted,
# a __new__ given and taken away. Each call must see the class as it is now.
class Mutable:
    def __init__(self):
        self.tag = "first"


def make_tag():
    m = Mutable()
    return getattr(m, "tag", "none")


steps = [make_tag()]
def second(self):
    self.tag = "second"
Mutable.__init__ = second
steps.append(make_tag())
del Mutable.__init__
steps.append(make_tag())


class Sub(Mutable):
    pass


def make_sub():
    return getattr(Sub(), "tag", "none")


steps.append(make_sub())
def base_init(self):
    self.tag = "base"
Mutable.__init__ = base_init
steps.append(make_sub())


def custom_new(cls):
    o = object.__new__(cls)
    o.tag = "from new"
    return o


Sub.__new__ = custom_new
steps.append(make_sub())
del Sub.__new__
steps.append(make_sub())
print(steps)
