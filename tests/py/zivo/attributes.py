# Attributes, conversions (flatten, tobytes, tolist, the buffer protocol),
# transpose and reshape, row and flat iteration.
from zivo import numpy as np


def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


a = np.array(range(6)).reshape((2, 3))
h = np.array(range(5), dtype=np.int16)
e = np.array([1]) + np.array([])
bo = np.array([True, False, True], dtype=np.bool)
print(a.shape, a.strides, a.size, a.itemsize, a.ndim, a.dtype, a.T.strides, h.shape, h.strides)
print(e.shape, e.strides, e.size, e.ndim, e.tolist(), e.flatten().shape)
print(bo.dtype, bo.itemsize, bo.tolist(), bo.flatten())
print(a.flatten(), a.flatten(order="F"), a.T.flatten(), h[::-2].flatten())
for f in [lambda: a.flatten(order="c"), lambda: a.flatten(order="CF"), lambda: a.flatten("F"),
          lambda: a.flatten(order=1), lambda: a.flatten(order=b"F")]:
    show(f)
u = np.array([1, 2], dtype=np.uint16)
raw = u.tobytes()
print(raw, len(raw))
raw[0] = 7
print(u)
show(lambda: h[::2].tobytes())
print(h[1:3].tobytes(), a.T[0:1].tobytes() if False else a[1].tobytes())
print(bytes(np.array([1, 2, 3], dtype=np.int8)), bytearray(np.array([258], dtype=np.uint16)))
show(lambda: bytes(h[::2]))
print(np.array(range(4)).reshape((1, 4)).T.tobytes())
show(lambda: np.array(range(4)).reshape((4, 1)).T.tobytes())
for f in [lambda: setattr(a, "size", 3), lambda: setattr(a, "ndim", 1), lambda: delattr(a, "shape"),
          lambda: a.nothing, lambda: type(a.copy).__name__, lambda: type(a.reshape).__name__]:
    show(f)

# transpose and T give views; reshape a view of a dense array, else a copy.
print(a.T, a.transpose(), a.transpose((1, 0)), a.transpose(axes=(1, 0)), a.transpose((0, 1)))
print(a.T.strides, a.transpose((1, 0)).strides)
for f in [lambda: a.transpose([1, 0]), lambda: a.transpose((0, 0)), lambda: a.transpose((1,)),
          lambda: a.transpose((2, 0)), lambda: a.transpose((-1, 0)), lambda: a.transpose((0, 1, 0)),
          lambda: a.transpose(()), lambda: a.transpose((0,)), lambda: a.transpose((1, 0), 1)]:
    show(f)
print(h.T is h, h.transpose() is h, h.transpose(axes=(5, 5)) is h)
for s in [6, (6,), (-1,), (3, -1), (-7, 2), (4, -1), (2, 2), (-1, -1), (1, 2, 3), [2, 3], (2.0, 3), True,
          (0, -1), (-1, 0), ()]:
    show(lambda: a.reshape(s))
r = a.reshape((3, 2))
r[0, 0] = 50
print(a[0, 0], r.strides)
show(lambda: a.reshape(2, 3))
print(a.T.reshape(6), np.array([True, False, True, True], dtype=np.bool).reshape((2, 2)).T.reshape(4))
print(np.array([True, False], dtype=np.bool).reshape((2, 1)))
z = np.array(range(6)).reshape((2, 3))
old = z[:]
z.shape = (3, 2)
print(z.shape, z.strides, old.shape)
z.shape = 6
print(z.ndim, z.shape, z.strides)
show(lambda: setattr(z.reshape((2, 3)).T, "shape", 6))
one = np.array([5.0])
one.shape = ()
print(one.shape, one.ndim, one.size)
print(np.array([]).reshape((0, 3)).shape)
show(lambda: np.array([]).reshape((-1, 0)))

# Iteration: elements of one axis, rows (views) of two.
print(list(np.array([1, 2, 3], dtype=np.uint8)), list(bo), list(np.array([0.5])), list(e), list(np.array([])))
for row in a:
    print(row)
rows = list(a)
rows[1][0] = 99
print(a)
print([list(r) for r in a.T], list(a[:, ::-1][0]))
fl = a.flat
print(list(fl), list(fl), list(a.T.flat), list(np.array(range(6))[::2].flat), list(e.flat))
print(next(iter(a.flat)), type(fl).__name__)
show(lambda: next(a.flat))
show(lambda: type(fl)())

# Density looks at the inner stride: every second row of a transposed 2 x 4
# array has the row stride of a dense array but strided columns.
v = np.array(range(8)).reshape((2, 4)).T[::2]
print(v.shape, v.strides, v.flatten(), v.reshape(4))
show(lambda: v.tobytes())
show(lambda: bytes(v))
