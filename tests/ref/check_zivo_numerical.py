#!/usr/bin/python3
"""zivo.numpy reductions, sorts, differences, transforms and float functions
against NumPy: every case is evaluated on the board and by NumPy over the same
data with explicit dtypes, and the results compared through their element
bytes: exactly where the arithmetic is exact (integers, sorting, moving
elements, wrapped integer sums), within single-precision tolerance where the
board's order of operations differs from NumPy's (running means, dot), and
within a few units in the last place for the float functions.

Inputs are small integers or multiples of 1/64, which the board's float word
holds exactly, so both sides start from the same bits."""
import argparse
import random
import sys

import numpy as np
import scipy.special

from refrun import report, run_program

SEED = 27
MAX_ULPS = 4

LETTER = {np.dtype(np.uint8): "B", np.dtype(np.int8): "b", np.dtype(np.uint16): "H",
          np.dtype(np.int16): "h", np.dtype(np.float32): "f", np.dtype(np.bool_): "B"}
NP_TYPE = {"u8": np.uint8, "i8": np.int8, "u16": np.uint16, "i16": np.int16, "f": np.float32, "b": np.bool_}
ZIVO_TYPE = {"u8": "np.uint8", "i8": "np.int8", "u16": "np.uint16", "i16": "np.int16", "f": "np.float",
             "b": "np.bool"}


def values(rng, kind, n):
    if kind == "u8":
        return [rng.randrange(0, 256) for _ in range(n)]
    if kind == "i8":
        return [rng.randrange(-128, 128) for _ in range(n)]
    if kind == "u16":
        return [rng.randrange(0, 65536) for _ in range(n)]
    if kind == "i16":
        return [rng.randrange(-32768, 32768) for _ in range(n)]
    if kind == "b":
        return [rng.random() < 0.5 for _ in range(n)]
    return [rng.randrange(-6400, 6400) / 64 for _ in range(n)]


class Case:
    """One board expression and the NumPy value it must give; [tol] is None
    for an exact comparison, ('rel', r) for a relative one, ('ulp', n) in units
    in the last place."""

    def __init__(self, expr, expected, tol=None):
        self.expr, self.expected, self.tol = expr, expected, tol


BOARD_PRELUDE = """import struct
from zivo import numpy as np
from zivo.scipy import special
def out(r):
    if type(r) is np.ndarray:
        print('A', r.shape, list(r.copy().tobytes()) if r.size else [])
    elif type(r) is float:
        print('F', list(np.array([r], dtype=np.float).tobytes()))
    else:
        print('I', int(r))
"""


def fold(x):
    """The single-precision value the board's float word keeps of [x]."""
    b = int(np.array([x], dtype=np.float32).view(np.uint32)[0])
    b = (b & ~3) | ((b >> 2) & 3)
    return np.array([b], dtype=np.uint32).view(np.float32)[0]


def ulps(a, b):
    def key(x):
        u = int(np.array([x], dtype=np.float32).view(np.uint32)[0])
        return -(u & 0x7FFFFFFF) if u & 0x80000000 else u
    return abs(key(a) - key(b))


def close(got, want, tol):
    """Element-wise float comparison under [tol]; NaN matches NaN."""
    got = np.asarray(got, dtype=np.float32).ravel()
    want = np.asarray(want, dtype=np.float32).ravel()
    for g, w in zip(got, want):
        if np.isnan(w) or np.isnan(g):
            if not (np.isnan(w) and np.isnan(g)):
                return False
            continue
        if tol is None:
            if g != w:
                return False
        elif tol[0] == "ulp":
            if ulps(g, w) > tol[1]:
                return False
        elif abs(float(g) - float(w)) > tol[1] * max(abs(float(w)), 1.0):
            return False
    return True


def compare(case, line):
    want = case.expected
    kind, _, rest = line.partition(" ")
    if isinstance(want, np.ndarray):
        if kind != "A":
            return "expected an array, got %s" % line
        shape_text, _, data_text = rest.partition(") ")
        shape = tuple(int(s) for s in shape_text.strip("(").split(",") if s.strip())
        data = bytes(eval(data_text))
        if shape != want.shape:
            return "shape %s, NumPy %s" % (shape, want.shape)
        if want.dtype == np.float32:
            got = np.frombuffer(data, dtype=np.float32)
            return None if close(got, want, case.tol) and got.size == want.size else "values differ"
        want_bytes = want.astype(want.dtype.newbyteorder("<")).tobytes()
        return None if data == want_bytes else "bytes %s, NumPy %s" % (list(data)[:40], list(want_bytes)[:40])
    if isinstance(want, (float, np.floating)):
        if kind != "F":
            return "expected a float, got %s" % line
        got = np.frombuffer(bytes(eval(rest)), dtype=np.float32)[0]
        ok = close([got], [fold(want)], case.tol or ("ulp", 0))
        return None if ok else "%r, NumPy %r" % (float(got), float(want))
    if kind != "I" or int(rest) != int(want):
        return "%s, NumPy %d" % (line, int(want))
    return None


def sinc_f32(x):
    """sin(pi x) / (pi x) as the board computes it: the product rounded to
    single precision first (so sinc(1) is a tiny negative value, not 0)."""
    y = (np.float32(np.pi) * np.asarray(x, dtype=np.float32)).astype(np.float32)
    with np.errstate(invalid="ignore", divide="ignore"):
        r = np.sin(y.astype(np.float64)).astype(np.float32) / y
    return np.where(y == 0, np.float32(1), r)


def float_source(ref):
    """Board source for a float32 array of these exact bits (the values are
    ones the float word holds), built from bytes rather than decimal text."""
    flat = ref.astype(np.float32).ravel()
    text = "np.array(struct.unpack('<%df', bytes(%r)), dtype=np.float)" % (flat.size, list(flat.tobytes()))
    return text if ref.ndim == 1 else "%s.reshape(%r)" % (text, ref.shape)


def build_cases(rng):
    cases = []
    lines = []
    arrays = {}

    def array(name, kind, shape, data=None):
        n = int(np.prod(shape))
        data = values(rng, kind, n) if data is None else data
        ref = np.array(data, dtype=NP_TYPE[kind]).reshape(shape)
        if kind == "f":
            lines.append("%s = %s" % (name, float_source(ref)))
        else:
            lines.append("%s = np.array(%r, dtype=%s)" % (name, ref.astype(int).tolist() if kind != "b"
                                                           else ref.tolist(), ZIVO_TYPE[kind]))
        arrays[name] = ref
        return ref

    def case(expr, expected, tol=None):
        cases.append(Case(expr, expected, tol))
        lines.append("out(%s)" % expr)

    rel = ("rel", 2e-5)
    # Reductions over every dtype, whole and along each axis, dense and views.
    for kind in ("u8", "i8", "u16", "i16", "f", "b"):
        a = array("a_" + kind, kind, (4, 5))
        v = array("v_" + kind, kind, (9,))
        views = [("a_%s" % kind, a), ("a_%s.T" % kind, a.T), ("a_%s[::2, ::-1]" % kind, a[::2, ::-1]),
                 ("v_%s" % kind, v), ("v_%s[::-3]" % kind, v[::-3])]
        acc = a.dtype if kind != "b" else np.uint8
        for expr, x in views:
            axes = [None, 0, -1] + ([1] if x.ndim == 2 else [])
            xi = x.astype(acc)
            xf = x.astype(np.float32)
            for ax in axes:
                kw = "" if ax is None else ", axis=%d" % ax
                if ax is None:
                    s = xf.astype(np.float64).sum()
                    case("np.sum(%s)" % expr, float(np.float32(s)) if kind == "f" else int(s), rel)
                else:
                    case("np.sum(%s%s)" % (expr, kw), np.sum(xi, axis=ax, dtype=acc)[()] if x.ndim == 1
                         else np.sum(xi, axis=ax, dtype=acc), rel)
                    case("np.sum(%s%s, keepdims=True)" % (expr, kw), np.sum(xi, axis=ax, dtype=acc, keepdims=True),
                         rel)
                m = np.mean(xf.astype(np.float64), axis=ax).astype(np.float32)
                case("np.mean(%s%s)" % (expr, kw), float(m) if m.ndim == 0 else m, rel)
                if ax in (None, 0, 1):
                    sd = np.std(xf.astype(np.float64), axis=ax, ddof=1).astype(np.float32)
                    case("np.std(%s%s, ddof=1)" % (expr, kw), float(sd) if sd.ndim == 0 else sd, ("rel", 1e-4))
                for fn in ("max", "min", "argmax", "argmin"):
                    r = getattr(np, fn)(xi if fn in ("max", "min") else x, axis=ax)
                    if fn.startswith("arg") and ax is not None:
                        r = np.asarray(r).astype(np.int16)
                    if ax is None or x.ndim == 1:
                        r = float(r) if kind == "f" and fn in ("max", "min") else int(r)
                    case("np.%s(%s%s)" % (fn, expr, kw), r)
                if ax is not None and x.ndim == 2:
                    case("np.all(%s%s)" % (expr, kw), np.all(x, axis=ax))
                    case("np.any(%s%s)" % (expr, kw), np.any(x, axis=ax))
                    case("np.argmax(%s%s, keepdims=True)" % (expr, kw),
                         np.expand_dims(np.argmax(x, axis=ax), ax).astype(np.int16))
                elif ax is None:
                    case("np.all(%s)" % expr, int(np.all(x)))
                    case("np.any(%s)" % expr, int(np.any(x)))
        # Sorting: values, and positions of distinct values (ties are ordered by the heap).
        for expr, x in views:
            case("np.sort(%s, axis=None)" % expr, np.sort(x, axis=None))
            for ax in ([0, 1, -1] if x.ndim == 2 else [0]):
                case("np.sort(%s, axis=%d)" % (expr, ax), np.sort(x, axis=ax))
            case("np.median(%s)" % expr, float(np.float32(np.median(x.astype(np.float64)))), rel)
            if x.ndim == 2:
                case("np.median(%s, axis=0)" % expr, np.median(x.astype(np.float64), axis=0).astype(np.float32), rel)
                case("np.median(%s, axis=1)" % expr, np.median(x.astype(np.float64), axis=1).astype(np.float32), rel)
        # Differences wrap in the element type; a Boolean input counts as uint8.
        for expr, x in views:
            xi = x.astype(acc)
            for n in range(0, 10):
                for ax in ([0, 1] if x.ndim == 2 else [0]):
                    if x.shape[ax] >= n:
                        with np.errstate(over="ignore"):
                            d = np.diff(xi, n=n, axis=ax)
                        case("np.diff(%s, n=%d, axis=%d)" % (expr, n, ax), d)
            for shift in (0, 1, -2, 7, -23, 2**31 - 1):
                case("np.roll(%s, %d)" % (expr, shift), np.roll(xi, shift).astype(acc))
                for ax in ([0, 1] if x.ndim == 2 else [0]):
                    case("np.roll(%s, %d, axis=%d)" % (expr, shift, ax), np.roll(xi, shift, axis=ax).astype(acc))
            case("np.flip(%s)" % expr, np.flip(xi.ravel()))
            for ax in ([0, 1] if x.ndim == 2 else [0]):
                case("np.flip(%s, axis=%d)" % (expr, ax), np.flip(x, axis=ax).astype(x.dtype))
            case("np.delete(%s, [1, -1, 1])" % expr, np.delete(xi, [1, -1]))
            for ax in ([0, 1] if x.ndim == 2 else [0]):
                case("np.delete(%s, [1, -1], axis=%d)" % (expr, ax), np.delete(xi, [1, -1], axis=ax))
            cond = [rng.random() < 0.5 for _ in range(x.size)]
            case("np.compress(%r, %s)" % (cond, expr), np.compress(cond, xi))
            for ax in ([0, 1] if x.ndim == 2 else [0]):
                cond = [rng.random() < 0.5 for _ in range(x.shape[ax])]
                case("np.compress(%r, %s, axis=%d)" % (cond, expr, ax), np.compress(cond, xi, axis=ax))
        sq = array("s_" + kind, kind, (4, 4))
        case("np.trace(s_%s)" % kind, float(np.trace(sq.astype(np.float64))) if kind == "f"
             else int(np.trace(sq.astype(np.int64))))
        case("np.trace(s_%s[::-1])" % kind, float(np.trace(sq[::-1].astype(np.float64))) if kind == "f"
             else int(np.trace(sq[::-1].astype(np.int64))))

    # argsort of distinct values along rows and columns, and of views.
    perm = list(range(30))
    rng.shuffle(perm)
    p = array("p", "i16", (5, 6), [x - 15 for x in perm])
    pf = array("pf", "f", (5, 6), [(x - 13) / 64 for x in perm])
    for expr, x in [("p", p), ("pf", pf), ("p.T", p.T), ("pf[::-2, 1:]", pf[::-2, 1:])]:
        for ax in (0, 1, -1):
            case("np.argsort(%s, axis=%d)" % (expr, ax), np.argsort(x, axis=ax).astype(np.uint16))
    # Long already-sorted and reverse-sorted data (a heap sort has no quadratic case).
    lines.append("up = np.arange(10000, dtype=np.float)\ndown = np.arange(10000, 0, -1, dtype=np.int16)")
    up = np.arange(10000, dtype=np.float32)
    down = np.arange(10000, 0, -1, dtype=np.int16)
    case("np.sort(up)", np.sort(up))
    case("np.sort(down)", np.sort(down))
    case("np.argsort(up, axis=0)", np.argsort(up).astype(np.uint16))
    case("np.argsort(down, axis=0)", np.argsort(down).astype(np.uint16))
    case("np.sort(down[::-7])", np.sort(down[::-7]))

    # interp, trapz, cross, dot.
    xp = np.array(sorted(rng.sample(range(-300, 300), 12)), dtype=np.float32) / 8
    fp = array("fp", "f", (12,))
    array("xp", "f", (12,), (xp).tolist())
    xq = array("xq", "f", (40,), [rng.randrange(-48, 48) * 0.75 for _ in range(40)])
    case("np.interp(xq, xp, fp)", np.interp(xq, xp, fp).astype(np.float32), rel)
    case("np.interp(xq[::-3], xp, fp, left=-1, right=2.5)",
         np.interp(xq[::-3], xp, fp, left=-1, right=2.5).astype(np.float32), rel)
    y = array("ty", "f", (25,))
    tx = array("tx", "f", (25,), sorted(values(rng, "f", 25)))
    case("np.trapz(ty)", float(np.trapz(y.astype(np.float64))), rel)
    case("np.trapz(ty, dx=0.25)", float(np.trapz(y.astype(np.float64), dx=0.25)), rel)
    case("np.trapz(ty[::2], x=tx[::2])", float(np.trapz(y[::2].astype(np.float64), x=tx[::2].astype(np.float64))), rel)
    for ka, kb in [("f", "f"), ("i16", "i8"), ("u8", "i8"), ("i16", "i16")]:
        ca = array("ca", ka, (3,), [rng.randrange(-9, 10) if ka != "u8" else rng.randrange(0, 10) for _ in range(3)])
        cb = array("cb", kb, (3,), [rng.randrange(-9, 10) for _ in range(3)])
        case("np.cross(ca, cb)", np.cross(ca, cb))
    for (m, n, q) in [(5, 7, 3), (1, 4, 6), (6, 6, 6)]:
        d1 = array("d1", "f", (m, n))
        d2 = array("d2", "i16", (n, q), [rng.randrange(-50, 50) for _ in range(n * q)])
        case("np.dot(d1, d2)", np.dot(d1.astype(np.float64), d2.astype(np.float64)).astype(np.float32), rel)
        case("np.dot(d2.T, d1.T)", np.dot(d2.T.astype(np.float64), d1.T.astype(np.float64)).astype(np.float32), rel)
        case("np.dot(d1, d2[:, 0])", np.dot(d1.astype(np.float64), d2[:, 0].astype(np.float64)).astype(np.float32),
             rel)
        case("np.dot(d1[0], d2[:, ::-1][:, 0])", float(np.dot(d1[0].astype(np.float64), d2[:, -1].astype(np.float64))),
             rel)

    # The float functions of one argument, over arguments in their domains.
    def domain(lo, hi, n=24):
        return [fold(np.float32(rng.uniform(lo, hi))) for _ in range(n)]
    table = [
        ("acos", np.arccos, (-1, 1)), ("acosh", np.arccosh, (1, 100)), ("asin", np.arcsin, (-1, 1)),
        ("asinh", np.arcsinh, (-100, 100)), ("atan", np.arctan, (-100, 100)), ("atanh", np.arctanh, (-0.99, 0.99)),
        ("ceil", np.ceil, (-100, 100)), ("cos", np.cos, (-50, 50)), ("cosh", np.cosh, (-20, 20)),
        ("degrees", np.degrees, (-10, 10)), ("exp", np.exp, (-80, 80)), ("expm1", np.expm1, (-5, 5)),
        ("floor", np.floor, (-100, 100)), ("log", np.log, (1e-6, 1e6)), ("log10", np.log10, (1e-6, 1e6)),
        ("log2", np.log2, (1e-6, 1e6)), ("radians", np.radians, (-720, 720)), ("sin", np.sin, (-50, 50)),
        ("sinc", sinc_f32, (-5, 5)), ("sinh", np.sinh, (-20, 20)), ("sqrt", np.sqrt, (0, 1e6)),
        ("tan", np.tan, (-1.5, 1.5)), ("tanh", np.tanh, (-10, 10)),
        ("special.erf", scipy.special.erf, (-4, 4)), ("special.erfc", scipy.special.erfc, (-2, 8)),
        ("special.gamma", scipy.special.gamma, (0.1, 30)), ("special.gammaln", scipy.special.gammaln, (0.1, 1000)),
    ]
    for name, ref, (lo, hi) in table:
        xs = np.array(domain(lo, hi), dtype=np.float32)
        lines.append("fx = %s" % float_source(xs))
        want = ref(xs.astype(np.float64)).astype(np.float32)
        case("np.%s(fx)" % name if not name.startswith("special") else "%s(fx)" % name, want, ("ulp", MAX_ULPS))
        case(("np.%s(fx[::-1])" if not name.startswith("special") else "%s(fx[::-1])") % name, want[::-1],
             ("ulp", MAX_ULPS))
    ya = np.array(domain(-10, 10, 6), dtype=np.float32).reshape(2, 3)
    xa = np.array(domain(-10, 10, 3), dtype=np.float32)
    lines.append("ya = %s\nxa = %s" % (float_source(ya), float_source(xa)))
    case("np.arctan2(ya, xa)", np.arctan2(ya.astype(np.float64), xa.astype(np.float64)).astype(np.float32),
         ("ulp", MAX_ULPS))
    case("np.arctan2(xa, ya.T[:, :1])",
         np.arctan2(xa.astype(np.float64), ya.T[:, :1].astype(np.float64)).astype(np.float32), ("ulp", MAX_ULPS))
    return lines, cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    rng = random.Random(SEED)
    # The program defines each array just before the cases that read it.
    setup, cases = build_cases(rng)
    out = run_program(a.pyrun, BOARD_PRELUDE + "\n".join(setup) + "\n", ["--port-heap", "67108864", "--heap", "16777216"])
    failures = []
    if len(out) != len(cases):
        failures.append("%d result lines for %d cases: %s" % (len(out), len(cases), out[-3:]))
    for c, line in zip(cases, out):
        why = compare(c, line)
        if why:
            failures.append("%s: %s" % (c.expr, why))
    return report("zivo numerical", failures)


if __name__ == "__main__":
    sys.exit(main())
