# Attribute loads, method loads and stores on instances of user classes: own
# members, inherited methods and class values, __getattr__, properties,
# __setattr__ and the errors, each through plain and method-call syntax.
class Base:
    kind = "base"

    def who(self):
        return "Base.who"

    @staticmethod
    def st(x):
        return x * 2

    @classmethod
    def cm(cls):
        return cls.__name__


class Mid(Base):
    def mid(self):
        return "mid"


class Leaf(Mid):
    def __init__(self):
        self.a = 1


o = Leaf()
print(o.a, o.kind, o.who(), o.mid(), o.st(4), o.cm())
m = o.who
print(m())
f = o.st
print(f(5), o.cm.__name__ if hasattr(o.cm, "__name__") else "cm")

# A member shadows the class; deleting it uncovers the class value again.
o.kind = "own"
o.who = lambda: "own who"
print(o.kind, o.who())
del o.kind
del o.who
print(o.kind, o.who())

# Missing names: the same AttributeError through each instruction.
for get in (lambda: o.missing, lambda: o.missing(), lambda: Leaf.missing):
    try:
        get()
    except AttributeError as e:
        print("AttributeError:", e)
try:
    del o.missing
except AttributeError as e:
    print("AttributeError on delete")

# __dict__ and __class__ come from the generic lookup.
print(sorted(o.__dict__), o.__class__ is Leaf, o.__class__.__name__)


# __getattr__ answers only what the members and the class do not.
class Dyn:
    x = 10

    def __init__(self):
        self.y = 20

    def __getattr__(self, name):
        if name.startswith("no"):
            raise AttributeError(name)
        return "dyn " + name


d = Dyn()
print(d.x, d.y, d.zzz, d.meth.upper())
try:
    d.nothing()
except AttributeError as e:
    print("AttributeError:", e)


# Properties and __setattr__ make stores go through the class.
class Prop:
    def __init__(self):
        self._v = 0

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, value):
        self._v = value * 10


class Guard:
    def __setattr__(self, name, value):
        print("set", name, value)
        object.__setattr__(self, name, value)


p = Prop()
p.v = 3
print(p.v, p._v)
g = Guard()
g.a = 5
print(g.a)


class RO:
    @property
    def r(self):
        return 1


try:
    RO().r = 2
except AttributeError as e:
    print("AttributeError on read-only property")

# A property added to the class after instances exist.
class Late:
    pass


late = Late()
Late.q = property(lambda self: "prop q")
print(late.q)
try:
    late.q = 2
except AttributeError:
    print("AttributeError on late property")


# Many instances of classes that share attribute names in different orders.
class P1:
    def __init__(self, i):
        self.a = i
        self.b = i + 1


class P2:
    def __init__(self, i):
        self.b = i * 2
        self.a = i * 3
        self.c = 0


objs = [P1(i) if i % 2 else P2(i) for i in range(10)]
total = 0
for ob in objs:
    ob.a += 1
    total += ob.a + ob.b
print(total)

# One method call site seeing the class change under it, and instances of
# other classes: each call must find the method the class has now.
class Site:
    def f(self):
        return "Site.f"

    def g(self):
        return "Site.g"


class SiteChild(Site):
    def f(self):
        return "SiteChild.f"


class Other:
    def g(self):
        return "Other.g"

    def f(self):
        return "Other.f"


def call_f(objs):
    return [o.f() for o in objs]


s, c, t = Site(), SiteChild(), Other()
print(call_f([s, c, t, s]))
Site.f = lambda self: "replaced"
print(call_f([s, c, s]))
del SiteChild.f
print(call_f([c, s]))
for i in range(40):
    setattr(Site, "extra%d" % i, i)  # the class namespace grows
print(call_f([s, c, t]), s.extra39)
s.f = lambda: "member"
print(call_f([s, c]))
del Site.f
try:
    call_f([c])
except AttributeError as e:
    print("AttributeError", e)
print(call_f([t, s]))
