# Native methods, operators and slots on instances of user subclasses of every
# native type that can be subclassed work on the native part, and refuse it
# with NotImplementedError while it is not built yet.
import io
from array import array
from collections import OrderedDict, deque

# type, constructor arguments, method calls (name, arguments), operators with another operand
CASES = [
    (set, ([1, 2],), [("add", (3,)), ("copy", ()), ("remove", (1,)), ("discard", (2,)), ("update", ([5],)),
                      ("union", ([7],)), ("intersection", ([1],)), ("difference", ([1],)), ("isdisjoint", ([9],)),
                      ("issubset", ([1, 2, 3],)), ("symmetric_difference", ({1, 9},)), ("pop", ()), ("clear", ())],
     {1, 3}),
    (frozenset, ([1, 2],), [("copy", ()), ("union", ([7],)), ("issuperset", ([1],)), ("isdisjoint", ([1],))], {1, 3}),
    (bytearray, (b"ab",), [("append", (99,)), ("extend", (b"cd",)), ("find", (b"b",)), ("decode", ()),
                           ("upper", ()), ("split", ()), ("startswith", (b"a",))], b"xy"),
    (bytes, (b"ab",), [("find", (b"b",)), ("decode", ()), ("upper", ()), ("count", (b"a",)), ("hex", ())], b"xy"),
    (str, ("ab",), [("upper", ()), ("find", ("b",)), ("split", ("a",)), ("replace", ("a", "z")), ("encode", ()),
                    ("format", ()), ("join", (["1", "2"],)), ("startswith", ("a",))], "xy"),
    (tuple, ((1, 2),), [("count", (1,)), ("index", (2,))], (5,)),
    (int, (3,), [("to_bytes", (2, "little"))], 4),
    (float, (1.5,), [], 2.0),
    (list, ([1, 2],), [("append", (3,)), ("pop", ()), ("index", (1,)), ("count", (1,)), ("copy", ()),
                       ("extend", ([7],)), ("reverse", ()), ("sort", ())], [9]),
    (dict, ({1: 2},), [("get", (1,)), ("keys", ()), ("copy", ()), ("setdefault", (3, 4)), ("pop", (1,)),
                       ("update", ({5: 6},)), ("popitem", ())], {7: 8}),
    (OrderedDict, ({1: 2},), [("get", (1,)), ("copy", ()), ("move_to_end", (1,)), ("popitem", ())], {7: 8}),
    (deque, ((1, 2), 5), [("append", (3,)), ("appendleft", (0,)), ("pop", ()), ("popleft", ()), ("extend", ([4],))], None),
    (array, ("b", [1, 2]), [("append", (3,)), ("extend", ([4],))], array("b", [5])),
    (ValueError, ("bad",), [], None),
    (io.StringIO, ("ab\ncd",), [("readline", ()), ("read", (1,)), ("write", ("z",)), ("getvalue", ()), ("seek", (0,))], None),
    (io.BytesIO, (b"ab\ncd",), [("readline", ()), ("read", ()), ("write", (b"z",)), ("getvalue", ())], None),
]
OPERATORS = ["+", "-", "*", "|", "&", "^", "<", "<=", "==", "!=", "%"]
SLOTS = [("len", len), ("bool", bool), ("str", str), ("list", list), ("hash", hash), ("int", int), ("iter", lambda o: list(iter(o)))]


def outcome(f):
    try:
        r = f()
    except Exception as e:
        return type(e).__name__
    if isinstance(r, (set, frozenset)):
        return sorted(r)
    if isinstance(r, dict):
        return sorted(r.items())
    if type(r).__name__ == "dict_view":
        return sorted(r)
    if isinstance(r, (deque, io.StringIO, io.BytesIO)):
        return type(r).__name__
    return r


def as_native(T, o):
    # The plain native object equal to the subclass instance [o].
    if T in (io.StringIO, io.BytesIO):
        return T(o.getvalue())
    if T is deque:
        return deque(o, 5)
    if T is array:
        return array("b", o)
    if T is ValueError:
        return ValueError(*o.args)
    if T in (dict, OrderedDict):
        return T(o.items())
    return T(o)


for T, args, calls, other in CASES:
    class Sub(T):
        pass
    differ = []
    for name, margs in calls:
        s = Sub(*args)
        n = T(*args)
        got = outcome(lambda: getattr(s, name)(*margs))
        want = outcome(lambda: getattr(n, name)(*margs))
        if got != want or outcome(lambda: as_native(T, s)) != outcome(lambda: n):
            differ.append(name)
    if other is not None:
        for op in OPERATORS:
            for expr in ("a %s b" % op, "b %s a" % op):
                got = outcome(lambda: eval(expr, {"a": Sub(*args), "b": other}))
                want = outcome(lambda: eval(expr, {"a": T(*args), "b": other}))
                both = outcome(lambda: eval(expr, {"a": Sub(*args), "b": Sub(*args)}))
                same = outcome(lambda: eval(expr, {"a": T(*args), "b": T(*args)}))
                # dict's update (and so |) takes only a plain dict as a mapping.
                if (got != want or both != same) and not (T in (dict, OrderedDict) and op == "|"):
                    differ.append(expr)
    for slot_name, f in SLOTS:
        # Identity hashes and the generic print of classes without a print slot differ by nature.
        if slot_name == "hash" and T in (set, bytearray, list, dict, OrderedDict, deque, array, ValueError):
            continue
        if slot_name in ("str", "hash") and T in (io.StringIO, io.BytesIO, deque):
            continue
        if outcome(lambda: f(Sub(*args))) != outcome(lambda: f(T(*args))):
            differ.append(slot_name)
    print(T.__name__, "differs:", differ)

# Before super().__init__() the native part is the placeholder: every native
# method and slot refuses it.
for T, args, calls, other in CASES:
    methods = []
    slots = []

    class Early(T):
        def __init__(self, *a):
            for name, margs in calls:
                methods.append(outcome(lambda: getattr(self, name)(*margs)))
            for slot_name, f in SLOTS:
                if slot_name not in ("str", "hash"):
                    slots.append(outcome(lambda: f(self)))
            slots.append(outcome(lambda: self + other))
            methods.append(hasattr(self, calls[0][0]) if calls else True)

    Early(*args)
    print(T.__name__, "early:", sorted(set(str(x) for x in methods)), slots)

# A native method reached through a user class checks its receiver as the
# native type's own method does.
for T, args, calls, other in CASES:
    if not calls:
        continue
    class Sub(T):
        pass
    name, margs = calls[0]
    print(T.__name__, outcome(lambda: getattr(Sub, name)(5, *margs)), outcome(lambda: getattr(T, name)(5, *margs)))

# The native part made after an __init__ that never calls super().__init__().
class Late(bytearray):
    def __init__(self, *a):
        pass


c = Late(b"ab")
c.append(1)
print(c, len(c), c[0])
# The other operand of a native operator may be a subclass instance.
class S(set):
    pass


print(sorted({1} | S([1, 4])), sorted(frozenset([2]) & S([2, 3])), {1} == S([1]), {1} < S([1, 2]))
