# Arrays built from other objects: asarray, meshgrid, concatenate, diag,
# eye, take and frombuffer; identity and sharing, the shapes chosen for empty
# inputs, refused element codes and every argument error.
from zivo import numpy as np

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool


def show(case):
    try:
        r = eval(case)
    except Exception as e:
        print(case, '->', type(e).__name__, e)
        return
    if isinstance(r, tuple):
        print(case, '->', tuple((a.dtype, a.shape, a.tolist()) for a in r))
    elif type(r) is np.ndarray:
        print(case, '->', r.dtype, r.ndim, r.shape, r.tolist() if r.ndim else [])
    else:
        print(case, '->', type(r).__name__, r)


a = np.array([1, 2, 3], dtype=u8)
m = np.array([[1, 2, 3], [4, 5, 6]], dtype=i16)
f = np.array([1.0, 2.0, 3.0])
z = np.zeros(0)
for case in [
    # asarray: numbers and arrays of the asked type come back themselves.
    "np.asarray(5)", "np.asarray(2.5, dtype=u8)", "np.asarray(2**40)", "np.asarray(a) is a",
    "np.asarray(a, dtype=u8) is a", "np.asarray(f, dtype=f4) is f", "np.asarray([1, 2], dtype=0)",
    "np.asarray(np.array([300.0]), dtype=u8)", "np.asarray(np.array([-1], dtype=i16), dtype=u8)",
    "np.asarray(np.array([0, 2, 0]), dtype=b1)", "np.asarray(range(4))", "np.asarray([])",
    "np.asarray(np.zeros((0, 5)), dtype=u8)", "np.asarray([[[1]]])", "np.asarray([1.5], dtype=u8)",
    "np.asarray([1, 2], dtype='f')", "np.asarray(True)", "np.asarray(None)", "np.asarray(b'ab')",
    "np.asarray({1: 2})", "np.asarray([1, 2], dtype=ord('d'))", "np.asarray(a, dtype=ord('i'))",
    # meshgrid.
    "np.meshgrid()", "np.meshgrid(indexing='ij')", "np.meshgrid(a, f)", "np.meshgrid(a, f, indexing='ij')",
    "np.meshgrid(a)", "np.meshgrid(np.array([True, False], dtype=b1))", "np.meshgrid(a, np.zeros((0,)))",
    "np.meshgrid(a, np.zeros((0,)), indexing='ij')", "np.meshgrid(a, a, a)", "np.meshgrid([1, 2])",
    "np.meshgrid(a, 'ij')", "np.meshgrid(m)", "np.meshgrid(z)", "np.meshgrid(a, indexing='XY')",
    "np.meshgrid(a, indexing=None)", "np.meshgrid(a, order='C')",
    # concatenate.
    "np.concatenate((a,))", "np.concatenate((a, a), axis=-1)", "np.concatenate((m, m[:1]))",
    "np.concatenate((np.zeros((2, 0), dtype=i16), m), axis=1)", "np.concatenate((m, np.zeros((2, 0), dtype=i16)), axis=1)",
    "np.concatenate((a, np.zeros((0,), dtype=u8)))",
    "np.concatenate((np.array([True], dtype=b1), np.array([True, False], dtype=b1)))",
    "np.concatenate((np.array([True], dtype=b1), a))", "np.concatenate((a, a), axis=1)",
    "np.concatenate((m, m), axis=2)", "np.concatenate((m, m), axis=-3)", "np.concatenate((a,), axis=256)",
    "np.concatenate([a, a])", "np.concatenate((a, [1]), axis=5)", "np.concatenate((a, f))",
    "np.concatenate((a, m))", "np.concatenate((m, m[:, :2]))", "np.concatenate((z,))",
    "np.concatenate((a, z))", "np.concatenate(())",
    # diag and eye.
    "np.diag([1, 2, 3])", "np.diag([])", "np.diag([], k=2)", "np.diag(z, k=1)", "np.diag(m, k=3)",
    "np.diag(m, k=-2)", "np.diag(np.array([[True, False], [False, True]], dtype=b1))", "np.diag(5)",
    "np.diag([[[1]]])", "np.diag(a, 1)", "np.diag(a, j=1)", "np.diag(a, k=2**31 - 1)",
    "np.eye(3)", "np.eye(2, M=5)", "np.eye(4, M=2, k=-1)", "np.eye(3, k=3)", "np.eye(3, k=-3)", "np.eye(0)",
    "np.eye(3, M=0)", "np.eye(-1)", "np.eye(3, M=2.5)", "np.eye(3, dtype=0)", "np.eye(2, dtype=ord('d'))",
    "np.eye()", "np.eye(2, 3)",
    # take.
    "np.take(m, [])", "np.take(m, [], axis=0)", "np.take(m, [], axis=1)", "np.take(a, np.array([True, False], dtype=b1))",
    "np.take(a, [True, 2])", "np.take(a, np.array([1.0]))", "np.take(m, m)", "np.take(m, [0], axis=255)",
    "np.take(m, [0], axis=2)", "np.take(a, [0], axis=-1)", "np.take(a, [-7], mode='wrap')",
    "np.take(a, [100], mode='clip')", "np.take(a, [-1], mode='clip')", "np.take(a, [5], mode='wrapped')",
    "np.take(a, [5], mode='clipping')", "np.take(a, [0], mode='')", "np.take(a, [0], mode='Raise')",
    "np.take(a, [5], mode=b'wrap')", "np.take(a, [5], mode=1)", "np.take(a, [3])", "np.take([1, 2], [0])",
    "np.take(a, 1)", "np.take(a, [1.5])", "np.take(a, [2**40])", "np.take(a)", "np.take(a, [0], 1)",
    "np.take(z, [0], mode='wrap')", "np.take(z, [0], mode='clip')", "np.take(z, [0])", "np.take(z, [], mode='wrap')",
    "np.take(np.zeros((2, 0)), [1], axis=1, mode='wrap')",
    "np.take(a, [0], out=np.zeros(1, dtype=u8))", "np.take(a, [0], out=[0])", "np.take(a, [0], out=np.zeros(1))",
    "np.take(a, [0], out=np.zeros((1, 1), dtype=u8))", "np.take(a, [0, 1], out=np.zeros(1, dtype=u8))",
    "np.take(a, [0], out=np.zeros(2, dtype=u8)[::2])",
    # frombuffer.
    "np.frombuffer(b'\\x01\\x00\\x02\\x00', dtype=u8)", "np.frombuffer(b'\\x01\\x00\\x02\\x00', dtype=i16, offset=1)",
    "np.frombuffer(b'\\x01\\x00\\x02\\x00', dtype=i16, count=5)", "np.frombuffer(b'ab', offset=9)",
    "np.frombuffer(b'abcd', offset=-1)", "np.frombuffer(b'abcd', dtype=u8, offset=4)", "np.frombuffer(b'')",
    "np.frombuffer(5)", "np.frombuffer([1, 2])", "np.frombuffer(m[:, ::2])", "np.frombuffer(m, dtype=u8 + 256)",
    "np.frombuffer(b'\\x00\\x02', dtype=b1)", "np.frombuffer(b'abcdefgh', dtype=ord('d'))",
    "np.frombuffer(b'abcdefgh', dtype=ord('x'))", "np.frombuffer(b'abc', dtype=u8, count=0)",
    "np.frombuffer(memoryview(bytearray()))", "np.frombuffer(memoryview(bytearray()), dtype=u8)",
    "np.frombuffer(b'abc', dtype=u8, count=2.0)", "np.frombuffer()",
]:
    show(case)

# take reads `out` while it writes it when both are one array.
t = np.array([10, 20, 30], dtype=u8)
print(np.take(t, [2, 1, 0], out=t) is t, t.tolist())
# asarray of a view is the view: writing through it reaches the base.
v = m[:, 1]
np.asarray(v)[0] = 9
print(m.tolist())

# frombuffer shares a bytearray's bytes both ways, and a bytearray that grows
# past its storage leaves the array on the old bytes, which stay alive.
ba = bytearray(b'\x01\x02\x03\x04')
v = np.frombuffer(ba, dtype=u8)
v[0] = 7
ba[1] = 9
print(ba, v.tolist())
ba.extend(bytes(4096))
ba[2] = 99
import gc
gc.collect()
junk = [bytearray(64) for _ in range(100)]
print(v.tolist(), ba[:4])
# A bytes object is never written through the array made over it.
b = b'\x05\x06'
w = np.frombuffer(b, dtype=u8)
w[0] = 1
print(b, w.tolist())
# Over another array: a view of its bytes under the new element type.
src = np.array([1, 2], dtype=i16)
u = np.frombuffer(src, dtype=u8)
u[0] = 255
print(src.tolist(), u.tolist())
