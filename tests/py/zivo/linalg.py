# zivo.numpy.linalg: the worked values of inv, det, eig, cholesky, qr and norm
# (single-precision rounding in the library's order of operations), views
# read through their strides, and each function's refusals in order.
from zivo import numpy as np
from zivo.numpy import linalg


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(list(k for k in dir(linalg) if not k.startswith("_")), linalg.__name__)

# inv: row exchange only for a pivot below the tolerance; singular matrices refused.
for m in ([[1, 2], [3, 4]], [[2, 0], [0, 4]], [[0, 1], [1, 0]], [[1e-8, 1], [1, 1]], [[5]]):
    print(linalg.inv(np.array(m)))
for m in ([[1, 2], [2, 4]], [[1, 0], [0, 1e-8]], [[0]], [[1.1e-7]], [[0, 0], [0, float("nan")]]):
    attempt(linalg.inv, np.array(m))
print(linalg.inv(np.array([[float("nan"), 0], [0, 1]])))
a = np.array([[1, 2], [3, 4]], dtype=np.int16)
print(linalg.inv(a.T), a)
print(linalg.inv(np.array([[255, 0], [0, 1]], dtype=np.uint8)), linalg.inv(np.zeros((0, 0))).shape)

# det: sign of exchanges, early zero, the last pivot never tested.
for m in ([[1, 2], [3, 4]], [[0, 1], [1, 0]], [[0, 2, 0], [1, 0, 0], [0, 0, 3]], [[1, 2], [2, 4]],
          [[0, 0], [0, 1]], [[1, 0], [0, 1e-8]], [[0]], [[2, 1, 1], [1, 3, 2], [1, 0, 0]], [[0, 0], [0, float("nan")]]):
    print(linalg.det(np.array(m)))
print(linalg.det(np.zeros((0, 0))), type(linalg.det(np.array([[3]], dtype=np.uint8))).__name__)
# Rounding in this order of operations: -1 + 2**-24, not -1.
print(linalg.det(np.array([[2, 1, 1], [1, 3, 2], [1, 0, 0]], dtype=np.int8)) == -1 + 2 ** -24)

for f in (linalg.inv, linalg.det, linalg.eig, linalg.cholesky):
    attempt(f, [[1, 2], [3, 4]])
    attempt(f, np.array([1, 2]))
    attempt(f, np.zeros((2, 3)))
attempt(linalg.inv, np.ones((2, 2)), 1)

# eig: diagonal order, vectors in columns; asymmetric input refused.
print(linalg.eig(np.array([[2, 1], [1, 2]])))
print(linalg.eig(np.array([[1, 2, 0], [2, 1, 0], [0, 0, 5]])))
print(linalg.eig(np.array([[5]], dtype=np.int8)), linalg.eig(np.array([[4, 1e-7], [1e-7, 2]])))
attempt(linalg.eig, np.array([[1, 2], [3, 1]]))
w, v = linalg.eig(np.zeros((0, 0)))
print(w.shape, v.shape)

# cholesky: exact zeros above the diagonal, the tolerance of the symmetry test.
print(linalg.cholesky(np.array([[4, 2], [2, 3]], dtype=np.int16)), linalg.cholesky(np.array([[9]])))
# Mirror elements one unit in the last place apart at 1.0 pass; two units at 2.0 do not.
# (Sums of arrays keep every mantissa bit, which a float literal would not.)
print(linalg.cholesky(np.array([[1, 1], [1, 5]]) + np.array([[0, 2 ** -23], [0, 0]])))
attempt(linalg.cholesky, np.array([[4, 2], [2, 5]]) + np.array([[0, 2 ** -22], [0, 0]]))
print(linalg.cholesky(np.array([[1e-30, 0], [0, 1]])))
for m in ([[0]], [[-1]], [[1, 2], [2, 1]]):
    attempt(linalg.cholesky, np.array(m))
print(linalg.cholesky(np.array([[float("nan"), 1], [1, 4]])), linalg.cholesky(np.array([[1, float("nan")], [0, 4]])))
s = np.array([[4, 2, 0], [2, 5, 1], [0, 1, 3]])
print(linalg.cholesky(s.T), linalg.cholesky(np.zeros((0, 0))).shape)

# qr: the rotations' signs, both modes, shapes of empty and flat matrices.
for m in ([[1, 0], [0, 1]], [[0, 0], [0, 0]], [[1, 2], [3, 4]], [[0], [0], [5]], [[1, 2, 3]]):
    print(linalg.qr(np.array(m)))
print(linalg.qr(np.array([[3], [4]]), "complete"), linalg.qr(np.array([[3], [4]])))
tall = np.array([[1, 2], [3, 4], [5, 6]])
q, r = linalg.qr(tall, mode="complete")
print(q, r)
q, r = linalg.qr(tall)
print(q.shape, r.shape)
print(linalg.qr(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int8), mode="completely"))
print(linalg.qr(tall[::-1, :]), linalg.qr(tall.T, mode=b"reduced"))
for m in (np.zeros((3, 0)), np.zeros((0, 2))):
    for mode in ("complete", "reduced"):
        q, r = linalg.qr(m, mode=mode)
        print(mode, q.shape, r.shape)
attempt(linalg.qr, [[1, 2], [3, 4]])
attempt(linalg.qr, np.array([1, 2]), mode="bad")
for mode in ("reduc", "Complete", "", None, 5):
    attempt(linalg.qr, tall, mode=mode)
attempt(linalg.qr)
attempt(linalg.qr, tall, "reduced", 1)

# norm: the running mean of squares and its visiting order.
print(linalg.norm([3, 4]), linalg.norm([]), linalg.norm(range(5)) == linalg.norm([0, 1, 2, 3, 4]), linalg.norm((3, 4)))
# 1 - 2**-24, not 1; and the column-by-column order shows in the last bit.
print(linalg.norm([1, 0, 0]) == 1 - 2 ** -24)
print(linalg.norm(np.array([[0, 0], [1, 0]])) == 1 - 2 ** -24, linalg.norm(np.array([[0, 1], [0, 0]])) == 1)
m = np.array([[3, 4], [6, 8]])
print(linalg.norm(m, axis=1), linalg.norm(m, axis=0), linalg.norm(m, axis=-1), linalg.norm(m, -2))
v = np.array([3, 4], dtype=np.uint8)
print(linalg.norm(v), linalg.norm(v, axis=0), linalg.norm(np.array([True, True, True, True], dtype=np.bool)))
print(linalg.norm(np.array([1, 2, 3])[1:1]), linalg.norm(5), linalg.norm(2.5), linalg.norm("ab"))
attempt(linalg.norm, [[1, 2], [3, 4]])
attempt(linalg.norm, m, axis=2)
attempt(linalg.norm, m, axis=1.0)
attempt(linalg.norm, m, ord=2)
attempt(linalg.norm, m, 0, 1)
