# Arrays made from a shape or a range: full, ones, zeros/empty, arange,
# linspace and logspace; element bytes, shapes and argument errors.
from zivo import numpy as np

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool

cases = [
    "np.zeros((2, 3), dtype=i16)",
    "np.zeros([4], dtype=f4)",
    "np.zeros((2, 0), dtype=u8)",
    "np.empty(3, dtype=u16)",
    "np.ones(3, dtype=b1)",
    "np.ones((2, 2), dtype=u8)",
    "np.ones(2, dtype=f4)",
    "np.full((2, 2), 7, dtype=i8)",
    "np.full(3, -2.5, dtype=f4)",
    "np.full(3, 255, dtype=u8)",
    "np.full(3, -128, dtype=i8)",
    "np.full(2, -300, dtype=i16)",
    "np.full(2, 65535, dtype=u16)",
    "np.full(4, 'x', dtype=b1)",
    "np.full(4, 0.0, dtype=b1)",
    "np.full((1, 3), 2**40, dtype=f4)",
    "np.arange(10, dtype=i16)",
    "np.arange(5, 0, -1, dtype=i16)",
    "np.arange(0, 5, 2.5, dtype=f4)",
    "np.arange(250, 260, dtype=u8)",
    "np.arange(-1.5, 1, 1, dtype=i8)",
    "np.arange(3, dtype=b1)",
    "np.arange(0, 1, 0.25, dtype=f4)",
    "np.arange(-4, 4, 3, dtype=u16)",
    "np.linspace(0, 10, 5, dtype=f4)",
    "np.linspace(0, 10, 5, endpoint=False, dtype=f4)",
    "np.linspace(10, 0, 3, dtype=f4)",
    "np.linspace(0, 1, 50, dtype=f4)",
    "np.linspace(0, 10, 4, dtype=i16)",
    "np.linspace(0, 1, 3, dtype=b1)",
    "np.logspace(0, 2, 3, dtype=f4)",
    "np.logspace(0, 3, 4, base=2, dtype=f4)",
    "np.logspace(0, 3, 4, dtype=u8)",
    "np.logspace(1, 1, 3, dtype=f4)",
]

for case in cases:
    a = eval(case)
    print(case, a.shape, a.tobytes())

# Argument errors, and element codes outside the six element types.
errors = [
    "np.zeros(True)",
    "np.zeros(2.0)",
    "np.zeros((1, 2, 3))",
    "np.zeros((2.0, 3))",
    "np.zeros(-1)",
    "np.zeros(3, dtype=200)",
    "np.zeros(3, dtype=ord('d'))",
    "np.ones((2, 3), np.uint8)",
    "np.full(3, 2.7, dtype=u8)",
    "np.full(3, 300, dtype=u8)",
    "np.full(3, -1, dtype=u16)",
    "np.full(3, 'a')",
    "np.arange(1, 2, 0)",
    "np.arange(0, float('inf'))",
    "np.arange(float('nan'))",
    "np.arange(5, dtype=ord('d'))",
    "np.arange(5, dtype=ord('b') + 256)",
    "np.linspace(0, 1, 1)",
    "np.linspace(0, 1, 2.0)",
    "np.linspace(0, 1, 4, dtype=ord('i'))",
    "np.logspace(0, 1, 0)",
    "np.logspace(0, 1, 4, dtype=ord('e'))",
]
for case in errors:
    try:
        a = eval(case)
        print(case, a.shape, a.tobytes())
    except Exception as e:
        print(case, type(e).__name__, e)

# Shapes and element types the constructors choose themselves.
for case in ["np.zeros(0)", "np.zeros(())", "np.zeros((0,))", "np.zeros((True, 3))", "np.full(3, None)",
             "np.arange(10)", "np.arange(2.0)", "np.arange(-32768, 32768)", "np.arange(0, 10, 65536)", "np.arange(True)",
             "np.arange(3, 1)", "np.linspace(0, 1)", "np.logspace(0, 2, 3, endpoint=False)"]:
    a = eval(case)
    print(case, a.ndim, a.shape, a.dtype, a.tolist()[:4] if a.ndim == 1 else a.ndim)
print(np.linspace(0, 10, 5, retstep=True), np.linspace(0, 10, 5, endpoint=1), np.linspace(0, 10, 5, retstep=0)[1])
