# zivo.numpy.polyfit and polyval: fits by the normal equations (coefficients
# highest power first), the degree's 8-bit reduction, evaluation at numbers,
# sequences and arrays (views through their strides), and the refusals in order.
from zivo import numpy as np


def attempt(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__, e)


print(np.polyfit([1, 3, 5], 1), np.polyfit(np.array([1, 3, 5], dtype=np.uint8), 0))
print(np.polyfit([0, 1, 2, 3], [1, 2, 5, 10], 2), np.polyfit(range(4), (1, 2, 5, 10), 2))
print(np.polyfit([2, 4], [1, 3], 1), np.polyfit([1, 2, 3, 4], 256))
for args in (([], 0), ([], [], 0), ([1, 2], 2), ([1, 2, 3], -1), ([2, 2, 2], [1, 2, 3], 1),
             ([1, 2], [1, 2, 3], "x"), ((i for i in range(3)), 1), ([1, 2], {1, 2}, 1), (5, 1), ([1, 2, 3], 1.0),
             ([1, "a", 3], 1), (np.array([[1, 2], [3, 4], [5, 6]]), 1)):
    attempt(np.polyfit, *args)
attempt(np.polyfit, [1, 2])
attempt(np.polyfit, [1, 2], [1, 2], 1, 1)

print(np.polyval([2, 3], 4), np.polyval([5], 7), np.polyval(np.array([1, 0, -1]), 3.0), np.polyval([], 3))
print(np.polyval([1, 2, 3], [0, 1, 2]), np.polyval([1, 1], range(3)), np.polyval((1, 1), []))
m = np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int16)
print(np.polyval([1, 0, 0], m), np.polyval([1, 0, 0], m.T), np.polyval([2, 1], m[:, ::2]))
print(np.polyval([1, 1], np.array([True, False], dtype=np.bool)), np.polyval([1, 1], np.array([1, 2, 3])[3:]))
attempt(np.polyval, {1, 2}, 3)
attempt(np.polyval, [1, 2], {3})
attempt(np.polyval, [1, "a"], 3)
attempt(np.polyval, [1, 2], [1, None])
# A fit read back by evaluation.
p = np.polyfit([0, 1, 2, 3, 4], [1, 3, 7, 13, 21], 2)
print(np.polyval(p, [5, 6]))
