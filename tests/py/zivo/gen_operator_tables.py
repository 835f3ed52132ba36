#!/usr/bin/python3
"""Writes operators_table.py and its .exp: every binary operator of the array
type for every pair of element types, over plain, broadcast (row, column,
one-element) and strided operands, with the expected result bytes computed by
NumPy. Run with Debian's NumPy: /usr/bin/python3 gen_operator_tables.py

NumPy computes the exact values; the expected bytes follow the array type's
own rules where they differ from NumPy's: the result types come from the
tables below, powers are the C library's powf, integer results keep the low bits of the exact result, 'H' with
'h' is computed exactly and rounded once to float32, and a float floor
quotient is the floor of the rounded float32 quotient.
"""
import ctypes
import ctypes.util
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER = "BbHhf"
NP_TYPE = {"B": np.uint8, "b": np.int8, "H": np.uint16, "h": np.int16, "f": np.float32}

# Result letters, rows: left operand, columns: right operand (order B b H h f).
ADD_MUL = ["BhHhf", "hbhhf", "HhHff", "hhfhf", "fffff"]
SUB = ["BhHhf", "hbhhf", "HHHff", "hhfhf", "fffff"]
FLOORDIV = ["BhHhf", "hbHhf", "HHHff", "hhfhf", "fffff"]
LOGICAL = ["BhHh.", "hbhh.", "HhH..", "hh.h.", "....."]

# Float values are exact in the 30-bit float word of Python floats on the board.
POOLS = {
    "B": [0, 1, 127, 128, 200, 255, 3, 16],
    "b": [0, -1, 127, -128, 100, -3, 5, 2],
    "H": [0, 1, 255, 256, 32768, 65535, 7, 300],
    "h": [0, -1, 32767, -32768, -300, 7, 2, 256],
    "f": [0.0, -0.0, 1.5, -2.25, float("inf"), float("-inf"), float("nan"), 2.0 ** 127],
}

# (left shape, right shape); "rev" and "step" are strided views (see operand()).
SHAPES = [((4,), (4,)), ((2, 4), (4,)), ((2, 1), (1, 4)), ((2, 4), (1,)), ("rev", "step")]


def values(letter, n, rot, nonzero=False):
    pool = POOLS[letter]
    out = [pool[(i + rot) % len(pool)] for i in range(n)]
    if nonzero:
        out = [1 if v == 0 else v for v in out]
    return out


def operand(letter, shape, rot, nonzero=False):
    """The NumPy array of an operand; the board program builds the same one."""
    if shape == "rev":  # the reversed view of four elements
        return np.array(values(letter, 4, rot, nonzero), dtype=NP_TYPE[letter])[::-1]
    if shape == "step":  # every second of eight elements
        return np.array(values(letter, 8, rot, nonzero), dtype=NP_TYPE[letter])[::2]
    v = values(letter, int(np.prod(shape)), rot, nonzero)
    return np.array(v, dtype=NP_TYPE[letter]).reshape(shape)


def exact(x):
    """Exact values: int64 for integers, float32 for floats."""
    return x.astype(np.int64) if x.dtype.kind in "iu" else x


def wrap(v, letter):
    # Integer results keep the low bits (astype from int64 wraps).
    return v.astype(NP_TYPE[letter])


def arith(op, x, y, res):
    if res == "f":
        if x.dtype.kind == "f" or y.dtype.kind == "f":
            return op(x.astype(np.float32), y.astype(np.float32)).astype(np.float32)
        return op(exact(x), exact(y)).astype(np.float32)  # 'H' with 'h': exact, rounded once
    return wrap(op(exact(x), exact(y)), res)


def floordiv(x, y, res):
    if x.dtype.kind == "f" or y.dtype.kind == "f":
        return np.floor(x.astype(np.float32) / y.astype(np.float32)).astype(np.float32)
    q = np.floor_divide(exact(x), exact(y))
    return q.astype(np.float32) if res == "f" else wrap(q, res)


def compare(op, x, y):
    if x.dtype.kind == "f" or y.dtype.kind == "f":
        return op(x.astype(np.float32), y.astype(np.float32)).astype(np.uint8)
    return op(exact(x), exact(y)).astype(np.uint8)


def true_divide(x, y):
    with np.errstate(all="ignore"):
        return (x.astype(np.float32) / y.astype(np.float32)).astype(np.float32)


# NumPy's float32 power is not correctly rounded (200.0 ** 16 comes out one
# unit low); the element operation is the C library's powf, called here.
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def power(x, y):
    x, y = np.broadcast_arrays(x.astype(np.float32), y.astype(np.float32))
    out = [_libm.powf(a, b) for a, b in zip(x.ravel().tolist(), y.ravel().tolist())]
    return np.array(out, dtype=np.float32).reshape(x.shape)


# name, Python operator text, result table (or a fixed kind), NumPy function.
OPERATORS = [
    ("+", ADD_MUL, lambda x, y, r: arith(np.add, x, y, r)),
    ("-", SUB, lambda x, y, r: arith(np.subtract, x, y, r)),
    ("*", ADD_MUL, lambda x, y, r: arith(np.multiply, x, y, r)),
    ("/", "f", lambda x, y, r: true_divide(x, y)),
    ("**", "f", lambda x, y, r: power(x, y)),
    ("//", FLOORDIV, floordiv),
    ("|", LOGICAL, lambda x, y, r: wrap(np.bitwise_or(exact(x), exact(y)), r)),
    ("^", LOGICAL, lambda x, y, r: wrap(np.bitwise_xor(exact(x), exact(y)), r)),
    ("&", LOGICAL, lambda x, y, r: wrap(np.bitwise_and(exact(x), exact(y)), r)),
    ("==", "?", lambda x, y, r: compare(np.equal, x, y)),
    ("!=", "?", lambda x, y, r: compare(np.not_equal, x, y)),
    ("<", "?", lambda x, y, r: compare(np.less, x, y)),
    ("<=", "?", lambda x, y, r: compare(np.less_equal, x, y)),
    (">", "?", lambda x, y, r: compare(np.greater, x, y)),
    (">=", "?", lambda x, y, r: compare(np.greater_equal, x, y)),
]

LOGICAL_ERRORS = {
    "f": "operation not supported for the input types",
    "hH": "dtype of int32 is not supported",
}

PROLOGUE = '''# Generated by gen_operator_tables.py from NumPy results; do not edit by hand.
# Every binary operator for every pair of element types, over plain, broadcast
# and strided operands: result type and result bytes (tobytes) must match.
from zivo import numpy as np

inf = float("inf")
nan = float("nan")
POOLS = %r
SHAPES = %r


def operand(t, shape, rot, nonzero):
    def values(n):
        pool = POOLS[t]
        out = [pool[(i + rot) %% len(pool)] for i in range(n)]
        return [1 if nonzero and v == 0 else v for v in out]
    if shape == "rev":
        return np.array(values(4), dtype=ord(t))[::-1]
    if shape == "step":
        return np.array(values(8), dtype=ord(t))[::2]
    n = 1
    for e in shape:
        n *= e
    r = np.array(values(n), dtype=ord(t))
    return r.reshape(shape) if len(shape) == 2 else r


def kind(r):
    return "?" if repr(r).endswith("dtype=bool)") else chr(r.dtype)


def check(op, lt, rt, wants):
    f = eval("lambda x, y: x %%s y" %% op)
    nonzero = op == "//" and "f" not in (lt, rt)
    kinds = set()
    for k, (ls, rs) in enumerate(SHAPES):
        x = operand(lt, ls, k, False)
        y = operand(rt, rs, k + 3, nonzero)
        try:
            r = f(x, y)
        except Exception as e:
            print(op, lt, rt, type(e).__name__, e)
            return
        kinds.add(kind(r))
        got = bytes(r.tobytes())
        want = bytes.fromhex(wants[k]) if wants else b""
        if got != want:
            print(op, lt, rt, "case", k, "got", got, "want", want)
    print(op, lt, rt, "->", "".join(sorted(kinds)))
'''


def main():
    np.seterr(all="ignore")
    lines = [PROLOGUE % (POOLS, SHAPES)]
    exp = []
    for op, table, fun in OPERATORS:
        for li, lt in enumerate(ORDER):
            for ri, rt in enumerate(ORDER):
                res = table if isinstance(table, str) else table[li][ri]
                if res == ".":
                    msg = LOGICAL_ERRORS["f"] if "f" in (lt, rt) else LOGICAL_ERRORS["hH"]
                    lines.append("check(%r, %r, %r, None)" % (op, lt, rt))
                    exp.append("%s %s %s TypeError %s" % (op, lt, rt, msg))
                    continue
                wants = []
                for k, (ls, rs) in enumerate(SHAPES):
                    nonzero = op == "//" and "f" not in (lt, rt)
                    x = operand(lt, ls, k)
                    y = operand(rt, rs, k + 3, nonzero)
                    wants.append(np.ascontiguousarray(fun(x, y, res)).tobytes().hex())
                lines.append("check(%r, %r, %r, %r)" % (op, lt, rt, wants))
                exp.append("%s %s %s -> %s" % (op, lt, rt, res))
    with open(os.path.join(HERE, "operators_table.py"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(HERE, "operators_table.py.exp"), "w") as f:
        f.write("\n".join(exp) + "\n")


if __name__ == "__main__":
    main()
