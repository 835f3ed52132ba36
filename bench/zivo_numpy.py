#!/usr/bin/python3
"""Array operators and functions of zivo (on build/pyrun) beside NumPy
(Debian's, on /usr/bin/python3) on the same machine: float32 arrays of 10 and
100,000 elements, for a + b, a * 2.5, a < b, a[::2], a[mask], and sum, mean,
max and sort of unordered data (r, the sines of a); argsort of the first
65,535 of them (its 16-bit positions allow no longer axis); dot of two
100 x 100 matrices (and of 10-element vectors in the small row). Then
operations of fixed size: fft of 1,024 and 65,536 points, inv of an 8 x 8
matrix and convolve of 10,000 points by 32 (NumPy's fft and inv compute in
double precision and complex numbers; they are the reference all the same).

NumPy is timed inside its process (perf_counter around the loop). The board
has no clock of its own here, so a zivo measurement is a whole process: a
loop of N and one of 2N operations, whose difference removes the start-up.
Either way the cost of the same loop without the operation (c = a) is
subtracted and the rest divided by N (best of REPS runs each).
Usage: /usr/bin/python3 bench/zivo_numpy.py [REPS]"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYRUN = os.path.join(ROOT, "build", "pyrun")
PYRUN_OPTS = ["--port-heap", "134217728", "--heap", "4194304"]

SETUP = {
    "zivo": "from zivo import numpy as np\na = np.array(range({n}))\nb = np.array(range({n}, 0, -1))\n",
    "numpy": "import numpy as np\na = np.array(range({n}), dtype=np.float32)\n"
             "b = np.array(range({n}, 0, -1), dtype=np.float32)\n",
}
COMMON = ("mask = a < b\nr = np.sin(a)\ns = r[:65535]\n"
          "d = np.sin(np.arange(10000, dtype={f})).reshape((100, 100)) if {n} > 10 else r\n")
FLOAT = {"zivo": "np.float", "numpy": "np.float32"}
OPS = ["a + b", "a * 2.5", "a < b", "a[::2]", "a[mask]", "np.sum(r)", "np.mean(r)", "np.max(r)", "np.sort(r)",
       "np.argsort(s, axis=0)", "np.dot(d, d)"]
# Loop counts per size: long enough that the operation dominates the noise.
LOOPS = {10: 2000000, 100000: 2000}
# Operations whose large case takes milliseconds loop fewer times.
SLOW_LOOPS = {"np.sort(r)": 40, "np.argsort(s, axis=0)": 40, "np.dot(d, d)": 100}


# Fixed-size operations: the same data in both (sines of the positions).
FIXED_SETUP = ("import math\n{imp}\n"
               "x1 = np.sin(np.arange(1024, dtype={f}))\nx64 = np.sin(np.arange(65536, dtype={f}))\n"
               "m = np.array([[8.0 if i == j else math.sin(8 * i + j) for j in range(8)] for i in range(8)]{cast})\n"
               "u = np.sin(np.arange(10000, dtype={f}))\nk = np.cos(np.arange(32, dtype={f}))\n")
FIXED_IMPORT = {"zivo": "from zivo import numpy as np", "numpy": "import numpy as np"}
FIXED_CAST = {"zivo": "", "numpy": ", dtype=np.float32"}
FIXED_OPS = [("fft 1024", "np.fft.fft(x1)", 20000), ("fft 65536", "np.fft.fft(x64)", 40),
             ("inv 8x8", "np.linalg.inv(m)", 200000), ("convolve 10000x32", "np.convolve(u, k)", 200)]


TIMED = "import time\nt0 = time.perf_counter()\n{loop}print(time.perf_counter() - t0)\n"


def setup(kind, n):
    """The program's data: the arrays of size [n], or with n None the fixed-size data."""
    if n is None:
        return FIXED_SETUP.format(imp=FIXED_IMPORT[kind], f=FLOAT[kind], cast=FIXED_CAST[kind])
    return SETUP[kind].format(n=n) + COMMON.format(n=n, f=FLOAT[kind])


def run(kind, n, body, loops):
    loop = "for i in range(%d):\n    c = %s\n" % (loops, body)
    prog = setup(kind, n) + (TIMED.format(loop=loop) if kind == "numpy" else loop)
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(prog)
        path = f.name
    cmd = [PYRUN] + PYRUN_OPTS + [path] if kind == "zivo" else [sys.executable, path]
    try:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, capture_output=True)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit("%s failed: %s" % (kind, p.stdout.decode() + p.stderr.decode()))
        return float(p.stdout.decode().split()[-1]) if kind == "numpy" else dt
    finally:
        os.unlink(path)


def loop_cost(kind, n, body, reps, loops=None):
    if loops is None:
        loops = SLOW_LOOPS.get(body, LOOPS[n]) if n > 10 else LOOPS[n]
    if kind == "numpy":
        return min(run(kind, n, body, loops) for _ in range(reps)) / loops
    short = min(run(kind, n, body, loops) for _ in range(reps))
    long = min(run(kind, n, body, 2 * loops) for _ in range(reps))
    return (long - short) / loops


def per_op(kind, n, body, reps, loops=None):
    base = "a" if n is not None else "x1"
    return max(loop_cost(kind, n, body, reps, loops) - loop_cost(kind, n, base, reps, loops), 0.0) * 1e9


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print("%-10s %8s %12s %12s %8s" % ("operation", "size", "zivo ns", "numpy ns", "ratio"))
    for n in sorted(LOOPS):
        for body in OPS:
            z = per_op("zivo", n, body, reps)
            q = per_op("numpy", n, body, reps)
            print("%-10s %8d %12.0f %12.0f %8.2f" % (body, n, z, q, z / q if q else float("inf")))
    for label, body, loops in FIXED_OPS:
        z = per_op("zivo", None, body, reps, loops)
        q = per_op("numpy", None, body, reps, loops)
        print("%-19s %12.0f %12.0f %8.2f" % (label, z, q, z / q if q else float("inf")))


if __name__ == "__main__":
    main()
