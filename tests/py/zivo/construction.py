# Arrays from Python objects: nesting, element types, packing errors, copies,
# conversion between element types and byte swapping.
from zivo import numpy as np
import zivo


def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


cases = [
    lambda: np.array([1, 2, 3]),
    lambda: np.array(range(3), dtype=np.int16),
    lambda: np.array([[1, 2], [3, 4]]),
    lambda: np.array([[1, 2], [3]]),
    lambda: np.array([[1], [2, 3]]),
    lambda: (np.array([]).shape, np.array([[], []]).shape, np.array([""]).shape, np.array("").shape),
    lambda: np.array([[[1]]]),
    lambda: np.array([[[]]]),
    lambda: np.array("ab"),
    lambda: np.array(["ab"]),
    lambda: np.array(b"AB"),
    lambda: np.array({3: "x"}),
    lambda: np.array([True, False]),
    lambda: np.array([1, 0, 2], dtype=np.bool),
    lambda: np.array([0.5, None], dtype=np.bool),
    lambda: np.array([0, 2, None, "x", 0.0], dtype=np.bool),
    lambda: np.array([1.5], dtype=np.uint8),
    lambda: np.array([256], dtype=np.uint8),
    lambda: np.array([1, 2, 300], dtype=np.uint8),
    lambda: np.array([1, [2]]),
    lambda: np.array(5),
    lambda: np.array(x for x in range(3)).ndim,
    lambda: np.ndarray([1, 2]),
    lambda: np.ndarray(),
    lambda: np.ndarray([1], 98),
    lambda: np.ndarray([1], 98, 3),
    lambda: np.array([1], dtype="f"),
    lambda: np.array([1], dtype=0),
    lambda: np.array([1], dtype=ord("d")),
    lambda: np.array([1], typ=1),
    lambda: np.array([-1, 2**31], dtype=np.int16),
    lambda: np.array([2**40, -2**40]),
]
for f in cases:
    show(f)

# An array argument is always copied (and converted).
a = np.array([1, -2, 3], dtype=np.int16)
b = np.array(a, dtype=np.int16)
b[0] = 9
print(a, b, np.array(a), np.array(np.array([1, 0], dtype=np.bool), dtype=np.uint8))
show(lambda: np.array(a, dtype=np.uint8))

# Conversion of floats into integers rounds half away from zero; out-of-range raises.
f = np.array([1.5, 2.5, -0.5, -1.5, 0.49])
print(np.array(f, dtype=np.int16), np.array(np.array([0.4, 0.6, -0.7]), dtype=np.bool))
print(np.array(np.array([0, 5, -3], dtype=np.int16), dtype=np.bool))
for v, t in [(300.0, np.uint8), (float("nan"), np.uint8), (float("nan"), np.int8), (float("inf"), np.int16)]:
    show(lambda: np.array(np.array([v]), dtype=t))
show(lambda: np.array(np.array([-1], dtype=np.int16), dtype=np.uint8))

# copy and byteswap.
h = np.array([1, 256, -2], dtype=np.int16)
c = h.copy()
c[0] = 5
print(h, c, h[::-1].copy(), h[::-1].copy().strides)
s = h.byteswap()
print(s, h)
s = h.byteswap(inplace=True)
print(s, h, s is h)
h.byteswap(inplace=0)
print(h)
print(np.array([1.0]).byteswap().tobytes(), np.array([1.0]).tobytes())
print(np.array([1, 2], dtype=np.uint8).byteswap(), np.array([True], dtype=np.bool).byteswap())
show(lambda: h.byteswap(True))
show(lambda: h.copy(1))
show(lambda: h.byteswap(inplace=True, x=1))

# zivo.dtype and the dtype attribute.
print(zivo.dtype(np.array([1], dtype=np.uint16)), np.array([1.0]).dtype, np.array([1], dtype=np.bool).dtype)
print(zivo.dtype("?"), zivo.dtype(b"h"), zivo.dtype("f"))
for x in ["ff", "", "i", 102, [1]]:
    show(lambda: zivo.dtype(x))
