# Classes: attributes, methods, class attributes, type() and the subclass tests.
class Point:
    dims = 2

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def norm1(self):
        return (self.x if self.x > 0 else -self.x) + (self.y if self.y > 0 else -self.y)

    @staticmethod
    def origin():
        return Point(0, 0)

    @classmethod
    def make(cls, v):
        return cls(v, v)


p = Point(3, -4)
print(p.x, p.y, p.norm1(), p.dims, Point.dims)
print(Point.origin().norm1(), Point.make(2).x, p.make(5).y)
d = p.__dict__
print(len(d), d['x'], d['y'])
try:
    d['z'] = 1
except TypeError:
    print('TypeError')
p.w = 1
print('w' in d, 'w' in p.__dict__)
p.dims = 3
print(p.dims, Point.dims)
Point.dims = 7
print(Point.dims, Point(1, 1).dims)
del p.dims
print(p.dims)
print(Point.__name__, type(p) is Point, type(Point) is type)
print(Point.__bases__ == (object,))

# A function stored on the instance is not bound.
p.f = lambda: "plain"
print(p.f())

# An unbound method called through the class.
print(Point.norm1(Point(1, 2)))

# type() with one and three arguments
print(type(5) is int, type("s") is str, type(None).__name__)
T = type("T", (Point,), {"z": 9})
t = T(1, 2)
print(t.z, t.x, isinstance(t, Point), T.__name__, T.__bases__ == (Point,))

# isinstance / issubclass
class A:
    pass

class B(A):
    pass

class E(A):
    pass

class D(B, E):
    pass

print(issubclass(D, A), issubclass(D, E), issubclass(A, D), issubclass(A, A))
print(isinstance(D(), (int, E)), isinstance(5, ()), isinstance(5, object), issubclass(A, object))
print(isinstance("s", (int, (str,))))
for bad in (lambda: isinstance(1, 5), lambda: isinstance(1, [int]), lambda: issubclass(5, 7)):
    try:
        bad()
    except TypeError as e:
        print("TypeError", e)

# Depth-first lookup: P's value wins over R's.
class P:
    x = 1

class Q(P):
    pass

class R:
    x = 2

class S(Q, R):
    pass

print(S.x, S().x)

# Instance attributes shadow class attributes; missing ones raise.
try:
    p.missing
except AttributeError as e:
    print("AttributeError", e)
try:
    del p.missing
except AttributeError as e:
    print("AttributeError", e)
try:
    Point.missing
except AttributeError as e:
    print("AttributeError", e)

# The namespace dict given to type() is the class's own, not a copy.
ns = {"a": 1}
K = type("K", (), ns)
ns["b"] = 2
K.c = 3
print(K.b, ns["c"], K.__dict__["a"])
snap = K.__dict__
K.d = 4
print("d" in snap, "d" in K.__dict__)
try:
    snap["e"] = 5
except TypeError:
    print("TypeError")
bases = (A, E)
M = type("M", bases, {})
print(M.__bases__ is bases, B.__bases__ == (A,), object.__bases__, type.__dict__ == {})

class Named:
    __name__ = "other"

print(Named.__name__, Named().__name__)
for target, name in ((int, "x"), (K, "zz")):
    try:
        if name == "x":
            int.x = 1
        else:
            del K.zz
    except AttributeError as e:
        print("AttributeError", e)
print(type(int) is type, type(K) is type, str(K), repr(K))
