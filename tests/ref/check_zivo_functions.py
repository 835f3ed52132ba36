#!/usr/bin/python3
"""zivo.numpy's element functions and constructors against NumPy: every case
is evaluated on the board and by NumPy over the same arrays of explicit
element types, and the results' shapes and element bytes (tobytes) must
agree. Where the library's result type differs from NumPy's promotion, the
NumPy side computes in a wide type and casts to the library's type (integer
casts wrap as the library's results do)."""
import argparse
import sys

import numpy as np

from refrun import report, run_program

# The arrays both sides start from.
DATA = """
U8 = np.array([1, 200, 3, 0, 255, 17], dtype=u8)
I8 = np.array([-1, 100, -128, 0, 127, 5], dtype=i8)
U16 = np.array([300, 65535, 0, 1, 40000, 7], dtype=u16)
I16 = np.array([-300, 32767, -32768, 1, 0, -7], dtype=i16)
F = np.array([1.5, 0.25, 2.0, -3.25, 1048576.0, 0.5], dtype=f4)
B = np.array([True, False, True, True, False, False], dtype=b1)
CNT = np.array([0, 1, 2, 3, 7, 15], dtype=u8)
M = np.array([[1, 2, 3], [4, 5, 6]], dtype=i16)
MF = np.array([[1.5, -2, 0], [0, 3, -4.5]], dtype=f4)
COL = np.array([[10], [20]], dtype=u8)
FI = np.array([1, np.inf, -np.inf, np.nan, 3.4028235e38, -0.0], dtype=f4)
FR = np.array([0.4, 0.5, 1.5, -2.5, -0.6, 100.2], dtype=f4)
"""
BOARD_PRELUDE = "from zivo import numpy as np\nu8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool\n"
REF_PRELUDE = "u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float32, np.bool_\n"

NAMES = ["U8", "I8", "U16", "I16", "F", "B"]
LETTER = {"U8": "B", "I8": "b", "U16": "H", "I16": "h", "F": "f", "B": "B"}
TYPE = {"B": "u8", "b": "i8", "H": "u16", "h": "i16", "f": "f4"}
ORDER = "BbHhf"
# Result letters by (left, right) letter.
MINMAX = ["BhHhf", "hbhhf", "HHHff", "hhfhf", "fffff"]
BITWISE = ["BhHh", "hbHh", "HHHh", "hhhh"]
UPCAST = ["BhHhf", "hbHhf", "HHHff", "hhfhf", "fffff"]


def table(t, l, r):
    return TYPE[t[ORDER.index(l)][ORDER.index(r)]]


def wide(name, letter):
    return "%s.astype(np.float64)" % name if letter == "f" else "%s.astype(np.int32)" % name


def cases():
    out = []
    for x in NAMES:
        for y in NAMES:
            lx, ly = LETTER[x], LETTER[y]
            res = table(MINMAX, lx, ly)
            kind = "f" if res == "f4" else "i"
            for fn in ("minimum", "maximum"):
                out.append(("np.%s(%s, %s)" % (fn, x, y),
                            "np.%s(%s, %s).astype(%s)" % (fn, wide(x, kind), wide(y, kind), res)))
            for fn in ("equal", "not_equal"):
                out.append(("np.%s(%s, %s)" % (fn, x, y), "np.%s(%s, %s)" % (fn, x, y)))
            if "f" not in (lx, ly):
                res = table(BITWISE, lx, ly)
                for fn in ("bitwise_and", "bitwise_or", "bitwise_xor"):
                    out.append(("np.%s(%s, %s)" % (fn, x, y),
                                "np.%s(%s.astype(np.int32), %s.astype(np.int32)).astype(%s)" % (fn, x, y, res)))
                out.append(("np.left_shift(%s, np.asarray(CNT, dtype=%s))" % (x, TYPE[ly]),
                            "np.left_shift(%s.astype(np.int32), CNT.astype(np.int32)).astype(%s)" % (x, res)))
                out.append(("np.right_shift(%s, np.asarray(CNT, dtype=%s))" % (x, TYPE[ly]),
                            "np.right_shift(%s.astype(np.int32), CNT.astype(np.int32)).astype(%s)" % (x, res)))
            out.append(("np.where(B, %s, %s)" % (x, y),
                        "np.where(B, %s, %s).astype(%s)" % (x, y, table(UPCAST, lx, ly))))
    out += [
        # Broadcasting and views.
        ("np.minimum(M, np.array([2, 9, 4], dtype=i16))", "np.minimum(M, np.array([2, 9, 4], dtype=i16))"),
        ("np.maximum(M[:, ::-1], COL)", "np.maximum(M[:, ::-1], COL.astype(i16))"),
        ("np.equal(M.T, np.array([[1, 4]], dtype=i16))", "np.equal(M.T, np.array([[1, 4]], dtype=i16))"),
        ("np.bitwise_xor(COL, M)", "np.bitwise_xor(COL.astype(i16), M)"),
        ("np.left_shift(M, np.asarray(COL // 10, dtype=i16))", "np.left_shift(M, (COL // 10).astype(i16))"),
        ("np.where(M > 2, MF, COL)", "np.where(M > 2, MF, COL).astype(f4)"),
        ("np.where(np.array([1, 0, 1], dtype=u8), COL, M)", "np.where(np.array([1, 0, 1]), COL, M).astype(i16)"),
        # clip with number and array bounds.
        ("np.clip(I16, -5, 100)", "np.clip(I16, -5, 100).astype(i16)"),
        ("np.clip(F, 0.25, 2)", "np.clip(F, 0.25, 2).astype(f4)"),
        ("np.clip(U8, I8, U16)",
         "np.maximum(I8.astype(np.int32), np.minimum(U8.astype(np.int32), U16.astype(np.int32))).astype(u16)"),
        ("np.clip(M, np.array([2, 0, 4], dtype=i16), COL)",
         "np.clip(M, np.array([2, 0, 4], dtype=i16), COL.astype(i16))"),
        # isinf, isfinite.
        ("np.isinf(FI)", "np.isinf(FI)"), ("np.isfinite(FI)", "np.isfinite(FI)"),
        ("np.isinf(MF.T)", "np.isinf(MF.T)"), ("np.isfinite(I16)", "np.isfinite(I16)"),
        # bincount with weights and minlength.
        ("np.bincount(CNT)", "np.bincount(CNT).astype(u16)"),
        ("np.bincount(U8)", "np.bincount(U8).astype(u16)"),
        ("np.bincount(U16[2:4])", "np.bincount(U16[2:4]).astype(u16)"),
        ("np.bincount(CNT[::-1], weights=I8)", "np.bincount(CNT[::-1], weights=I8).astype(f4)"),
        ("np.bincount(CNT, weights=MF)", "np.bincount(CNT, weights=MF.ravel()).astype(f4)"),
        ("np.bincount(CNT, minlength=20)", "np.bincount(CNT, minlength=20).astype(u16)"),
        ("np.bincount(B, weights=F)", "np.bincount(B, weights=F).astype(f4)"),
        # nonzero.
        ("np.nonzero(I16)", "tuple(i.astype(u16) for i in np.nonzero(I16))"),
        ("np.nonzero(MF)", "tuple(i.astype(u16) for i in np.nonzero(MF))"),
        ("np.nonzero(M[:, ::2] - 3)", "tuple(i.astype(u16) for i in np.nonzero(M[:, ::2] - 3))"),
        ("np.nonzero(FI)", "tuple(i.astype(u16) for i in np.nonzero(FI))"),
        # asarray, meshgrid, concatenate, diag, eye, take, frombuffer.
        ("np.asarray(U8, dtype=f4)", "U8.astype(f4)"),
        ("np.asarray(FR, dtype=i16)", "np.where(FR < 0, -np.floor(-FR + 0.5), np.floor(FR + 0.5)).astype(i16)"),
        ("np.asarray(M.T, dtype=u8)", "M.T.astype(u8)"),
        ("np.asarray([[1, 2], [3, 4]], dtype=i8)", "np.asarray([[1, 2], [3, 4]], dtype=i8)"),
        ("np.meshgrid(U8[:3], F[:2])", "tuple(np.meshgrid(U8[:3], F[:2]))"),
        ("np.meshgrid(I16[::-2], U8[:2], indexing='ij')", "tuple(np.meshgrid(I16[::-2], U8[:2], indexing='ij'))"),
        ("np.meshgrid(U16)", "tuple(np.meshgrid(U16))"),
        ("np.concatenate((U8, U8[::-2], U8[:1]))", "np.concatenate((U8, U8[::-2], U8[:1]))"),
        ("np.concatenate((M, M[::-1], M[:1]))", "np.concatenate((M, M[::-1], M[:1]))"),
        ("np.concatenate((M, M[:, :1], M[:, ::-2]), axis=1)", "np.concatenate((M, M[:, :1], M[:, ::-2]), axis=1)"),
        ("np.concatenate((M.T, M.T), axis=-1)", "np.concatenate((M.T, M.T), axis=-1)"),
        ("np.concatenate((MF, MF), axis=-2)", "np.concatenate((MF, MF), axis=-2)"),
    ]
    for k in (-3, -2, -1, 0, 1, 2, 3, 5):
        out.append(("np.diag(M, k=%d)" % k, "np.diag(M, k=%d).copy()" % k))
        out.append(("np.diag(M.T, k=%d)" % k, "np.diag(M.T, k=%d).copy()" % k))
        out.append(("np.diag(U16[:3], k=%d)" % k, "np.diag(U16[:3], k=%d)" % k))
        out.append(("np.eye(3, M=4, k=%d, dtype=u8)" % k, "np.eye(3, 4, k=%d, dtype=u8)" % k))
        out.append(("np.eye(4, M=2, k=%d)" % k, "np.eye(4, 2, k=%d, dtype=f4)" % k))
    out += [
        ("np.diag([[1, 2], [3, 4]])", "np.diag(np.array([[1, 2], [3, 4]], dtype=f4)).copy()"),
        ("np.eye(3, dtype=b1)", "np.eye(3, dtype=b1)"),
        ("np.eye(2, dtype=i16)", "np.eye(2, dtype=i16)"),
        ("np.take(M, [2, 0], axis=1)", "np.take(M, [2, 0], axis=1)"),
        ("np.take(M, [1], axis=0)", "np.take(M, [1], axis=0)"),
        ("np.take(M, [5, -6])", "np.take(M, [5, -6])"),
        ("np.take(M, [7, -1, -7], mode='wrap')", "np.take(M, [7, -1, -7], mode='wrap')"),
        ("np.take(M, [9, 2], mode='clip')", "np.take(M, [9, 2], mode='clip')"),
        ("np.take(M.T, [1, 4])", "np.take(M.T, [1, 4])"),
        ("np.take(M[:, ::2], [2])", "np.take(M[:, ::2], [2])"),
        ("np.take(F, range(5, -1, -2), axis=0)", "np.take(F, range(5, -1, -2), axis=0)"),
        ("np.take(M, np.array([1, 1, 0], dtype=u8), axis=-2)", "np.take(M, [1, 1, 0], axis=-2)"),
        ("np.take(B, [0, 1])", "np.take(B, [0, 1]).astype(u8)"),
        ("np.frombuffer(bytes(range(8)), dtype=i16)", "np.frombuffer(bytes(range(8)), dtype=i16)"),
        ("np.frombuffer(bytes(range(12)), dtype=f4, offset=4, count=1)",
         "np.frombuffer(bytes(range(12)), dtype=f4, offset=4, count=1)"),
        ("np.frombuffer(bytearray(range(5)), dtype=u8, offset=1)",
         "np.frombuffer(bytearray(range(5)), dtype=u8, offset=1)"),
        ("np.frombuffer(bytes(range(5)), dtype=i16, offset=1)",
         "np.frombuffer(bytes(range(5)), dtype=i16, offset=1)"),
    ]
    return out


def board_program(table):
    lines = [BOARD_PRELUDE, DATA, "import binascii",
             "def show(i, r):",
             "    for a in (r if isinstance(r, tuple) else (r,)):",
             "        if a.ndim == 0:",
             "            print(i, (0,), '')  # the library's empty result without axes",
             "        else:",
             "            print(i, a.shape, binascii.hexlify(a.tobytes()).decode())",
             "    print(i, 'end')"]
    for i, (board, _) in enumerate(table):
        lines.append("show(%d, %s)" % (i, board))
    return "\n".join(lines) + "\n"


def reference(table):
    env = {"np": np}
    exec(REF_PRELUDE + DATA, env)
    lines = []
    for i, (_, ref) in enumerate(table):
        r = eval(ref, env)
        for a in (r if isinstance(r, tuple) else (r,)):
            lines.append("%d %s %s" % (i, tuple(a.shape), a.tobytes().hex()) if a.size else "%d (0,) " % i)
        lines.append("%d end" % i)
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pyrun", required=True)
    args = parser.parse_args()
    table = cases()
    got = run_program(args.pyrun, board_program(table))
    want = reference(table)
    failures = []
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "<missing>"
        w = want[i] if i < len(want) else "<missing>"
        if g != w:
            idx = int(w.split()[0]) if w != "<missing>" else -1
            failures.append("%s\n   board: %s\n   numpy: %s" % (table[idx][0] if idx >= 0 else "?", g, w))
            break
    return report("zivo functions against NumPy (%d cases)" % len(table), failures)


if __name__ == "__main__":
    sys.exit(main())
