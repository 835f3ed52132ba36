# Properties, descriptors and __set_name__.
class P:
    def __init__(self):
        self._x = 0

    @property
    def x(self):
        return self._x

    @x.setter
    def x(self, v):
        self._x = v * 2

    @x.deleter
    def x(self):
        print("deleting")
        self._x = None

    @property
    def ro(self):
        return "read-only"

p = P()
p.x = 5
print(p.x)
del p.x
print(p.x, p.ro)
for act in ("set", "del"):
    try:
        if act == "set":
            p.ro = 1
        else:
            del p.ro
    except AttributeError as e:
        print("AttributeError", e)
print(type(P.x).__name__)


class Desc:
    def __set_name__(self, owner, name):
        print("set_name", owner.__name__, name)
        self.name = name

    def __get__(self, obj, objtype):
        return (self.name, objtype.__name__)

    def __set__(self, obj, value):
        print("set", self.name, value)


class NonData:
    def __get__(self, obj, objtype):
        return "nondata"


class C:
    a = Desc()
    b = NonData()

c = C()
print(c.a)
c.a = 5
print(c.a, c.__dict__)
print(c.b)
c.b = "own"
print(c.b)


# A property's refusal is final even with __setattr__ defined.
class PS:
    @property
    def p(self):
        return 1

    def __setattr__(self, n, v):
        print("setattr", n, v)

ps = PS()
ps.q = 2
try:
    ps.p = 3
except AttributeError as e:
    print("AttributeError", e)

# Special accessors cannot be added to a class that already has subclasses.
class Base:
    pass

class Derived(Base):
    pass

for name, value in (("__setattr__", lambda s, n, v: None), ("prop", property(lambda s: 1)),
                    ("d", NonData()), ("__add__", lambda s, o: 1), ("n", 5)):
    try:
        setattr(Base, name, value)
        print(name, "stored")
    except AttributeError as e:
        print(name, "AttributeError", e)


# __set_name__: called once per value whose hook binds, after the class is
# complete; a nested class's own function is not called.
class Hook:
    def __set_name__(self, owner, name):
        print("hook", name, owner.__name__, hasattr(owner, "later"))


class Owner:
    h = Hook()

    class Nested:
        def __set_name__(self, owner, name):
            print("nested called")

    later = 1
