# Subscripts: integers, negative indices, slices with steps on both axes,
# tuples, views sharing storage, stores with broadcasting and conversion,
# Boolean masks (read and write), and the refused forms.
from zivo import numpy as np


def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


def store(t, index, value):
    t[index] = value


a = np.array([1, 2, 3, 4, 5], dtype=np.uint8)
b = np.array(range(6), dtype=np.int16).reshape((2, 3))
for f in [lambda: a[-1], lambda: a[5], lambda: a[-6], lambda: a[::-1], lambda: a[::-1].strides,
          lambda: a[3:1], lambda: a[3:1].shape, lambda: a[1:4:2], lambda: a[::-2], lambda: a[()],
          lambda: a[1, 2], lambda: b[1, 2, 0], lambda: b[1, 2], lambda: b[-1, -3], lambda: b[1], lambda: b[:, 1],
          lambda: b[:, 1].strides, lambda: b[::-1], lambda: b[::-1, ::-2], lambda: b[0:1, 1:],
          lambda: a[1.5], lambda: a[None], lambda: a["x"], lambda: a[[True, False, True, False, True]],
          lambda: a[(1.5,)], lambda: b[0, None], lambda: b[True, 0], lambda: a[::0], lambda: a[2**40],
          lambda: np.array([1.0])[0], lambda: np.array([True, False], dtype=np.bool)[1]]:
    show(f)

# Views share storage: stores through a view change the source and back.
v = a[::-1]
v[0] = 9
print(a, v)
a[1:3] = 7
print(a, v)
w = a[1:4]
w[:] = [10, 20, 30]
print(a)
c = np.array(range(5), dtype=np.uint8)
c[3:1] = 7
c[5:] = 7
c[0] = []
print(c)
show(lambda: store(c, slice(1, 3), [7, 8, 9]))
c[0:1] = [7, 8, 9]
c[2] = [7, 8, 9]
print(c)
b[1] = 5
print(b)
b[0:2] = [1, 2, 3]
print(b)
b[:, 0] = [[8], [9]]
print(b)
d = np.array([1, 2, 3, 4], dtype=np.uint8)
d[1:] = d[:-1]
print(d)
d[0] = 2.5
d[1] = 3.4
print(d)
for bad in [-1, 256]:
    show(lambda: store(d, 0, bad))
print(d)
e = np.array([0, 0], dtype=np.int8)
e[0] = -2.5
print(e)
f = np.array([False, False], dtype=np.bool)
f[0] = 5
print(f, f.tolist(), f == 1)
try:
    del a[0]
except ValueError as ex:
    print(ex)
# Unsupported index kinds: loads give None, stores do nothing.
a[1.5] = 3
a[None] = 3
print(a)

# Boolean masks: a copy on load, in-place conversion on store.
m = np.array([1, 2, 3, 4, 5], dtype=np.uint8)
sel = m[m > 2]
sel[0] = 100
print(sel, m)
show(lambda: m[m > 10])
show(lambda: m[m > 10].ndim)
short = np.array([True, False, True, False], dtype=np.bool)
show(lambda: m[short])
show(lambda: store(m, short, 1))
g = np.array(range(6), dtype=np.int16).reshape((2, 3))
gm = np.array([True, False, True, True, False, True], dtype=np.bool)
print(g[gm])
g[gm] = [10, 20, 30, 40]
print(g)
show(lambda: g[np.array([True, False], dtype=np.bool)])
show(lambda: m[np.array([0, 1, 2, 3, 4], dtype=np.uint8)])
show(lambda: m[np.array([[True]], dtype=np.bool)])
for value in [0, [10, 20, 30], [10, 20], 300, -1, 3.7, -3.7, float("nan"), []]:
    t = np.array([1, 2, 3, 4, 5], dtype=np.uint8)
    t[t > 2] = value
    print(value, t)
t = np.array([1, 2, 3], dtype=np.float)
t[t > 1] = 7
print(t)
bm = np.array([True, False, True], dtype=np.bool)
print(bm[bm], bm[bm].dtype)
# A Boolean array holding a byte other than 0 and 1 still selects.
k = np.array([False, False, False], dtype=np.bool)
k[1] = 2
print(np.array([7, 8, 9], dtype=np.uint8)[k])
# A mask view with a step.
n = np.array([10, 20, 30], dtype=np.uint8)
print(n[np.array([True, False, False, True, True, False], dtype=np.bool)[::2]])
# Steps far beyond the axis: one element each, strides computed in 64 bits
# (the 32-bit product wrapped).
q = np.arange(12).reshape((3, 4))
print(q[::-10**9, ::-10**9], q[::10**9], q[1, ::-2**31 + 1], q[::2**31 - 1, 1:])
