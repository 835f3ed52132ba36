# One attribute, method or global instruction run over objects whose maps
# differ (other classes, other attribute orders, grown, shrunk, deleted
# entries): each run gives what a fresh lookup would.
class A:
    def __init__(self, order):
        for name in order:
            setattr(self, name, name.upper())

    def who(self):
        return "A.who"


class B(A):
    def who(self):
        return "B.who"


class Getattr:
    def __getattr__(self, name):
        if name == "who":
            return lambda: "fallback who"
        return "fallback " + name


class Prop:
    @property
    def x(self):
        return "property x"

    @staticmethod
    def who():
        return "static who"


def read_x(o):
    try:
        return o.x
    except AttributeError as e:
        return "AttributeError: %s" % e


def call_who(o):
    try:
        return o.who()
    except AttributeError as e:
        return "AttributeError: %s" % e


def store_x(o, v):
    o.x = v
    return o.x


orders = ["x", "yx", "abcdefghx", "zyxwvutsrqponm"]
objs = [A(order) for order in orders] + [B("qx"), B(""), Getattr(), Prop(), A("")]
for o in objs:
    print(type(o).__name__, read_x(o), call_who(o))
for o in objs[:6]:
    print(store_x(o, len(o.__dict__)))

# Members deleted, re-added and grown past a rehash between runs of one instruction.
a = A("abx")
for step in range(6):
    if step == 2:
        del a.x
    if step == 3:
        a.x = "back"
    if step == 4:
        for i in range(40):
            setattr(a, "extra%d" % i, i)
    if step == 5:
        a.who = lambda: "member who"
    print(step, read_x(a), call_who(a))


# Globals: defined, shadowing a builtin, deleted again.
def use_len():
    return len("abc")


def use_g():
    try:
        return g
    except NameError as e:
        return "NameError"


print(use_len(), use_g())
len = lambda s: "shadowed"
g = "global g"
print(use_len(), use_g())
del len, g
print(use_len(), use_g())
for i in range(30):
    globals()["filler%d" % i] = i
g = "after growth"
print(use_g())


# Methods: replaced on the class, added to a subclass later, shadowed by an
# instance member, deleted so the base's shows again.
class Base:
    def m(self):
        return "Base.m"


class Own(Base):
    def m(self):
        return "Own.m"


class Inherits(Base):
    pass


Made = type("Made", (Base,), {"m": lambda self: "Made.m"})


def call_m(o):
    return o.m()


objs = [Own(), Inherits(), Made(), Own(), Base()]
for step in range(5):
    if step == 1:
        Own.m = lambda self: "Own.m replaced"
    if step == 2:
        Inherits.m = lambda self: "Inherits.m added"
    if step == 3:
        objs[3].m = lambda: "member m"
    if step == 4:
        del Own.m
    print(step, [call_m(o) for o in objs])


# Method loads through other class shapes: two bases, a native base,
# static and class methods and a property further up.
class Left:
    def side(self):
        return "Left.side"


class Right:
    def side(self):
        return "Right.side"

    def only_right(self):
        return "Right.only_right"


class Both(Left, Right):
    pass


class Listish(list):
    def side(self):
        return "Listish.side %d" % len(self)


class Kinds(Base):
    @staticmethod
    def side():
        return "static side"

    @classmethod
    def only_right(cls):
        return "classmethod of %s" % cls.__name__

    @property
    def prop(self):
        return "prop"


class Deeper(Kinds):
    pass


def side(o):
    return o.side()


for o in [Both(), Listish([1, 2]), Kinds(), Deeper(), Left()]:
    print(type(o).__name__, side(o), o.m() if hasattr(o, "m") else "-", o.only_right() if hasattr(o, "only_right") else "-")
print(Deeper().prop, Both().only_right(), Listish().append(5), Deeper().missing if hasattr(Deeper, "missing") else "no missing")
