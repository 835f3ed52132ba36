# Reductions, sorts and transforms of zivo.numpy where the library's own rules
# decide (NumPy is the reference for the rest, in tests/ref): Python sequences,
# NaN, heap order of ties, keepdims, ddof, 16-bit position limits, in-place
# sorts of views, and the argument errors with their messages.
from zivo import numpy as np
from casecheck import attempt, show

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool
nan = float("nan")


# Sequences: sums are floats, min/max return the item itself, axis is ignored.
for expr in ["np.sum([1, 2, 3])", "np.mean(range(5))", "np.std([1, 2, 3, 4])", "np.std([1, 2, 3, 4], ddof=1)",
             "np.std([1, 2, 3, 4], ddof=4)", "np.sum([])", "np.mean(())", "np.std(range(0))",
             "np.max([1, 2.5, 2])", "np.max([True, 0])", "np.max([2, 2.0])", "np.argmax(range(5))",
             "np.argmax([3, 7, 7])", "np.sum([1, 2], axis=7)", "np.argmax((3, 1), axis=-5)", "np.all([1, 2], axis=5)",
             "np.all([])", "np.any([])", "np.any([0, None, '', 5])", "np.all('abc')", "np.all(3)", "np.any(0.0)",
             "np.max([16777217, 16777216])"]:
    attempt(expr, lambda: eval(expr))

# Arrays: NaN never replaces the best so far; ties keep the first; -0.0 is false.
f = np.array([nan, 1, 2])
g = np.array([1, nan, 3])
for expr in ["np.max(f)", "np.argmax(f)", "np.max(g)", "np.argmax(g)", "np.min(np.array([1, nan, 0]))",
             "np.all(np.array([nan]))", "np.any(np.array([-0.0, 0.0]))", "np.sum(np.array([inf, 1.0]))",
             "np.sum(np.array([1.0, inf]))", "np.mean(np.array([inf, 1.0]))",
             "np.argmin(np.array([[5, 4, 1], [1, 6, 7]], dtype=i16))",
             "np.argmax(np.array([1, 9, nan, 9, 3, 9, 0, 2, 9, 1, 9, nan]))", "np.max(np.array([-0.0, 0.0]))",
             "np.min(np.array([0.0, 5, -0.0]))", "np.argmin(np.array([9] * 13 + [2, 5, 6, 7, 2, 3], dtype=u8))",
             "np.argmax(np.array([nan] + [1] * 20))", "np.max(np.array([-1] * 20 + [-0.0] + [-1] * 5 + [0.0] + [-2] * 13))",
             "np.argmax(np.array([-1] * 20 + [-0.0] + [-1] * 5 + [0.0] + [-2] * 13))",
             "np.argmin(np.array([1] * 17 + [0.0] + [1] * 3 + [-0.0] * 19))",
             "np.argmax(np.array([7] * 33 + [8] + [1] * 40 + [8], dtype=i16))", "np.min(np.array([3, nan, 2, 2, 1, nan, 1, 4, 5, 6, 1])[::-1])"]:
    inf = float("inf")
    attempt(expr, lambda: eval(expr))

# Integer sums: whole arrays round the float product, axis sums wrap.
w = np.array([200, 100], dtype=u8)
bb = np.array([True, False, True], dtype=b1)
m = np.array([[1, 2], [3, 4]], dtype=u8)
for expr in ["np.sum(w)", "np.sum(w, axis=0)", "np.sum(np.array([100, 100], dtype=i8), axis=0)", "np.mean(w)",
             "np.mean(np.array([1, 2, 4], dtype=u8))", "np.sum(bb)", "np.sum(bb, axis=0)",
             "np.sum(m, axis=0, keepdims=True)", "np.sum(m, axis=1, keepdims=True)",
             "np.mean(m, axis=0, keepdims=True)", "np.sum(m, axis=1, keepdims=1)", "np.sum(m, keepdims=True)",
             "np.sum(w, axis=0, keepdims=True)", "np.max(m, axis=0, keepdims=True)",
             "np.argmax(m, 0, True)", "np.all(m, axis=0, keepdims=True)", "np.max(np.array([True, False], dtype=b1))",
             "np.sum(np.zeros((2, 0)), axis=0)", "np.sum(np.zeros((0, 2)), axis=0)", "np.sum(np.zeros(0, dtype=u8))",
             "np.mean(np.zeros(0, dtype=u8))", "np.std(np.zeros(0, dtype=u8))",
             "np.std(np.zeros(0, dtype=u8), ddof=1)", "np.sum(np.zeros(0))"]:
    attempt(expr, lambda: eval(expr))

# std: ddof equal to the length divides by zero; larger or negative gives 0.
s = np.array([1.0, 2.0])
for expr in ["np.std(s, ddof=2)", "np.std(s, ddof=3)", "np.std(np.array([3.0, 3.0]), ddof=2)",
             "np.std(s, ddof=-1)", "np.std(s, axis=0, ddof=2)", "np.std(m, axis=0, ddof=2, keepdims=True)",
             "np.std(m, axis=1, ddof=-1)", "np.std(s, axis=-1)", "np.std(s, axis=1)", "np.std(s, axis=True)",
             "np.std([1, 2], axis=True)", "np.std(s, 0, 1)"]:
    attempt(expr, lambda: eval(expr))

# Sorting: heap order of NaNs and ties, signed zeros, in place on views.
for data in [[3, nan, 1, 2], [nan, 3, 1, 2], [1, 2, nan, 0], [0.0, -0.0], [-0.0, 0.0]]:
    show("sort %r" % data, np.sort(np.array(data)))
for data in [[1, 1, 1], [0, 0, 0, 0, 0], [2, 1, 2, 1], [3, 1, 2], [3, nan, 1, 2], [0.0, -0.0, 0.0]]:
    show("argsort %r" % data, np.argsort(np.array(data), axis=0))
show("argsort uint16", np.argsort(np.array([65535, 1], dtype=u16), axis=0))
show("sort bool", np.sort(np.array([True, False, True], dtype=b1)))
a = np.array([[3, 1], [2, 0]])
show("method sort", a.sort())
show("after", a)
a.sort(axis=None)
show("after axis=None", a)
a = np.array([3, 1, 2], dtype=i8)
b = a[::-1]
b.sort()
show("reversed view sorted", b)
show("its base", a)
# A view that is not dense keeps its shape; only its own elements move.
a = np.array([9, 5, 8, 4, 7, 3, 6], dtype=i16)
v = a[::2]
v.sort(axis=None)
show("strided view sorted flat", v)
show("its base", a)
t = np.array([[5, 1, 4], [0, 3, 2]], dtype=u8).T
t.sort(axis=None)
show("transposed view sorted flat", t)
for expr in ["np.sort([3, 1])", "np.sort(np.array([1, 2]), axis=1)", "np.sort(np.array([1, 2]), axis=1.5)",
             "np.sort(np.array([1, 2]), 0)", "np.argsort(np.array([1, 2]))", "np.argsort([1, 2])",
             "np.argsort(np.array([1, 2]), 0)", "np.argsort(np.zeros(65536), axis=0)",
             "np.argsort(np.zeros((2, 65536), dtype=u8), axis=0)", "np.argsort(np.zeros(2)[2:], axis=0)",
             "np.sort(np.zeros(0))", "np.sort(np.zeros((2, 0)), axis=0)"]:
    attempt(expr, lambda: eval(expr))
big = np.zeros(65535, dtype=u8)
big[70] = 1
show("argsort of 65535 elements, last", np.argsort(big, axis=0)[-1])

# Positions along an axis are 16-bit: longer axes are refused, values are not.
long_axis = np.zeros(40000, dtype=i8)
long_axis[39999] = 5
attempt("argmax 40000", lambda: np.argmax(long_axis, axis=0))
attempt("max 40000", lambda: np.max(long_axis, axis=0))
attempt("argmax 40000 flat", lambda: np.argmax(long_axis))
attempt("argmax 32768", lambda: np.argmax(np.arange(32768, dtype=i16), axis=0))

# median, diff, roll, flip.
for expr in ["np.median(np.array([3, 1, 2]))", "np.median(np.array([4, 1, 3, 2]))",
             "np.median(np.array([255, 1], dtype=u8))", "np.median(np.array([True, False, True], dtype=b1))",
             "np.median(np.zeros(0), axis=5)", "np.median(np.array([1, 2]), axis=1)",
             "np.median(np.array([[1, 5, 3], [4, 2, 6]]), axis=0)", "np.median([1, 2, 3])",
             "np.median(np.array([1, 2]), keepdims=True)"]:
    attempt(expr, lambda: eval(expr))
x = np.array([0, 1, 4, 9, 16])
for expr in ["np.diff(x, n=5)", "np.diff(x, n=6)", "np.diff(x, n=-1)", "np.diff(x, axis=1)",
             "np.diff(x, n=10, axis=3)", "np.diff(x, 1)", "np.diff([1, 2])",
             "np.diff(np.array([True, False, True], dtype=b1))", "np.diff(np.zeros((3, 4)), n=3, axis=0)",
             "np.diff(np.zeros((3, 4)), n=4, axis=1)", "np.diff(x, n=0)"]:
    attempt(expr, lambda: eval(expr))
r = np.array([1, 2, 3], dtype=u8)
for expr in ["np.roll(r, 4)", "np.roll(r, -4)", "np.roll(r, True)", "np.roll(r, 1.0)", "np.roll(r, 0, axis='x')",
             "np.roll(r, 1, axis=True)", "np.roll(m, 1, axis=2)", "np.roll(r, 1, 0)", "np.roll([1], 1)",
             "np.roll(np.zeros(0), 3)", "np.roll(np.zeros((2, 0)), 3, axis=1)", "np.roll(np.zeros((2, 0)), 3, axis=0)",
             "np.roll(r, -2**31)"]:
    attempt(expr, lambda: eval(expr))
bm = np.array([[1, 0], [0, 0]], dtype=b1)
show("flip bool", np.flip(bm))
show("flip bool axis 0", np.flip(bm, axis=0))
print("flip strides", np.flip(r).strides)
ff = np.flip(r, axis=0)
ff[0] = 9
show("flip view writes through", r)
show("flip twice", np.flip(np.flip(r, axis=0), axis=0))
for expr in ["np.flip(r, axis=True)", "np.flip(r, axis=1)", "np.flip(np.zeros(0), axis=0)", "np.flip(np.zeros(0))",
             "np.flip([1])", "np.flip(r, 0)"]:
    attempt(expr, lambda: eval(expr))

# interp, trapz, trace, cross.
for expr in ["np.interp([0, 2, 10], [1, 2, 3], [10, 20, 30])", "np.interp([-1, 4], [0, 2], [0, 4], left=-5, right=99)",
             "np.interp(2.5, [1, 2, 3], [10, 20, 30])", "np.interp([], [1, 2], [3, 4])",
             "np.interp([nan], [1, 2], [3, 4])", "np.interp([1], [1, 1, 2], [0, 1, 2])",
             "np.interp(np.array([[1, 2], [3, 4]]), [0, 5], [0, 10])", "np.interp([1], [1], [2])",
             "np.interp([1], [1, 2], [2, 3, 4])", "np.interp([1], [1, 2], [2, 3], left='a')",
             "np.interp([1], [1, 2])", "np.interp([1])", "np.trapz([])", "np.trapz(7)", "np.trapz([[5]])",
             "np.trapz([5], dx='a')", "np.trapz([[1, 2]])", "np.trapz([1, 2, 3], x=[0, 1])",
             "np.trapz([1, 2, 3], x=[0, 1, 3], dx='a')", "np.trapz([1, 2, 3], dx='a')",
             "np.trapz(np.array([1, 2, 3], dtype=u8))", "np.trapz(np.array([1, 9, 2, 9, 3])[::2])",
             "np.trace(np.array([[1, 2], [3, 4]], dtype=i16))", "np.trace(np.array([[1, 0], [1, 1]], dtype=b1))",
             "np.trace([[1]])", "np.trace(np.zeros((2, 3)))", "np.trace(np.zeros((0, 0)))",
             "np.trace(np.array([[1, 2], [3, 4]])[::-1])",
             "np.cross(np.array([0, 1, 0], dtype=u8), np.array([1, 0, 0], dtype=u8))",
             "np.cross(np.array([0, 1, 0], dtype=u16), np.array([1, 0, 0], dtype=i16))",
             "np.cross(np.array([1, 1, 0], dtype=b1), np.array([0, 1, 1], dtype=b1))",
             "np.cross(np.array([1, 9, 0, 9, 0])[::2], np.array([0, 0, 1]))", "np.cross([1, 0, 0], [0, 1, 0])",
             "np.cross(np.zeros(3), np.zeros(4))", "np.cross(np.zeros((1, 3)), np.zeros(3))"]:
    attempt(expr, lambda: eval(expr))

# Argument checks of the reductions.
a = np.array([1, 2])
for expr in ["np.all(a, axis=True)", "np.sum(a, axis=1.0)", "np.max([1, 2], axis='0')", "np.max('abc')",
             "np.mean(5)", "np.all(True)", "np.any(None)", "np.argmax(a, 0, axis=0)", "np.sum(a, axis=1)",
             "np.max(np.zeros((0, 3)), axis=5)", "np.min(())", "np.max([1, 'a'])", "np.sum([[1]])",
             "np.sum(iter([1]))", "np.all(a, axis=1)", "np.all(np.zeros(0), axis=0)"]:
    attempt(expr, lambda: eval(expr))
