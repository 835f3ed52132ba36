# Element-wise float functions, around, arctan2, vectorize, compress, delete,
# dot and size of zivo.numpy where the library's own rules decide (NumPy is
# the reference for values, in tests/ref): kinds of input, `out`, rounding of
# halves, broadcasting, output types, repeated indices and the argument errors.
from zivo import numpy as np
from casecheck import attempt, show
from zivo.scipy import special

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool


a = np.array([1.0, 4.0, 9.0])
m = np.array([[1, 2], [3, 4]], dtype=i16)
bo = np.array([True, False], dtype=b1)
# Numbers give floats, sequences and Booleans float arrays, arrays a new float array.
for expr in ["np.sqrt(4)", "np.sin(0)", "np.exp(2**40)", "np.sin(True)", "np.cos(False)", "np.sin([0, 1, 2])",
             "np.cos([[1, 2], [3, 4]])", "np.exp([])", "np.sin(b'ab')", "np.sqrt(m)", "np.cos(bo)",
             "np.sqrt(a[::-1])", "np.sqrt(m.T)", "np.exp(np.zeros((2, 0)))", "np.sinc(0)", "np.sinc(-0.0)",
             "np.sinc(1) < 0", "np.radians(np.array([180.0])).tolist()[0] == np.pi",
             "np.degrees(np.radians(np.array([180.0])))", "np.sqrt(-1)", "np.log(0)",
             "np.sin(a, dtype=np.int16)", "np.sqrt(a, dtype=np.int16)", "np.sin()", "np.sin(a, a)",
             "np.sin(None)", "np.sin('ab')", "np.sin([1, 'a'])", "special.gamma(5)", "special.erf([0])",
             "special.gammaln(np.array([1, 2, 3], dtype=u8))"]:
    attempt(expr, lambda: eval(expr))

# `out`: checked in order, then written through its own strides.
b = np.array([0.0, 1.0, 2.0, 3.0])
r = np.sqrt(b, out=b)
print("out is b", r is b, b.tolist())
big = np.ones(8)
np.sqrt(np.array([4.0, 9, 16, 25]), out=big[1::2])
print("strided out", big.tolist())
for expr in ["np.sin(a, out=[0, 0, 0])", "np.sin(a, out=np.zeros(3, dtype=u8))", "np.sin(a, out=np.zeros((3, 1), dtype=u8))",
             "np.sin(a, out=np.zeros((1, 3)))", "np.sin(a, out=np.zeros(4))", "np.sin(1, out='x')",
             "np.sin([1], out='x')", "np.sin(m, out=np.zeros((2, 3)))"]:
    attempt(expr, lambda: eval(expr))

# around: halves away from zero; decimals wrap in 8 bits.
h = np.array([0.5, 1.5, 2.5, -0.5, -2.5])
for expr in ["np.around(h)", "np.around(np.array([1.2345]), decimals=2)", "np.around(np.array([0.25]), decimals=1)",
             "np.around(np.array([15, 25], dtype=u8), decimals=-1)", "np.around(np.array([[1.26, 2.5], [3.5, -1.5]]), decimals=1)",
             "np.around(h[::-2])", "np.around(np.array([1.0]), decimals=200)", "np.around(np.array([1.0]), decimals=39)",
             "np.around(np.array([1.25]), decimals=257)", "np.around(np.array([1e30]), decimals=10)",
             "np.around(np.array([float('inf'), float('nan')]), decimals=2)", "np.around(np.zeros((2, 0)))",
             "np.around([1.5])", "np.around(h, 2)", "np.around(h, decimals=1.0)", "np.around(h, out=h)",
             "np.around(h, out=None)", "np.around([1], out=h)", "np.around(h, decimals=2**40)"]:
    attempt(expr, lambda: eval(expr))

# arctan2: numbers give a float, anything else a broadcast float array.
for expr in ["np.arctan2(1, 2)", "np.arctan2(1.0, -1.0)", "np.arctan2(0, 0)", "np.arctan2(True, 1)",
             "np.arctan2(1.0, [1, 2])", "np.arctan2([1, 2, 3], [[1], [2]])", "np.arctan2([1, 2, 3], [1, 2])",
             "np.arctan2(2**40, 1.0)", "np.arctan2(2**40, [1.0])", "np.arctan2(np.zeros(2)[2:], np.zeros(2)[2:])",
             "np.arctan2(np.array([1.0, -1.0]), np.zeros(2)[2:])", "np.arctan2(1, 2, 3)", "np.arctan2(1, x=2)"]:
    attempt(expr, lambda: eval(expr))

# vectorize: one call per element, row by row, stored in the output type.
calls = []


def f(x):
    calls.append(x)
    return x * 2


vf = np.vectorize(f)
show("vf int16 2x3", vf(np.array([[1, 2, 3], [4, 5, 6]], dtype=i16)))
print("calls", calls)
calls.clear()
show("vf transposed view", vf(np.array([[1, 2, 3], [4, 5, 6]], dtype=u8).T))
print("calls", calls)
calls.clear()
show("vf bool", vf(bo))
print("calls", calls)
calls.clear()
for expr in ["vf(2)", "vf(2.5)", "vf([1, 2])", "vf((3,))", "vf(range(3))", "vf([])", "vf(np.zeros((2, 0)))",
             "vf(True)", "vf(None)", "vf('ab')", "vf(x for x in [1])", "vf([1], 5, key=1)", "vf()"]:
    attempt(expr, lambda: eval(expr))
print("calls", calls)
shrink = [1, 2, 3, 4]


def popper(x):
    if shrink:
        shrink.pop()
    return x


attempt("list shortened while iterated", lambda: np.vectorize(popper)(shrink))
grow = [1, 2]


def grower(x):
    grow.append(x)
    return x


attempt("list lengthened while iterated", lambda: np.vectorize(grower)(grow))
for otypes, value in [(np.uint8, 300), (np.uint8, -1), (np.uint8, 1.5), (np.uint8, True), (np.int8, -128),
                      (np.uint16, 65535), (np.int16, 2**20), (np.float, None)]:
    attempt("otypes %d -> %r" % (otypes, value), lambda: np.vectorize(lambda x: value, otypes=otypes)([0]))
for expr in ["np.vectorize(f, otypes=np.bool)", "np.vectorize(f, otypes='f')", "np.vectorize(f, otypes=1.0)",
             "np.vectorize(f, otypes=358)([1])", "np.vectorize(3)", "np.vectorize(3, otypes=1.0)", "np.vectorize(f, 'f')",
             "np.vectorize(np.sin)([0])", "np.vectorize(vf)([1])", "type(vf)"]:
    attempt(expr, lambda: eval(expr))


class NoCall:
    pass


attempt("instance without call", lambda: np.vectorize(NoCall())([1]))

# compress.
g = np.array([[1.0, 2, 3], [4, 5, 6]])
for expr in ["np.compress([1, 0, 2], np.array([10, 20, 30], dtype=u8))",
             "np.compress([True, False, True, False, True, True], g)", "np.compress([False, True], g, axis=0)",
             "np.compress([True, False, True], g, axis=1)", "np.compress([True, False, True], g, axis=-1)",
             "np.compress([0, 0, 0], np.array([1, 2, 3], dtype=i8))",
             "np.compress([0, 0, 0], np.array([1, 2, 3], dtype=i8), axis=0)", "np.compress([0, 0, 0], g, axis=1)",
             "np.compress([1, 0], bo)", "np.compress([1, 1], g, axis=1)", "np.compress([1, 0], g, axis=2)",
             "np.compress([1, 1, 0], np.array([1, 2, 3])[::-1])", "np.compress([], np.zeros(0))",
             "np.compress([1], [1])", "np.compress((x for x in [1]), np.array([1]))", "np.compress(5, np.zeros(0))",
             "np.compress([0.0, None, '', (), 'x', 2], np.array([1, 2, 3, 4, 5, 6], dtype=u16))",
             "np.compress([1, 1, 1], np.array([1, 2, 3]), 0)"]:
    attempt(expr, lambda: eval(expr))

# delete: any order of indices, repeated ones counted once.
r5 = np.array([0, 1, 2, 3, 4], dtype=u8)
n9 = np.array([[0, 1, 2], [3, 4, 5], [6, 7, 8]], dtype=i16)
for expr in ["np.delete(r5, [3, 1])", "np.delete(r5, -1)", "np.delete(r5, -5)", "np.delete(r5, 5)", "np.delete(r5, -6)",
             "np.delete(n9, 1, axis=0)", "np.delete(n9, [0, 2], axis=1)", "np.delete(n9, [0, 2], axis=-1)",
             "np.delete(n9, [1, 5, 8])", "np.delete(n9, []) is n9", "np.delete(n9, range(0), axis=5)",
             "np.delete(np.array([1, 2, 3]), [0, 1, 2, 7])", "np.delete(r5, [1, 1, 1])", "np.delete(r5, [4, -1, 4, 0])",
             "np.delete(n9, [2, 2, -1], axis=0)", "np.delete(r5, [0, 1, 2, 3, 4])", "np.delete(r5, [0, 1, 2, 3, 4], axis=0)",
             "np.delete(n9, [0, 1, 2], axis=1)", "np.delete(r5, np.array([1, 3], dtype=u8))",
             "np.delete(r5, np.array([1.0]))", "np.delete(r5, np.array([[1]]))", "np.delete(r5, True)",
             "np.delete(r5, 1.5)", "np.delete(r5, None)", "np.delete(r5, [True])", "np.delete(r5, [1.5])",
             "np.delete(r5[::2], 1)", "np.delete(bo, 0)", "np.delete(np.zeros((0, 3)), 1, axis=1)",
             "np.delete([1, 2], 0)", "np.delete(r5, 0, 0)", "np.delete(r5, (x for x in [1]))"]:
    attempt(expr, lambda: eval(expr))

# dot and size.
for expr in ["np.dot(np.array([1, 2, 3], dtype=u8), np.array([4, 5, 6], dtype=i16))",
             "np.dot(np.ones((2, 3)), np.ones(3))", "np.dot(np.ones(3), np.ones((3, 2)))",
             "np.dot(np.ones((2, 3)), np.ones((3, 2)))", "np.dot(np.ones((3, 2)), np.ones((3, 2)))",
             "np.dot(np.ones((2, 3)), np.ones(2))", "np.dot(np.ones(2)[2:], np.ones(2)[2:])",
             "np.dot(np.ones((2, 0)), np.ones((0, 3)))", "np.dot([1], np.ones(1))", "np.dot(np.zeros(0), np.zeros(0))",
             "np.dot(np.ones(2), np.ones(2), np.ones(2))", "np.size(7)", "np.size(2.5)", "np.size(2**40)",
             "np.size(True)", "np.size(None)", "np.size('ab')", "np.size(g)", "np.size(g, axis=0)", "np.size(g, axis=-1)",
             "np.size(g, axis=2)", "np.size([[1, 2], [3, 4]])", "np.size((1, 2, 3), axis=5)", "np.size(range(10))",
             "np.size(np.zeros(0))", "np.size(np.zeros(0), axis=0)", "np.size(g, axis=1.0)", "np.size(g, 0)"]:
    attempt(expr, lambda: eval(expr))
