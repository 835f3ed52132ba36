# __getattr__, __setattr__, __delattr__ and object's own methods.
class G:
    def __init__(self):
        self.real = 1

    def __getattr__(self, name):
        return "got " + name

g = G()
print(g.real, g.other, g.x)
g.fn = 5
print(g.fn)
# Names the attribute machinery uses itself never reach __getattr__.
for name in ("__setattr__", "__delattr__", "__get__", "__set__", "__delete__", "__set_name__"):
    try:
        getattr(g, name)
        print(name, "found")
    except AttributeError:
        print(name, "AttributeError")

# A callable returned by __getattr__ is called without the instance.
class Proxy:
    def __getattr__(self, name):
        return lambda *a: (name, a)

print(Proxy().method(1, 2))


class Logged:
    def __init__(self):
        self.log = []
        object.__setattr__(self, "direct", 0)

    def __setattr__(self, name, value):
        if name != "log":
            self.log += [(name, value)]
        object.__setattr__(self, name, value)

    def __delattr__(self, name):
        self.log += [("del", name)]
        object.__delattr__(self, name)

x = Logged()
x.a = 1
x.a = 2
del x.a
print(x.log, x.direct)
try:
    x.a
except AttributeError:
    print("AttributeError")


class Frozen:
    def __setattr__(self, name, value):
        raise AttributeError("frozen")

f = Frozen()
try:
    f.y = 1
except AttributeError as e:
    print("AttributeError", e)
object.__setattr__(f, "y", 2)
print(f.y)
object.__delattr__(f, "y")
try:
    object.__delattr__(f, "y")
except AttributeError as e:
    print("AttributeError", e)

# object's methods refuse what is not a user instance.
for call in (lambda: object.__setattr__(5, "x", 1), lambda: object.__setattr__(f, 1, 2),
             lambda: object.__new__(int), lambda: object.__new__(object), lambda: object.__new__(5),
             lambda: object(1), lambda: object.__init__(f, 1)):
    try:
        call()
    except TypeError as e:
        print("TypeError", e.args)

o1 = object()
print(o1 is not object(), object.__init__(f))

# object.__new__ makes an instance without running __init__.
class Point:
    def __init__(self):
        self.x = 1

q = object.__new__(Point)
print(type(q) is Point, hasattr(q, "x"))
