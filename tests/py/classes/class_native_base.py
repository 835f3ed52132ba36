# Subclasses of native types: the native part, its construction and its slots.
class L(list):
    def first(self):
        return self[0]

l = L([3, 4, 5])
print(l, len(l), l.first(), l + [1], isinstance(l, list), type(l) is L)
l[0] = 9
del l[1]
print(l, [v for v in l], 5 in l, bool(L()))
try:
    l()
except TypeError as e:
    print("TypeError", e)
try:
    l + 5
except TypeError as e:
    print("TypeError", e)


# __init__ that builds the native part explicitly, with other arguments.
class Pair(list):
    def __init__(self, a, b):
        super().__init__([a, b])
        self.total = a + b

p = Pair(1, 2)
print(p, p.total, len(p))


# No __init__: the native part is built from the class-call arguments.
class D(dict):
    pass

d = D(a=1)
d["b"] = 2
print(d["a"], d["b"], len(d), "a" in d, isinstance(d, dict))


# Native part used before super().__init__(): refused.
class Early(list):
    def __init__(self):
        try:
            self[0]
        except NotImplementedError as e:
            print("NotImplementedError", e)
        try:
            iter(self)
        except NotImplementedError as e:
            print("NotImplementedError", e)
        super().__init__([7])

print(Early())


# A str subclass is indexed through its native part and prints as it.
class S(str):
    pass

s = S("hey")
print(s, s[1], len(s), s == "hey")
try:
    s[0] = "x"
except TypeError as e:
    print("TypeError", e)


# Exceptions as native bases.
class MyError(Exception):
    pass

class Coded(ValueError):
    def __init__(self, code):
        super().__init__("code", code)
        self.code = code

try:
    raise MyError(1, 2)
except Exception as e:
    print(type(e).__name__, e.args, repr(e), str(e))
try:
    raise Coded(5)
except ValueError as e:
    print(type(e).__name__, e.args, e.code, isinstance(e, Coded))
print(repr(MyError()), str(MyError("m")))


# Classes that cannot be made.
for bases in ((L, Pair), (L, L), (object, L)):
    try:
        type("X", bases, {})
        print("made")
    except TypeError as e:
        print("TypeError", e)
for args in (("X", [], {}), ("X", (), []), ("X", (1,), {}), ("X", (type(len),), {})):
    try:
        type(*args)
    except TypeError as e:
        print("TypeError", e.args)
try:
    type(None)()
except TypeError as e:
    print("TypeError", e)


# __new__ written as a plain function becomes a static method.
class N:
    def __new__(cls, v):
        if v < 0:
            return v
        o = object.__new__(cls)
        o.v = v
        return o

    def __init__(self, v):
        self.inited = True

n = N(4)
print(n.v, n.inited, N(-3))


class Bad:
    def __init__(self):
        return 0

try:
    Bad()
except TypeError as e:
    print("TypeError", e)


# An in-place operator answered by the native base gives the native part itself.
class L2(list):
    pass

y = L2([1])
y += [2]
print(type(y) is list, y)
