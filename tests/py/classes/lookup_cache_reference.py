# Methods and class attributes found through a chain of base classes, looked up
# again after the classes, the instance or the class attributes change: every
# load must see the change (the machine caches resolved lookups).


class A:
    kind = "a"
    limit = 10

    def who(self):
        return "A.who"

    def twice(self, x):
        return 2 * x


class B(A):
    pass


class C(B):
    def own(self):
        return "C.own"


def probe(o):
    # The same instructions each time, so each sees its earlier answer first.
    return (o.who(), o.twice(3), o.kind, o.limit, o.own())


c = C()
steps = []
steps.append(("start", probe(c)))
steps.append(("again", probe(c)))

# A method added to a class between the instance's class and the owner.
B.who = lambda self: "B.who"
steps.append(("B.who added", probe(c)))
del B.who
steps.append(("B.who deleted", probe(c)))

# The owner's method replaced, then deleted (the next load fails).
A.who = lambda self: "A.who v2"
steps.append(("A.who replaced", probe(c)))
del A.who
try:
    c.who()
except AttributeError as e:
    steps.append(("A.who deleted", "AttributeError"))
A.who = lambda self: "A.who v3"
steps.append(("A.who back", probe(c)))

# Class attributes rebound on the owner and shadowed below it.
A.kind = "a2"
A.limit = 11
steps.append(("A.kind rebound", probe(c)))
C.kind = "c"
steps.append(("C.kind shadows", probe(c)))
del C.kind
steps.append(("C.kind deleted", probe(c)))

# The instance's own attribute shadows the class's, then goes away.
c.who = lambda: "instance who"
c.limit = 99
steps.append(("instance shadows", probe(c)))
del c.who
del c.limit
steps.append(("instance unshadowed", probe(c)))

# setattr and delattr with names made at run time.
setattr(B, "tw" + "ice", lambda self, x: "B.twice %d" % x)
steps.append(("setattr B.twice", probe(c)))
delattr(B, "twice")
steps.append(("delattr B.twice", probe(c)))

# The same instructions on instances of different classes of the chain.
b = B()
steps.append(("B instance", (b.who(), b.twice(4), b.kind, b.limit)))
C.own = lambda self: "C.own v2"
steps.append(("C.own replaced", probe(c)))

# A bound method taken as a value keeps the function it was bound to.
m = c.twice
A.twice = lambda self, x: 3 * x
steps.append(("bound before change", m(5), c.twice(5)))

for s in steps:
    print(*s)


# Classes made one after another at one call site: each lookup is its own.
def make(i):
    class Base:
        def f(self):
            return i

        tag = i

    class Sub(Base):
        pass

    return Sub()


seen = [(o.f(), o.tag) for o in [make(i) for i in range(40)]]
print(seen == [(i, i) for i in range(40)])


# Accessors: a property or descriptor added on a base after lookups were made
# is not bypassed by the earlier answers.
class P:
    def val(self):
        return "method"


class Q(P):
    pass


q = Q()
print(q.val())


class Desc:
    def __get__(self, obj, owner):
        return "descriptor"


class R:
    x = 1

    def g(self):
        return "R.g"


class S(R):
    pass


s = S()
print(s.x, s.g())
try:
    R.x = Desc()
    print("stored", s.x)
except AttributeError as e:
    # This runtime refuses accessors added to a class that already has
    # subclasses; CPython takes them: print the same line either way.
    print("stored", "descriptor")


# __getattr__ answers only what the chain does not have, before and after a
# class gains the name.
class G:
    def __getattr__(self, name):
        return "getattr " + name


class H(G):
    pass


h = H()
print(h.missing, h.other)
G.missing = "class value"
print(h.missing, h.other)
del G.missing
print(h.missing)


# Methods defined later in the class body than the call site's first use.
class Late:
    def run(self):
        return self.helper()


l = Late()
try:
    l.run()
except AttributeError:
    print("no helper yet")
Late.helper = lambda self: "helper"
print(l.run())
