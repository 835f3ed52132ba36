# The board's msgpack: the hook rules, what is not a container, stream and
# format errors, size checks before allocation, and ExtType.
import io
from collections import OrderedDict, namedtuple
import msgpack


def attempt(f, *args, **kw):
    try:
        r = f(*args, **kw)
        print(r if not isinstance(r, msgpack.ExtType) else ("ext", r.code, r.data))
    except Exception as e:
        print(type(e).__name__, e)


def packed(obj, **kw):
    s = io.BytesIO()
    try:
        msgpack.pack(obj, s, **kw)
        return s.getvalue().hex()
    except Exception as e:
        return "%s %s after %s" % (type(e).__name__, e, s.getvalue().hex())


def unpacked(hexdata, **kw):
    attempt(msgpack.unpack, io.BytesIO(bytes.fromhex(hexdata)), **kw)


calls = []


def as_text(v):
    calls.append(1)
    return str(v)


def as_list(v):
    return list(v)


def same(v):
    calls.append(1)
    return v


Point = namedtuple("Point", "x y")
for v in (2 ** 64, -2 ** 63 - 1, OrderedDict(), Point(1, 2), {1}, [1, {2}], range(2)):
    print(packed(v), packed(v, default=as_text))
print(packed({1}, default=as_list), packed(5, default=None))
calls.clear()
print(packed({3}, default=same), len(calls))
loop = [1]
loop.append(loop)
print(packed(loop)[:40])
print(packed(msgpack.ExtType(1, 5)))


class Caller:
    def __call__(self, v):
        return 0

    def method(self, v):
        return 0


def make_closure():
    k = 1

    def inner(v):
        return k
    return inner


for hook in (print, Caller().method, dict, Caller(), make_closure(), 5, "f"):
    print(packed({2}, default=hook)[:40])
attempt(msgpack.unpack, io.BytesIO(b"\xc0"), ext_hook=dict)
attempt(msgpack.pack, 1, b"")
attempt(msgpack.pack, 1, io.BytesIO(), None)
attempt(msgpack.pack, 1)
attempt(msgpack.unpack, 5)

# Decoder errors and size checks.
for h in ("", "cd01", "c1", "dd40000000", "df20000000", "de001001020304", "8191010200", "a2c328", "d9", "c600000002ab"):
    unpacked(h)
# An announced array too large for memory fails before any element is read.
for flag in (True, False):
    try:
        msgpack.unpack(io.BytesIO(bytes.fromhex("dd3fffffff")), use_list=flag)
    except MemoryError:
        print("MemoryError")
unpacked("8191010200", use_list=False)
unpacked("d40561")
unpacked("d4ff00")
unpacked("c70005")
unpacked("d40561", ext_hook=lambda code, data: (code, data))
unpacked("cf0000000000000001")
unpacked("d3ffffffffffffffff")
unpacked("cb3ff8000000000000")
for flag in (0, [], "x"):
    unpacked("9101", use_list=flag)
attempt(msgpack.unpack, io.BytesIO(b"\x91" * 100000))

# Several values in one stream, read back one per call.
s = io.BytesIO()
for v in (1, "two", [3], {4: 5}):
    msgpack.pack(v, s)
s.seek(0)
print(msgpack.unpack(s), msgpack.unpack(s), msgpack.unpack(s), msgpack.unpack(s))

# ExtType.
for args, kw in (((0, b""), {}), ((127, b"x"), {}), ((128, b""), {}), ((-1, b""), {}), ((), {"code": 3, "data": 4}),
                 ((True, b"t"), {}), ((1,), {}), ((1, 2, 3), {}), (("1", b""), {}), ((1, b""), {"kind": 2})):
    attempt(msgpack.ExtType, *args, **kw)
e = msgpack.ExtType(5, b"d")
for code in (128, -1, 0, 127):
    try:
        e.code = code
    except AttributeError as err:
        print("AttributeError", err)
    print(e.code)
e.data = [1]
print(e.data, e == e, e == msgpack.ExtType(127, [1]), repr(e), {e: 1}[e])
for name in ("code", "data"):
    try:
        delattr(e, name)
    except AttributeError as err:
        print("AttributeError", err)
neg = msgpack.unpack(io.BytesIO(bytes.fromhex("d4ff00")))
try:
    neg.code = neg.code
except AttributeError as err:
    print("AttributeError", err, neg.code)
