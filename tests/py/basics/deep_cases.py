# Shared by the deep_*.py tests: every recursive native path a program can
# drive (equality, ordering, containment, hashing, printing, copying, the
# collector) on self-containing and deeply nested structures ends with
# RuntimeError "maximum recursion depth exceeded" or an answer, never a crash.
import gc
from collections import OrderedDict, deque


def outcome(name, f):
    try:
        r = f()
    except RuntimeError as e:
        r = "RuntimeError: %s" % e
    print(name, r if isinstance(r, (bool, str)) else type(r).__name__)


def self_containing():
    a = []
    b = [a]
    a.append(b)
    outcome("list == list (cycle)", lambda: a == b)
    outcome("list < list (cycle)", lambda: a < b)
    outcome("list in list (cycle)", lambda: [b] in [a])
    outcome("repr list (cycle)", lambda: repr(a))
    d = {}
    d[1] = d
    outcome("repr dict (cycle)", lambda: repr(d))
    outcome("dict == dict (cycle)", lambda: d == {1: {1: d}})
    o = OrderedDict()
    o["k"] = o
    outcome("repr OrderedDict (cycle)", lambda: repr(o))
    q = deque((), 4)
    q.append(q)
    outcome("deque in deque (cycle)", lambda: 5 in q)
    outcome("copy of a cycle", lambda: a.copy() == b.copy())
    outcome("collect", lambda: gc.collect())


def nested(depth):
    # Two equal structures built apart, so that no comparison ends early on identity.
    def build(make):
        x = 0
        for i in range(depth):
            x = make(x)
        return x

    t, u = build(lambda x: (x,)), build(lambda x: (x,))
    outcome("hash tuple", lambda: hash(t))
    outcome("tuple == tuple", lambda: t == u)
    outcome("tuple < tuple", lambda: t < u)
    outcome("tuple in list", lambda: t in [u])
    outcome("tuple as dict key", lambda: {t: 1})
    outcome("repr tuple", lambda: repr(t))
    t = u = None
    l, m = build(lambda x: [x]), build(lambda x: [x])
    outcome("list == list", lambda: l == m)
    outcome("list <= list", lambda: l <= m)
    outcome("str of list", lambda: str(l))
    outcome("sorted lists", lambda: sorted([l, m]))
    l = m = None
    d, e = build(lambda x: {1: x}), build(lambda x: {1: x})
    outcome("dict == dict", lambda: d == e)
    outcome("repr dict", lambda: repr(d))
    outcome("collect", lambda: gc.collect())
