# Comparison, clipping, bit, test and selection functions: plain-number
# answers, the result types the library chooses (wrapped values included),
# NaN rules, empty operands and every argument error.
from zivo import numpy as np

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool
nan = float('nan')


def show(case):
    try:
        r = eval(case)
    except Exception as e:
        print(case, '->', type(e).__name__, e)
        return
    if isinstance(r, tuple) and r and type(r[0]) is np.ndarray:
        print(case, '->', tuple((a.dtype, a.ndim, a.tolist()) for a in r))
    elif type(r) is np.ndarray:
        print(case, '->', r.dtype, r.ndim, r.tolist() if r.ndim else [])
    else:
        print(case, '->', type(r).__name__, r)


for case in [
    # Two numbers give a number; the pair's result type may wrap the choice.
    "np.minimum(3, 5)", "np.maximum(3, 5.5)", "np.maximum(2, 300)", "np.minimum(65536, 1)",
    "np.maximum(-1, 65535)", "np.minimum(300, -1)", "np.maximum(300, -1)",
    "np.equal(2, 2.0)", "np.not_equal(2, 3)", "np.equal(True, 1)", "np.minimum(True, 0)",
    "np.minimum(np.array([1, 5], dtype=i8), 5)",
    "np.maximum(np.array([-1, 5], dtype=i8), np.array([65535, 2], dtype=u16))",
    # NaN and signed zeros: ties and NaN on the left take the right element.
    "np.minimum([nan, 1], [1, nan])", "np.maximum([nan, 1], [1, nan])",
    "np.minimum(-0.0, 0.0)", "np.minimum(0.0, -0.0)",
    "np.equal([nan, 0.0], [nan, -0.0])", "np.not_equal([nan], nan)",
    "np.minimum(np.array([True, False], dtype=b1), np.array([True, True], dtype=b1))",
    "np.maximum(np.zeros((2, 3)), np.array([[1], [2]]))",
    "np.equal(np.ones((1, 3)), np.ones(3))",
    "np.minimum(np.zeros((0,), dtype=u8), np.zeros((0,), dtype=i8))",
    "np.equal(np.zeros((0,)), np.zeros(3))",
    "np.minimum([1, 2, 3], [1, 2, 3, 4])", "np.minimum(None, 1)",
    # clip: a number against its bounds returns one of the argument objects.
    "np.clip(7, 0, 5)", "np.clip(-1.5, 0, 5)", "np.clip(3, 5, 1)", "np.clip(7.5, 0, 5)", "np.clip(nan, 0, 1)",
    "np.clip(np.array([nan, -2.0, 0.5]), 0.0, 1.0)", "np.clip(np.array([0.0, 9.0]), 5, 1)",
    "np.clip(3, np.zeros(2), 5)", "np.clip(np.zeros(2), None, 5)", "np.clip(np.array([3]), 1, 2)",
    # isinf and isfinite.
    "np.isinf(5)", "np.isfinite(2**40)", "np.isinf(nan)", "np.isfinite(nan)", "np.isinf(-float('inf'))",
    "np.isfinite(np.array([3.4028235e38, float('inf')]))", "np.isinf(np.zeros((2, 0)))",
    "np.isfinite(np.array([1, 2], dtype=i16))", "np.isinf(True)", "np.isinf([1.0])", "np.isinf(1, 2)",
    # bincount.
    "np.bincount(np.array([True, False, True], dtype=b1))", "np.bincount(np.array([], dtype=u8))",
    "np.bincount(np.array([], dtype=u8), minlength=3)", "np.bincount(np.array([65535], dtype=u16)).shape",
    "np.bincount(np.zeros(0, dtype=u8))", "np.bincount(np.array([2], dtype=u8), minlength=True)",
    "np.bincount(np.array([2], dtype=u8), minlength=-1)", "np.bincount(np.array([2], dtype=u8), minlength=2.5)",
    "np.bincount(np.array([2], dtype=i8))", "np.bincount(np.array([2.0]))", "np.bincount([1, 2])",
    "np.bincount(np.zeros((2, 2), dtype=u8))", "np.bincount(np.array([1], dtype=u8), weights=[1])",
    "np.bincount(np.array([1, 2], dtype=u8), weights=np.ones(3))",
    "np.bincount(np.array([1], dtype=u8), np.ones(1))",
    "np.bincount(np.array([2, 0], dtype=u8), weights=np.array([-1.5, 2]))",
    "np.bincount(np.zeros(65537, dtype=u8))",
    "np.bincount(np.zeros(65537, dtype=u8), weights=np.ones(65537)).tolist()",
    # nonzero.
    "np.nonzero([0, 2, 0, 3])", "np.nonzero(np.array([[1, 0], [0, 2]]))", "np.nonzero(np.array([[0, 5, 7]]))",
    "np.nonzero(np.zeros((2, 2)))", "np.nonzero(np.zeros(3))", "np.nonzero(5)", "np.nonzero(0.0)",
    "np.nonzero(False)", "np.nonzero(np.array([nan, -0.0, 0.0, 1.5]))", "np.nonzero(np.array([True, False, True], dtype=b1))",
    "np.nonzero(np.zeros((0, 3)))", "np.nonzero(np.zeros(0))", "np.nonzero(np.zeros(65537))",
    # where.
    "np.where(1, 2, 3)", "np.where(0, 2, 3)", "np.where([1, 0, 1], 5, -1)", "np.where([1, 0], 300, -1)",
    "np.where([0, 1], 1, 2.5)", "np.where([nan, -0.0, 0.0, 2.0], 1, 0)", "np.where([1, 0], True, False)",
    "np.where(np.ones((2, 3)), np.array([1, 2]), 0)", "np.where(1, np.ones(3), np.ones(4))",
    "np.where(np.zeros(0), np.zeros(0), np.zeros(0, dtype=u8))", "np.where(np.zeros(0), 1, 2)",
    "np.where(1, 2)",
    # Bit functions and shifts.
    "np.bitwise_and(12, 10)", "np.bitwise_or(300, 1)", "np.bitwise_xor(-1, 1)",
    "np.bitwise_and(np.array([200], dtype=u8), np.array([-1], dtype=i8))",
    "np.bitwise_or(np.array([65535], dtype=u16), np.array([1], dtype=i16))",
    "np.bitwise_and(True, False)", "np.bitwise_or(np.array([True, False], dtype=b1), np.array([False, False], dtype=b1))",
    "np.bitwise_and(65536, 1)", "np.bitwise_and(-32769, 1)", "np.bitwise_and(1.0, 1)", "np.bitwise_or([1], 1)",
    "np.bitwise_xor(np.ones(2, dtype=u8), np.ones(3, dtype=u8))", "np.bitwise_and(np.ones(2), np.ones(3))",
    "np.bitwise_and(np.zeros(0, dtype=u8), np.zeros(0, dtype=i16))",
    "np.left_shift(255, 1)", "np.left_shift(1, 8)", "np.left_shift(-1, 1)", "np.left_shift(-128, 9)",
    "np.right_shift(-5, 1)", "np.right_shift(-1, 31)", "np.right_shift(65535, 15)",
    "np.right_shift(np.array([65535], dtype=u16), np.array([0], dtype=i16))",
    "np.left_shift(np.array([200], dtype=u8), np.array([0], dtype=i8))", "np.left_shift(True, True)",
    "np.left_shift(np.array([1], dtype=i16), np.array([40], dtype=i16))",
    "np.right_shift(np.array([-9, 9], dtype=i16), np.array([-1, 40], dtype=i16))",
    "np.right_shift(np.array([1], dtype=u8), 2**40)", "np.left_shift(1)",
]:
    show(case)
