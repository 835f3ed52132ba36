# zivo.scipy.linalg: solve_triangular and cho_solve, the triangle each reads,
# the shapes of their results, and their refusals: non-arrays, views that are
# not dense, singular diagonals, and matrices or right-hand sides whose shapes
# would lead the substitutions outside the arrays.
from zivo import numpy as np
from zivo.scipy import linalg


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(list(k for k in dir(linalg) if not k.startswith("_")), linalg.__name__)
full = np.array([[2, 7, 9], [1, 4, 8], [3, 5, 1]], dtype=np.int16)
lower = np.array([[2, 0, 0], [1, 4, 0], [3, 5, 1]], dtype=np.int16)
upper = np.array([[2, 7, 9], [0, 4, 8], [0, 0, 1]], dtype=np.int16)
b = np.array([2, 9, 20])
print(linalg.solve_triangular(full, b), linalg.solve_triangular(lower, b))
print(linalg.solve_triangular(full, b, lower=False), linalg.solve_triangular(upper, b, False))
for flag in (0, None, 1, "yes"):
    print(flag, linalg.solve_triangular(full, b, lower=flag))
print(linalg.solve_triangular(full, b.reshape((3, 1))), linalg.solve_triangular(full, b.reshape((1, 3))))
print(linalg.solve_triangular(full, np.array([2, 9, 20, 7, 7])), linalg.solve_triangular(np.array([[4]]), np.array([2])))
print(linalg.solve_triangular(np.array([True, False]), np.array([1, 2], dtype=np.uint8)))
# The whole diagonal is tested, whichever triangle is used; the tolerance itself passes.
for d in (0, 1e-8, -1e-8):
    attempt(linalg.solve_triangular, np.array([[1, 5], [0, d]]), b[:2], lower=False)
    attempt(linalg.solve_triangular, np.array([[d, 5], [0, 1]]), b[:2])
print(linalg.solve_triangular(np.array([[1.2e-7]]), np.array([1.2e-7])))
attempt(linalg.solve_triangular, [[1, 0], [0, 1]], b)
attempt(linalg.solve_triangular, full, [1, 2, 3])
attempt(linalg.solve_triangular, np.zeros((6, 3))[::2], b)
attempt(linalg.solve_triangular, full, np.array([1, 2, 3, 4, 5, 6])[::2])
attempt(linalg.solve_triangular, full)
attempt(linalg.solve_triangular, full, b, True, 1)
attempt(linalg.solve_triangular, full, b, True, lower=True)
attempt(linalg.solve_triangular, full, b, upper=True)
# Shapes the substitution cannot use are refused rather than read past.
attempt(linalg.solve_triangular, np.ones((2, 3)), b)
attempt(linalg.solve_triangular, np.ones((3, 2)), b)
attempt(linalg.solve_triangular, full, np.array([1, 2]))
attempt(linalg.solve_triangular, full, np.array([[1, 2]]))

L = np.array([[2.0, 0.0], [1.0, 1.4142135]])
rhs = np.array([2, 4], dtype=np.int16)
print(linalg.cho_solve(L, rhs), linalg.cho_solve(L, rhs.reshape((2, 1))))
print(linalg.cho_solve(L, np.array([2, 4, 7])))
print(linalg.cho_solve(np.array([[2.0, 99.0], [1.0, 1.4142135]]), rhs))
print(linalg.cho_solve(np.array([[0.0, 0.0], [1.0, 1.0]]), rhs))
# A single row's transpose is dense, but its last axis steps by the row's length.
print(linalg.cho_solve(L, np.array([[2, 4]]).T), linalg.cho_solve(np.array([[4]], dtype=np.uint8), np.array([[8]])))
attempt(linalg.cho_solve, [[1]], rhs)
attempt(linalg.cho_solve, L, [2, 4])
attempt(linalg.cho_solve, L, np.array([2, 0, 4, 0])[::2])
attempt(linalg.cho_solve, np.ones((2, 3)), rhs)
attempt(linalg.cho_solve, np.array([1.0, 2.0]), rhs)
attempt(linalg.cho_solve, L, np.array([2]))
attempt(linalg.cho_solve, L)
attempt(linalg.cho_solve, L, rhs, lower=True)
