# ==, != and `in` over tuples: the items' own equality where they have one
# (subclasses of tuple, str and int with __eq__, raising mid-way), the same
# object, NaN, nested and self-containing structures, and deep trees.
log = []

class S(str):
    def __eq__(self, other):
        log.append(("S", str(self), other))
        return str(self) == other

class I(int):
    def __eq__(self, other):
        log.append(("I", int(self), other))
        return False

class T(tuple):
    def __eq__(self, other):
        log.append(("T", len(self)))
        return True

class Boom:
    def __eq__(self, other):
        raise ValueError("eq of Boom")

boom = Boom()
nan = float("nan")
shared = [1, 2]
big = 2**40
cases = [
    ("qstr and built str", lambda: (("ab" + "c", 1) == ("abc", 1), ("op", "ab"[1:]) != ("op", "b"))),
    ("int kinds", lambda: ((1, True, 2**40) == (True, 1, big), (0,) == (False,), (1,) == (1.0,), (big + 1,) == (big,))),
    ("str subclass", lambda: ((S("x"), 2) == ("x", 2), ("x", 2) == (S("x"), 2), (S("y"),) != ("x",))),
    ("str in", lambda: ("/x/"[0:2] in ("//", "/x"), "ab" + "c" in ("abd", "abc"), "q" * 40 in ("q" * 39, "q" * 40),
                        "z" * 40 in ("z" * 41,), "x" in (1, S("x")), S("y") in ("x", "y"), "//" in (2**40, b"//"))),
    ("int subclass", lambda: ((I(3),) == (3,), (3,) == (I(3),), I(3) in (3, 4), 4 in (I(3), 4))),
    ("tuple subclass", lambda: ((T((1,)),) == ((2,),), ((2,),) == (T((1,)),), T((9,)) in ((1,), (2,)))),
    ("nested", lambda: (((1, ("a", (2,))), 3) == ((1, ("a", (2,))), 3), ((1, ("a", (2,))),) == ((1, ("a", (3,))),))),
    ("in", lambda: (("op", "-") in (("op", "+"), ("op", "-")), ("op", "*") in (("op", "+"),), 1.0 in (1,), "x" in (), big in (0, 2**40))),
    ("same object", lambda: ((shared,) == (shared,), (boom,) == (boom,), boom in (boom,))),
    ("nan", lambda: ((nan,) == (nan,), nan in (nan,), (nan,) != (nan,), [nan] == [nan], nan in [nan])),
    ("order", lambda: (((1, 2), 3) < ((1, 3), 0), ((1, 2), 3) < ((1, 2), 4), (("a",), 1) > (("a",), 0), ((1,), 2) <= ((1,), 2))),
    ("raise mid-way", lambda: (1, boom, 3) == (1, 7, 3)),
    ("raise after a difference", lambda: ((1, boom) == (2, 7), (1, boom) != (2, boom))),
    ("raise in in", lambda: ((1, 2) in ((0, 0), (1, 2), (boom, 0)), (5, 5) in ((0, 0), (boom, 0)))),
    ("list in tuple", lambda: (([1, [2]],) == ([1, [2]],), ([1, [2]],) == ([1, [3]],))),
]
for name, f in cases:
    del log[:]
    try:
        r = f()
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print(name, r, log)

# A list holding itself: the same object inside equal tuples.
me = []
me.append(me)
print((me, 1) == (me, 1), (1, me) in ((1, me),))

# Trees of tuples too deep for the native stack end in an exception.
a = b = ()
for i in range(100000):
    a = (a, i)
    b = (b, i)
for op in ["==", "!=", "in", "<"]:
    try:
        if op == "==":
            a == b
        elif op == "!=":
            a != b
        elif op == "in":
            a in (b,)
        else:
            a < b
        print(op, "no exception")
    except Exception as e:
        print(op, type(e).__name__)
