#!/usr/bin/python3
"""zivo's signal processing against NumPy and SciPy: fft/ifft of power-of-two
lengths against np.fft on float32 input (integer values read from int16 bytes) (error bounded relative to the
spectrum's size), spectrogram against abs(np.fft.fft(x)), convolve against
np.convolve (several dtypes and strided views), sosfilt bit for bit against a
float32 direct-form-II-transposed reference written here and within tolerance
against scipy.signal.sosfilt, and the integer-buffer conversions exactly
against np.frombuffer. Results travel back as the bytes of each array."""
import argparse
import ast
import sys

import numpy as np
import scipy.signal

from refrun import report, run_lines

SEED = 3506
f32 = np.float32


def fold(a):
    """The values a float object gives back for float32 [a] (two low mantissa bits copied from bits 2, 3)."""
    b = np.asarray(a, dtype=np.float32).view(np.uint32)
    b = (b & ~np.uint32(3)) | ((b >> 2) & 3)
    return b.view(np.float32)


class Cases:
    def __init__(self):
        self.lines = ["from zivo import numpy as np", "from zivo import utils", "from zivo.scipy import signal",
                      "def show(x):",
                      "    for item in (x if isinstance(x, tuple) else (x,)):",
                      "        print(repr((item.shape, bytes(item.tobytes()))))"]
        self.checks = []

    def add(self, expr, label, check, count=1):
        """Prints the array [expr] (or each of a tuple's [count] arrays); check(list of arrays) -> error or None."""
        self.lines.append("show(%s)" % expr)
        self.checks.append((label, check, count))


def literal(a):
    """[a] as a zivo array expression: float values exact as float objects, or integers with their dtype."""
    if a.dtype == np.float32:
        return "np.array([%s])" % ", ".join(repr(float(x)) for x in a)
    names = {np.dtype(np.int16): "np.int16", np.dtype(np.uint8): "np.uint8", np.dtype(np.uint16): "np.uint16",
             np.dtype(np.int8): "np.int8"}
    return "np.array([%s], dtype=%s)" % (", ".join(str(int(x)) for x in a), names[a.dtype])


def close(want, rel):
    """Within [rel] times the largest magnitude of the wanted values (1 at least)."""
    want = [np.asarray(w, dtype=np.float64) for w in want]
    scale = max([1.0] + [float(np.max(np.abs(w))) for w in want if w.size])

    def check(got):
        for g, w in zip(got, want):
            if g.size != w.size:
                return "size %d, want %d" % (g.size, w.size)
            err = float(np.max(np.abs(g - w))) if w.size else 0.0
            if err > rel * scale:
                return "error %g over %g: got %r, want %r" % (err, rel * scale, g.tolist()[:8], w.tolist()[:8])
        return None
    return check


def exact(want):
    want = [np.asarray(w, dtype=np.float32) for w in want]

    def check(got):
        for g, w in zip(got, want):
            if g.shape != w.shape or not np.array_equal(g.astype(np.float32).view(np.uint32), w.view(np.uint32)):
                bad = np.flatnonzero(g.astype(np.float32).ravel() != w.ravel())
                return "%d of %d differ, first at %d: got %r, want %r" % (
                    len(bad), w.size, bad[0], g.ravel()[bad[0]], w.ravel()[bad[0]]) if len(bad) else "shape %r" % (g.shape,)
        return None
    return check


def sosfilt_reference(sos, x, zi):
    """Direct form II transposed in float32, section after section, each operation rounded."""
    y = x.astype(np.float32).copy()
    zf = zi.astype(np.float32).copy()
    for s, (b0, b1, b2, _, a1, a2) in enumerate(sos):
        z0, z1 = zf[s]
        for n in range(len(y)):
            xn = y[n]
            yn = f32(z0 + f32(b0 * xn))
            y[n] = yn
            z0 = f32(f32(f32(b1 * xn) + z1) - f32(a1 * yn))
            z1 = f32(f32(b2 * xn) - f32(a2 * yn))
        zf[s] = (z0, z1)
    return y, zf


def sosfilt_exact(with_zi):
    """The filter's output (and final state) bit for bit equal to the float32 reference."""
    def check(got):
        sos, x, zi = got[0].astype(np.float32), got[1].astype(np.float32), got[2].astype(np.float32)
        y, zf = sosfilt_reference(sos, x, zi if with_zi else np.zeros_like(zi))
        return exact([y, zf] if with_zi else [y])(got[3:])
    return check


def sosfilt_scipy():
    def check(got):
        ys, zs = scipy.signal.sosfilt(got[0], got[1], zi=got[2])
        return close([ys, zs], 1e-4)(got[3:])
    return check


def build(rng):
    c = Cases()
    # fft / ifft: the error of a single-precision transform grows like log2(n).
    # Inputs of the transforms come from int16 bytes, exact and without long literals.
    for n in [1, 2, 4, 8, 16, 64, 256, 1024, 4096]:
        re = rng.integers(-32768, 32768, n).astype("<i2")
        im = rng.integers(-32768, 32768, n).astype("<i2")
        c.lines.append("re = utils.from_int16_buffer(%r)" % re.tobytes())
        c.lines.append("im = utils.from_int16_buffer(%r)" % im.tobytes())
        z = re.astype(np.float64) + 1j * im.astype(np.float64)
        rel = 2e-7 * (np.log2(n) + 1) * 4
        F = np.fft.fft(re.astype(np.float64))
        c.add("np.fft.fft(re)", "fft real n=%d" % n, close([F.real, F.imag], rel), 2)
        F = np.fft.fft(z)
        c.add("np.fft.fft(re, im)", "fft complex n=%d" % n, close([F.real, F.imag], rel), 2)
        G = np.fft.ifft(z)
        c.add("np.fft.ifft(re, im)", "ifft n=%d" % n, close([G.real, G.imag], rel), 2)
        c.add("utils.spectrogram(re)", "spectrogram n=%d" % n, close([np.abs(np.fft.fft(re.astype(np.float64)))], rel))
    x = rng.integers(-1000, 1000, 64).astype(np.int16)
    c.add("np.fft.fft(%s[::-1])" % literal(x), "fft of a reversed int16 view",
          close([np.fft.fft(x[::-1].astype(np.float64)).real, np.fft.fft(x[::-1].astype(np.float64)).imag], 1e-5), 2)
    c.add("utils.spectrogram(%s[::2])" % literal(x), "spectrogram of a stepped int16 view",
          close([np.abs(np.fft.fft(x[::2].astype(np.float64)))], 1e-5))
    # convolve: a direct sum, so close to float64 for small integers and exact in the dtype-free cases.
    for la, lv in [(1, 1), (5, 3), (3, 5), (100, 32), (7, 7)]:
        a = fold(rng.uniform(-4, 4, la).astype(np.float32))
        v = fold(rng.uniform(-4, 4, lv).astype(np.float32))
        c.add("np.convolve(%s, %s)" % (literal(a), literal(v)), "convolve %d by %d" % (la, lv),
              close([np.convolve(a.astype(np.float64), v.astype(np.float64))], 1e-6 * lv))
    ai = rng.integers(-300, 300, 40).astype(np.int16)
    vu = rng.integers(0, 255, 9).astype(np.uint8)
    want = np.convolve(ai.astype(np.float64), vu.astype(np.float64))
    c.add("np.convolve(%s, %s)" % (literal(ai), literal(vu)), "convolve int16 by uint8", exact([want]))
    c.add("np.convolve(%s[::-3], %s[1::2])" % (literal(ai), literal(vu)), "convolve of strided views",
          exact([np.convolve(ai[::-3].astype(np.float64), vu[1::2].astype(np.float64))]))
    # sosfilt: the reference takes the inputs as the program holds them (shown
    # first), so that the decimal literals' rounding does not matter.
    for nsec, nx in [(1, 10), (2, 50), (3, 200)]:
        sos = fold(np.array(scipy.signal.butter(2 * nsec, 0.2, output="sos"), dtype=np.float32))
        x = fold(rng.uniform(-1, 1, nx).astype(np.float32))
        zi = fold(rng.uniform(-0.5, 0.5, (nsec, 2)).astype(np.float32))
        c.lines.append("sos = np.array([%s])" % ", ".join(
            "[%s]" % ", ".join(repr(float(v)) if k != 3 else "1" for k, v in enumerate(row)) for row in sos))
        c.lines.append("x = %s" % literal(x))
        c.lines.append("zi = np.array([%s])" % ", ".join("[%s]" % ", ".join(repr(float(v)) for v in row) for row in zi))
        c.add("(sos, x, zi, signal.sosfilt(sos.tolist(), x))", "sosfilt %d sections exact" % nsec,
              sosfilt_exact(False), 4)
        c.add("(sos, x, zi) + signal.sosfilt(sos, x, zi=zi)", "sosfilt %d sections with zi exact" % nsec,
              sosfilt_exact(True), 5)
        c.add("(sos, x, zi) + signal.sosfilt(sos, x, zi=zi)", "sosfilt %d sections with zi against scipy" % nsec,
              sosfilt_scipy(), 5)
    # integer buffers
    raw = bytes(rng.integers(0, 256, 24, dtype=np.uint8))
    for fn, dt in [("from_int16_buffer", "<i2"), ("from_uint16_buffer", "<u2"), ("from_int32_buffer", "<i4"),
                   ("from_uint32_buffer", "<u4")]:
        size = np.dtype(dt).itemsize
        swapped = dt.replace("<", ">")
        c.add("utils.%s(%r)" % (fn, raw), fn, exact([np.frombuffer(raw, dt).astype(np.float32)]))
        c.add("utils.%s(%r, byteswap=True)" % (fn, raw), fn + " swapped",
              exact([np.frombuffer(raw, swapped).astype(np.float32)]))
        c.add("utils.%s(bytearray(%r), offset=%d, count=2)" % (fn, raw, 2 * size), fn + " offset and count",
              exact([np.frombuffer(raw, dt, count=2, offset=2 * size).astype(np.float32)]))
        c.add("utils.%s(%r, offset=1)" % (fn, raw[:1 + 3 * size]), fn + " unaligned",
              exact([np.frombuffer(raw[:1 + 3 * size], dt, offset=1).astype(np.float32)]))
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = np.random.default_rng(SEED)
    cases = build(rng)
    out = run_lines(args.pyrun, cases.lines)
    failures = []
    want_lines = sum(count for _, _, count in cases.checks)
    if len(out) != want_lines:
        failures.append("%d lines printed for %d arrays: %s" % (len(out), want_lines, out[-3:]))
    pos = 0
    for label, check, count in cases.checks:
        got = []
        for line in out[pos:pos + count]:
            shape, data = ast.literal_eval(line)
            got.append(np.frombuffer(data, dtype="<f4").astype(np.float64).reshape(shape))
        pos += count
        err = check(got)
        if err:
            failures.append("%s: %s" % (label, err))
    return report("check_zivo_signal", failures)


if __name__ == "__main__":
    sys.exit(main())
