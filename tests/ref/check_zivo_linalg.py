#!/usr/bin/python3
"""zivo's linear algebra and polynomial fits against NumPy and SciPy: inv,
det, cholesky, qr, eig, norm, polyfit/polyval, solve_triangular and cho_solve
on random well-conditioned matrices of sizes 1 to 8, compared within
single-precision tolerances. qr is also compared with a float32 replica of
its rotation sweep (which fixes the signs of q and r), eig by sorted values
and by vectors up to sign. Inputs are chosen among the floats a float
object holds exactly, and results travel back as the bytes of each array."""
import argparse
import ast
import sys

import numpy as np
import scipy.linalg

from refrun import report, run_lines

SEED = 2834
SIZES = range(1, 9)
f32 = np.float32


def fold(a):
    """The values a float object gives back for float32 [a] (two low mantissa bits copied from bits 2, 3)."""
    b = np.asarray(a, dtype=np.float32).view(np.uint32)
    b = (b & ~np.uint32(3)) | ((b >> 2) & 3)
    return b.view(np.float32)


def literal(a):
    """[a] as a zivo.numpy.array expression (its values print exactly as float32 decimals)."""
    def item(x):
        return repr(float(x))
    if a.ndim == 1:
        return "np.array([%s])" % ", ".join(item(x) for x in a)
    return "np.array([%s])" % ", ".join("[%s]" % ", ".join(item(x) for x in row) for row in a)


def rng_matrix(rng, m, n, scale=1.0):
    return fold(rng.uniform(-scale, scale, (m, n)).astype(np.float32))


def well_conditioned(rng, n):
    a = rng.uniform(-1, 1, (n, n)) + n * np.eye(n)
    return fold(a.astype(np.float32))


def spd(rng, n):
    m = rng.uniform(-1, 1, (n, n))
    return fold((m @ m.T + n * np.eye(n)).astype(np.float32))


def symmetric(rng, n):
    m = rng.uniform(-2, 2, (n, n)).astype(np.float32)
    return fold(np.triu(m) + np.triu(m, 1).T)


def qr_replica(a):
    """The rotation sweep in float32, in the order the library applies it."""
    m, n = a.shape
    r = a.astype(np.float32).copy()
    q = np.eye(m, dtype=np.float32)
    eps = f32(1.2e-7)
    one = f32(1)
    for j in range(n):
        for i in range(m - 1, j, -1):
            x, y = r[i - 1, j], r[i, j]
            if abs(y) < eps:
                c, s = (one if x >= 0 else -one), f32(0)
            elif abs(x) < eps:
                c, s = f32(0), (-one if y >= 0 else one)
            elif abs(x) > abs(y):
                t = y / x
                c = -one / np.sqrt(one + t * t)
                s = c * t
            else:
                t = x / y
                s = -one / np.sqrt(one + t * t)
                c = s * t
            r1, r2 = r[i - 1].copy(), r[i].copy()
            r[i - 1], r[i] = c * r1 + s * r2, s * r1 - c * r2
            c1, c2 = q[:, i - 1].copy(), q[:, i].copy()
            q[:, i - 1], q[:, i] = c * c1 + s * c2, s * c1 - c * c2
    return q, r


class Cases:
    """Collects the program's statements and, per printed line, the check of its value."""

    def __init__(self):
        self.lines = ["from zivo import numpy as np", "from zivo.scipy import linalg as sl",
                      "def show(x):", "    print(repr((x.shape, bytes(x.tobytes()))) if isinstance(x, np.ndarray) "
                      "else repr(x))"]
        self.checks = []

    def add(self, expr, label, check):
        """Prints [expr] (an array or a float) and later calls check(value) -> error text or None."""
        self.lines.append("show(%s)" % expr)
        self.checks.append((label, check))


def as_array(value):
    if isinstance(value, tuple):
        shape, data = value
        return np.frombuffer(data, dtype="<f4").astype(np.float64).reshape(shape)
    return np.float64(value)


def close(want, rtol=2e-4, atol=2e-5):
    want = np.asarray(want, dtype=np.float64)
    scale = max(1.0, float(np.max(np.abs(want)))) if want.size else 1.0

    def check(got):
        if got.shape != want.shape:
            return "shape %r, want %r" % (got.shape, want.shape)
        if not np.allclose(got, want, rtol=rtol, atol=atol * scale):
            return "got %r, want %r" % (got.tolist(), want.tolist())
        return None
    return check


def build(rng):
    c = Cases()
    for n in SIZES:
        a = well_conditioned(rng, n)
        c.lines.append("a = %s" % literal(a))
        a64 = a.astype(np.float64)
        c.add("np.linalg.inv(a)", "inv n=%d" % n, close(np.linalg.inv(a64)))
        c.add("np.linalg.det(a)", "det n=%d" % n, close(np.linalg.det(a64), rtol=1e-4))
        s = spd(rng, n)
        c.lines.append("s = %s" % literal(s))
        L = np.linalg.cholesky(s.astype(np.float64))
        c.add("np.linalg.cholesky(s)", "cholesky n=%d" % n, close(L))
        b = fold(rng.uniform(-5, 5, n).astype(np.float32))
        c.lines.append("b = %s" % literal(b))
        c.add("sl.cho_solve(np.linalg.cholesky(s), b)", "cho_solve n=%d" % n,
              close(scipy.linalg.cho_solve((L, True), b.astype(np.float64)), rtol=1e-3))
        c.add("sl.cho_solve(np.linalg.cholesky(s), b.reshape((%d, 1)))" % n, "cho_solve column n=%d" % n,
              close(scipy.linalg.cho_solve((L, True), b.astype(np.float64)).reshape(n, 1), rtol=1e-3))
        for lower in (True, False):
            t = np.tril(a) if lower else np.triu(a)
            c.add("sl.solve_triangular(a, b, lower=%s)" % lower, "solve_triangular n=%d lower=%s" % (n, lower),
                  close(scipy.linalg.solve_triangular(t.astype(np.float64), b.astype(np.float64), lower=lower),
                        rtol=1e-3))
        sym = symmetric(rng, n)
        c.lines.append("w, v = np.linalg.eig(%s)" % literal(sym))
        c.add("w", "eig values n=%d" % n, eig_values(sym))
        c.add("v", "eig vectors n=%d" % n, eig_vectors(sym))
    for m in SIZES:
        for n in (1, 3, m, 8):
            a = rng_matrix(rng, m, n, 4.0)
            c.lines.append("a = %s" % literal(a))
            q, r = qr_replica(a)
            for mode in ("complete", "reduced"):
                p = min(m, n)
                qw, rw = (q, r) if mode == "complete" else (q[:, :p], r[:p])
                got = {}
                c.lines.append("q, r = np.linalg.qr(a, mode=%r)" % mode)
                c.add("q", "qr %dx%d %s q" % (m, n, mode), keep(got, "q", close(qw, atol=1e-5)))
                c.add("r", "qr %dx%d %s r" % (m, n, mode), qr_factors(a, got, close(rw, atol=1e-5)))
            c.add("np.linalg.norm(a)", "norm %dx%d" % (m, n), close(np.linalg.norm(a.astype(np.float64)), rtol=1e-5))
            for axis in (0, 1, -1):
                c.add("np.linalg.norm(a, axis=%d)" % axis, "norm %dx%d axis %d" % (m, n, axis),
                      close(np.linalg.norm(a.astype(np.float64), axis=axis), rtol=1e-5))
        v = rng_matrix(rng, 1, m * 5, 10.0)[0]
        c.add("np.linalg.norm(%s)" % literal(v), "norm vector %d" % (m * 5),
              close(np.linalg.norm(v.astype(np.float64)), rtol=1e-5))
        c.add("np.linalg.norm(%s.tolist())" % literal(v), "norm list %d" % (m * 5),
              close(np.linalg.norm(v.astype(np.float64)), rtol=1e-5))
    for deg in range(0, 4):
        for npts in (deg + 1, 12):
            x = fold(np.sort(rng.uniform(-1, 1, npts)).astype(np.float32))
            y = fold(rng.uniform(-3, 3, npts).astype(np.float32))
            c.lines.append("x = %s" % literal(x))
            c.lines.append("y = %s" % literal(y))
            want = np.polyfit(x.astype(np.float64), y.astype(np.float64), deg)
            c.add("np.polyfit(x, y, %d)" % deg, "polyfit deg=%d n=%d" % (deg, npts), close(want, rtol=2e-3, atol=2e-3))
            c.add("np.polyfit(y, %d)" % deg, "polyfit two args deg=%d n=%d" % (deg, npts),
                  close(np.polyfit(np.arange(npts, dtype=np.float64), y.astype(np.float64), deg), rtol=2e-3,
                        atol=2e-3))
            p = fold(rng.uniform(-2, 2, deg + 1).astype(np.float32))
            c.add("np.polyval(%s, x)" % literal(p), "polyval deg=%d n=%d" % (deg, npts),
                  close(np.polyval(p.astype(np.float64), x.astype(np.float64)), rtol=1e-5))
    return c


def eig_values(sym):
    want = np.sort(np.linalg.eigvalsh(sym.astype(np.float64)))

    def check(got):
        if got.shape != want.shape:
            return "shape %r" % (got.shape,)
        if not np.allclose(np.sort(got), want, rtol=1e-4, atol=1e-4 * max(1.0, np.max(np.abs(want)))):
            return "values %r, want %r" % (np.sort(got).tolist(), want.tolist())
        return None
    return check


def eig_vectors(sym):
    """Each column is a unit eigenvector: A v = (v.A v) v, and the columns are orthonormal (so signs are free).
    The rotation's tangent is formed as sqrt(1 + theta^2) - theta, which cancels for a large theta and drops
    a small element without rotating: residuals reach about 3e-4 of the matrix's scale."""
    a = sym.astype(np.float64)
    scale = max(1.0, np.max(np.abs(np.linalg.eigvalsh(a))))

    def check(got):
        if not np.allclose(got.T @ got, np.eye(len(a)), atol=1e-4):
            return "columns not orthonormal: %r" % got.tolist()
        for k in range(len(a)):
            v = got[:, k]
            lam = v @ a @ v
            if not np.allclose(a @ v, lam * v, atol=1e-3 * scale):
                return "column %d is no eigenvector: residual %g" % (k, np.max(np.abs(a @ v - lam * v)))
        return None
    return check


def keep(store, key, check):
    """[check], keeping the value in [store] for a later check."""
    def run(got):
        store[key] = got
        return check(got)
    return run


def qr_factors(a, store, check):
    """[check] of r, then q . r = a, and r equal to NumPy's r up to the sign of each row."""
    a64 = a.astype(np.float64)
    m, n = a.shape

    def run(got):
        err = check(got)
        if err:
            return err
        q = store["q"]
        scale = max(1.0, np.max(np.abs(a64)))
        if not np.allclose(q @ got, a64, atol=1e-5 * scale * max(m, n)):
            return "q . r differs from a: %r" % (q @ got).tolist()
        if not np.allclose(q.T @ q, np.eye(q.shape[1]), atol=1e-5 * max(m, n)):
            return "q not orthonormal"
        p = min(m, n)
        want_r = np.linalg.qr(a64, mode="complete")[1][:got.shape[0]]
        ranks = min(p, got.shape[0])
        if not np.allclose(np.abs(got[:ranks]), np.abs(want_r[:ranks]), atol=1e-4 * scale):
            return "|r| differs from NumPy's: %r" % got.tolist()
        return None
    return run


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = np.random.default_rng(SEED)
    cases = build(rng)
    out = run_lines(args.pyrun, cases.lines)
    failures = []
    if len(out) != len(cases.checks):
        failures.append("%d lines printed for %d checks: %s" % (len(out), len(cases.checks), out[-3:]))
    for (label, check), line in zip(cases.checks, out):
        err = check(as_array(ast.literal_eval(line)))
        if err:
            failures.append("%s: %s" % (label, err))
    return report("check_zivo_linalg", failures)


if __name__ == "__main__":
    sys.exit(main())
