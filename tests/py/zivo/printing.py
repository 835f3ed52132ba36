# The repr form of arrays and the print options: elided rows, edge items,
# empty arrays, strided views, and settings outside the usual range.
from zivo import numpy as np

print(np.array(range(10), dtype=np.uint8))
print(np.array(range(11), dtype=np.uint8))
print(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int16))
print(np.array([[1, 2, 3]]), np.array([1, 2, 3]))
print(np.array([-1, 0, 127], dtype=np.int8), np.array([65535], dtype=np.uint16), np.array([-1.5, float("inf"), float("-inf"), float("nan")]))
print(np.array([]), np.array([[], [], []]).reshape((0, 3)) if False else np.array([[1, 2, 3]])[0:0])
e = np.array(range(6)).reshape((2, 3))[:, 0:0]
print(e, e.shape)
print(np.array([[]]).T, (np.array([1]) + np.array([])))
# Strided views print the elements they address.
m = np.array(range(12), dtype=np.int16).reshape((3, 4))
print(m[:, 1], m[::2, ::-2], m.T)
# Rows are never elided; only the elements within a row.
print(np.array(range(40), dtype=np.int8).reshape((20, 2)))
print(np.array(range(40), dtype=np.int8).reshape((2, 20)))
print(str(m) == repr(m), [np.array([1], dtype=np.bool)])

print(np.get_printoptions(), np.set_printoptions())
np.set_printoptions(edgeitems=6)
print(np.array(range(12), dtype=np.uint8), np.array(range(13), dtype=np.uint8))
np.set_printoptions(threshold=-1)
print(np.get_printoptions(), np.array(range(13), dtype=np.uint8))
np.set_printoptions(threshold=3, edgeitems=1)
print(np.array(range(4), dtype=np.uint8), np.array(range(3), dtype=np.uint8))
# Edge items of 0 or negative never read outside the row.
for edge in [0, -1, -2**30, 2**30]:
    np.set_printoptions(edgeitems=edge)
    print(edge, np.array(range(5), dtype=np.uint8), np.get_printoptions())
for bad in [dict(threshold=1.5), dict(edgeitems="x"), dict(depth=1), dict(threshold=2**40)]:
    try:
        np.set_printoptions(**bad)
    except Exception as ex:
        print(type(ex).__name__, ex)
try:
    np.set_printoptions(3)
except TypeError as ex:
    print(ex)
# The threshold is stored before edgeitems is converted.
try:
    np.set_printoptions(threshold=7, edgeitems=None, x=1)
except TypeError as ex:
    print(ex)
try:
    np.set_printoptions(threshold=8, edgeitems=[])
except TypeError as ex:
    print(ex, np.get_printoptions())
