# Numbers as operands: value-based promotion (the partner's dtype counts only
# for a number on the right), empty operands, unary operators, declined
# operators, and in-place operators with their casting checks.
from zivo import numpy as np


def show(f):
    try:
        r = f()
        print(r)
    except Exception as e:
        print(type(e).__name__, e)


u8 = lambda v: np.array(v, dtype=np.uint8)
i8 = lambda v: np.array(v, dtype=np.int8)
u16 = lambda v: np.array(v, dtype=np.uint16)
i16 = lambda v: np.array(v, dtype=np.int16)
fl = lambda v: np.array(v)

# Promotion of a number without partner, seen through `number - array` (the
# number is the left operand) and beside partners, through `array + number`.
for n in [5, 300, -1, -200, 65535, 65536, -32769, 2**24 + 1, 1.5, True, False]:
    show(lambda: n + u8([0]))
for n in [5, 200, -1, 32767, 32768, 65535]:
    show(lambda: i8([0]) + n)
    show(lambda: i16([0]) + n)
for n in [200, 300]:
    show(lambda: u16([0]) + n)
    show(lambda: fl([0]) + n)
    show(lambda: np.array([True], dtype=np.bool) + n)
print((u8([0]) + (2**24 + 1))[0] == 2**24)
show(lambda: u8([0]) + 2**40)
show(lambda: u8([1]) + [1, 2])
show(lambda: u8([1]) + [[[1]]])
show(lambda: 5 - i8([1]))
show(lambda: i8([1]) - 5)

# Reflected forms that the array answers, and those it declines.
a = i8([1, 2, 4])
for f in [lambda: 1 + a, lambda: 2.5 * a, lambda: 2 / a, lambda: 2 ** a, lambda: a // 2, lambda: a | 1,
          lambda: 2 // a, lambda: 2 | a, lambda: 2 ^ a, lambda: 2 & a, lambda: 2 % a, lambda: 2 << a,
          lambda: a % 2, lambda: a << 1, lambda: 3 < a, lambda: 3 == a, lambda: 3 != a, lambda: a == a,
          lambda: a != a, lambda: a == "x", lambda: 2 in a, lambda: 3 in a, lambda: "x" in a]:
    show(f)

# Broadcasting failures come before the operator is looked at.
b23 = fl([[1, 2, 3], [4, 5, 6]])
for f in [lambda: b23 + fl([1, 2]), lambda: b23 % fl([1, 2]), lambda: b23 + fl([[1], [2]]),
          lambda: fl([[1], [2]]) * fl([1, 2, 3]), lambda: fl([1, 2, 3]) + fl([])]:
    show(f)

# Empty operands are answered without a loop.
e = fl([])
eu = u8([])
for f in [lambda: e == 1, lambda: e < 1, lambda: e != fl([1]), lambda: e + 1, lambda: eu + 1,
          lambda: eu + i8([]), lambda: e / 2, lambda: e ** 2, lambda: e // 2, lambda: e | 1, lambda: e % 2,
          lambda: fl([1, 2]) + e, lambda: u16([]) - i16([]), lambda: (u8([]) * i8([])).dtype]:
    show(f)
x = fl([])
x += 1
print(x)
x = fl([])
x //= 2
print(x)

# Integer floor division by zero raises instead of trapping; floats give IEEE values.
show(lambda: i8([7, 1]) // i8([2, 0]))
show(lambda: u8([7]) // 0)
show(lambda: fl([1.0, -1.0, 0.0]) // u8([0, 0, 0]))
# The float32 nearest 0.1 (a Python float on the board drops two mantissa bits).
tenth = fl([0])
tenth.tobytes()[:] = bytes([0xCD, 0xCC, 0xCC, 0x3D])
show(lambda: fl([1.0]) // tenth)

# Unary operators.
for f in [lambda: +u8([1, 0]), lambda: -u8([1, 0]), lambda: -i8([-128]), lambda: -fl([0.0]), lambda: -u16([1]),
          lambda: abs(i16([-32768, -5])), lambda: abs(u8([200])), lambda: abs(fl([-0.0, -2.5])),
          lambda: ~i8([0, 5]), lambda: ~u16([0]), lambda: ~np.array([True, False], dtype=np.bool), lambda: ~fl([1]),
          lambda: -np.array([True, False], dtype=np.bool), lambda: len(u8([1, 2, 3, 4])),
          lambda: len(fl([[1, 2, 3], [4, 5, 6]])), lambda: len(e + 1), lambda: bool(u8([0])), lambda: bool(e),
          lambda: hash(e)]:
    show(f)
p = u8([1, 2])
print(+p is p)

# In-place operators write into the left array and keep its dtype.
def inplace(arr, op, value):
    names = {"arr": arr, "value": value}
    try:
        exec("arr " + op + " value", names)
    except Exception as ex:
        print(op, type(ex).__name__, ex, arr)
        return
    print(op, names["arr"], names["arr"] is arr)


inplace(u8([250, 5]), "+=", 10)
inplace(i8([100]), "+=", 100)
inplace(i16([256]), "*=", 128)
inplace(u16([0]), "-=", 1)
inplace(i16([-32768]), "-=", 1)
inplace(u16([1]), "*=", i8([-1]))
inplace(u8([7]), "+=", 300)
inplace(i8([0]), "+=", 200)
inplace(u8([10]), "-=", -1)
for v in [1.5, 70000, [1, 2]]:
    inplace(u8([1, 2]), "+=", v)
    inplace(i16([1, 2]), "+=", v)
    inplace(fl([1, 2]), "+=", v)
inplace(i16([4]), "/=", 2)
inplace(u8([4]), "**=", 2)
inplace(fl([1.0, 0.0, -1.0]), "/=", 0)
inplace(fl([2.0, 3.0]), "**=", 2)
inplace(fl([4.0]), "**=", 0.5)
inplace(fl([-8.0]), "**=", 0.5)
inplace(fl([[0, 1, 2], [3, 4, 5]]), "+=", fl([10, 20, 30]))
inplace(fl([[0, 1, 2], [3, 4, 5]]), "+=", fl([[10], [20]]))
inplace(fl([[0, 1, 2], [3, 4, 5]]), "+=", fl([7]))
inplace(fl([1, 2, 3]), "+=", fl([[1, 2, 3], [4, 5, 6]]))
inplace(fl([[1, 2, 3]]), "+=", fl([[1, 2, 3], [4, 5, 6]]))
inplace(np.array([True, False], dtype=np.bool), "+=", 1)
inplace(u8([1]), "+=", True)
inplace(u8([1]), "|=", 2)
inplace(u8([9]), "//=", 2)
# Views: the shared data changes, and an overlapping right operand is read as the walk reaches it.
a = fl([0, 1, 2, 3, 4, 5])
b = a[::2]
b += 10
print(a)
a = fl([[0, 1, 2], [3, 4, 5]])
b = a.T
b += fl([10, 20])
print(a)
a = fl([1, 2, 3, 4])
a += a[::-1]
print(a)
