# A class namespace that a program holds as a dict (locals() in the class body,
# the dict given to type()) changes the class when the dict changes: loads
# made before and after such a change through the same instructions see it.


class Base:
    def m(self):
        return "Base.m"

    v = 1


class Mid(Base):
    ns = locals()


class Leaf(Mid):
    pass


def probe(o):
    return (o.m(), o.v)


o = Leaf()
print(probe(o), probe(o))
Mid.ns["m"] = lambda self: "Mid.m via dict"
Mid.ns["v"] = 2
print(probe(o))
del Mid.ns["m"]
del Mid.ns["v"]
print(probe(o))

d = {"m": lambda self: "T.m"}
T = type("T", (Base,), d)


class U(T):
    pass


u = U()
print(probe(u), probe(u))
d["m"] = lambda self: "T.m changed"
d["v"] = 3
print(probe(u))
del d["m"]
print(probe(u))


# locals() kept in a structure of the class body.
class W(Base):
    held = [locals()]


class X(W):
    pass


x = X()
print(probe(x))
W.held[0]["m"] = lambda self: "W.m via held dict"
print(probe(x))


# __init__ of a class over a native base put in and taken out through such a
# dict: instances made before and after see it.
class Held(IndexError):
    ns = locals()


def held_init(self, *a):
    super(Held, self).__init__("via dict", *a)


print(Held(1).args)
Held.ns["__init__"] = held_init
print(Held(2).args)
del Held.ns["__init__"]
print(Held(3).args, Held(4).args)


# The same through a first base of two.
class HeldBase:
    ns = locals()


class Two(HeldBase, KeyError):
    pass


print(Two(1).args)
HeldBase.ns["__init__"] = lambda self, *a: print("HeldBase init", a)
print(Two(2).args)
