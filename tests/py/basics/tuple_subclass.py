# Tuple operations on instances of classes derived from tuple (and namedtuple).
from collections import namedtuple

class T(tuple):
    pass

class U(T):
    def total(self):
        return sum(self)

P = namedtuple("P", "x y")

class Q(P):
    pass

t = T((1, 2, 3))
u = U((4, 5))
q = Q(7, 8)
cases = [
    ("len", lambda: len(t)),
    ("index", lambda: (t[0], t[-1], u[1], q[0])),
    ("slice", lambda: (t[0:2], t[1:], u[:1], q[:])),
    ("in", lambda: (2 in t, 9 in t, 5 in u)),
    ("eq", lambda: (t == (1, 2, 3), (1, 2, 3) == t, t == u, q == (7, 8), (7, 8) == q, t != (1, 2))),
    ("order", lambda: (t < (1, 2, 4), (1, 2, 4) > t, u > t, t <= T((1, 2, 3)), (0,) < q)),
    ("add", lambda: ((0,) + t, t + (4,), t + u, u + t, q + t, () + q)),
    ("mul", lambda: (t * 2, u * 2, q * 1, t * 0)),
    ("count", lambda: (t.count(2), t.count(9), u.count(4), q.count(8))),
    ("method", lambda: u.total()),
    ("index_m", lambda: (t.index(3), t.index(2, 1), u.index(5, -1), q.index(8))),
    ("unpack", lambda: [a + b for a, b in (u, q)]),
    ("convert", lambda: (tuple(t), list(u), sorted(q, reverse=True), type(tuple(t)) is tuple)),
    ("hash", lambda: hash(t) == hash((1, 2, 3))),
    ("repr", lambda: (repr(t), str(u), repr(q))),
]
for name, f in cases:
    print(name, f())

a = t
a += u
print("iadd", a, t, type(a) is tuple)

for name, f in [("index_missing", lambda: t.index(9)), ("index_type", lambda: t["a"]),
                ("index_range", lambda: u[5]), ("add_list", lambda: t + [4])]:
    try:
        f()
    except (ValueError, TypeError, IndexError) as e:
        print(name, type(e).__name__)
