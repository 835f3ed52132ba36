#!/usr/bin/python3
"""zivo.numpy's array files against NumPy: .npy files the board saves must be
byte-identical to np.save of the same data (Booleans are saved as '|u1') and
np.load must read them; the board must load np.save files of its five
element types in either byte order and refuse the others; np.loadtxt must
read what savetxt writes and the board's loadtxt what np.savetxt(fmt='%.6f')
writes. The files pass through the board's own FAT drive, copied on and off
with mtools."""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

from refrun import report

TIMEOUT_SECONDS = 120

# name: (values, NumPy dtype, board dtype).
ARRAYS = {
    "u1": ([[0, 1, 255], [7, 128, 9]], "uint8", "u8"),
    "i1": ([-128, 127, 0, -1, 5], "int8", "i8"),
    "u2": ([[1, 65535], [256, 2], [300, 0]], "uint16", "u16"),
    "i2": ([-32768, 32767, -2, 1000], "int16", "i16"),
    "f4": ([[1.5, -2.25, 0.0, 0.0009765625], [3221225472.0, -0.0, 7.0, 8.5]], "float32", "f4"),
    "b": ([True, False, True], "bool", "b1"),
    "big": (list(range(300)), "int16", "i16"),
    "empty": ([], "float32", "f4"),
}
# Views saved by the board: expression over the arrays above, NumPy's equal.
VIEWS = {"f4T": "A['f4'].T", "u2step": "A['u2'][::2, ::-1]", "i1rev": "A['i1'][::-2]"}
# Written by np.savetxt(fmt="%.6f") for the board to read.
TXT_DATA = [[1.5, -2.25], [1000.0, 0.125]]
# NumPy files the board must load, and those it must refuse.
LOADS = {"le_u2": ("<u2", [[1, 2], [513, 65535]]), "be_u2": (">u2", [1, 2, 513]), "be_i2": (">i2", [-2, 3]),
         "be_f4": (">f4", [[1.5, -3.0]]), "le_f4": ("<f4", [0.25, 1e20]), "u1": ("|u1", [[1], [2]]),
         "i1": ("|i1", [-5, 5]), "col": ("<i2", [[1], [2], [3]])}
REFUSED = {"f8": "<f8", "i4": "<i4", "b1": "|b1", "u8": "<u8"}
# savetxt keyword sets; np.loadtxt must read the files back with the matching options.
SAVETXT = [({}, {}), ({"delimiter": ","}, {"delimiter": ","}), ({"header": "x y z\nsecond"}, {}),
           ({"header": "h", "footer": "f", "comments": "% "}, {"comments": "%"}),
           ({"delimiter": ", ", "comments": "//"}, {"delimiter": ","})]

BOARD = """
import binascii
from zivo import numpy as np
u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool
A = {}
for name, (values, _, dtype) in ARRAYS.items():
    A[name] = np.array(values, dtype=globals()[dtype])
for name, a in A.items():
    np.save(ROOT + 'z_' + name + '.npy', a)
for name, expr in VIEWS.items():
    np.save(ROOT + 'z_' + name + '.npy', eval(expr))
for i, (kw, _) in enumerate(SAVETXT):
    np.savetxt(ROOT + 'z_%d.txt' % i, A['f4'], **kw)
np.savetxt(ROOT + 'z_1d.txt', A['i2'])
for name in sorted(LOADS):
    a = np.load(ROOT + 'n_' + name + '.npy')
    print(name, a.dtype, a.shape, binascii.hexlify(a.tobytes()).decode())
for name in sorted(REFUSED):
    try:
        np.load(ROOT + 'n_' + name + '.npy')
        print(name, 'loaded')
    except TypeError as e:
        print(name, e)
for name in ('txt', 'txt_comma', 'txt_1d'):
    kw = {'delimiter': ','} if name == 'txt_comma' else {}
    a = np.loadtxt(ROOT + 'n_' + name + '.txt', **kw)
    print(name, a.dtype, a.shape, binascii.hexlify(a.tobytes()).decode())
"""


def run_board(pyrun, directory, root, extra):
    path = os.path.join(directory, "prog.py")
    with open(path, "w") as f:
        f.write("ARRAYS = %r\nVIEWS = %r\nLOADS = %r\nREFUSED = %r\nSAVETXT = %r\nROOT = %r\n" % (
            ARRAYS, VIEWS, LOADS, REFUSED, SAVETXT, root) + BOARD)
    proc = subprocess.run([pyrun, *extra, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
    out = proc.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")
    if proc.returncode != 0:
        raise RuntimeError("pyrun exited with status %d:\n%s" % (proc.returncode, out[-3000:]))
    return out.splitlines()


def write_inputs(d):
    """The NumPy-written files the board reads, under their n_ names."""
    for name, (descr, values) in LOADS.items():
        np.save(os.path.join(d, "n_%s.npy" % name), np.array(values, dtype=descr))
    for name, descr in REFUSED.items():
        np.save(os.path.join(d, "n_%s.npy" % name), np.zeros(2, dtype=descr))
    data = np.array(TXT_DATA, dtype=np.float32)
    np.savetxt(os.path.join(d, "n_txt.txt"), data, fmt="%.6f")
    np.savetxt(os.path.join(d, "n_txt_comma.txt"), data, fmt="%.6f", delimiter=",", header="a,b")
    np.savetxt(os.path.join(d, "n_txt_1d.txt"), np.array([1.25, -2.0, 3.0e4], dtype=np.float32), fmt="%.6f")


def expected_lines():
    lines = []
    for name in sorted(LOADS):
        descr, values = LOADS[name]
        a = np.array(values, dtype=descr).astype(np.dtype(descr).newbyteorder("="))
        letter = {"u1": 66, "i1": 98, "u2": 72, "i2": 104, "f4": 102}[descr[1:]]
        lines.append("%s %d %s %s" % (name, letter, tuple(a.shape), a.tobytes().hex()))
    for name in sorted(REFUSED):
        lines.append("%s wrong dtype" % name)
    data = np.array(TXT_DATA, dtype=np.float32)
    for name, a in (("txt", data), ("txt_comma", data),
                    ("txt_1d", np.array([[1.25], [-2.0], [3.0e4]], dtype=np.float32))):
        # The board's float word keeps its own two lowest mantissa bits; these values have none.
        lines.append("%s 102 %s %s" % (name, tuple(a.shape), a.tobytes().hex()))
    return lines


def check_outputs(d, prefix, failures):
    """The board's files in [d] against np.save / np.load / np.loadtxt."""
    arrays = {n: np.array(v, dtype=t) for n, (v, t, _) in ARRAYS.items()}
    views = {n: eval(e, {"A": arrays}) for n, e in VIEWS.items()}
    for name, a in list(arrays.items()) + list(views.items()):
        path = os.path.join(d, "z_%s.npy" % name)
        ref = os.path.join(d, "ref_%s.npy" % name)
        np.save(ref, a.astype(np.uint8) if a.dtype == np.bool_ else np.ascontiguousarray(a))
        got, want = open(path, "rb").read(), open(ref, "rb").read()
        if got != want:
            failures.append("%s: save of %s differs from np.save:\n   %r\n   %r" % (prefix, name, got[:140], want[:140]))
        loaded = np.load(path)
        if loaded.shape != a.shape or not np.array_equal(loaded, a):
            failures.append("%s: np.load of the board's %s gives %r" % (prefix, name, loaded))
    for i, (_, load_kw) in enumerate(SAVETXT):
        loaded = np.loadtxt(os.path.join(d, "z_%d.txt" % i), dtype=np.float32, ndmin=2, **load_kw)
        if not np.allclose(loaded, arrays["f4"], rtol=1e-6, atol=1e-6):
            failures.append("%s: np.loadtxt of savetxt case %d gives %r" % (prefix, i, loaded))
    loaded = np.loadtxt(os.path.join(d, "z_1d.txt"))
    if not np.array_equal(loaded, arrays["i2"]):
        failures.append("%s: np.loadtxt of the 1-D savetxt gives %r" % (prefix, loaded))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pyrun", required=True)
    args = parser.parse_args()
    failures = []
    want = expected_lines()
    with tempfile.TemporaryDirectory() as d:
        write_inputs(d)
        # The board's FAT drive: NumPy's files copied on, the board's copied off.
        drive_dir = os.path.join(d, "drive")
        os.mkdir(drive_dir)
        flash = os.path.join(drive_dir, "flash.bin")
        blank = os.path.join(drive_dir, "blank.py")
        open(blank, "w").close()
        subprocess.run([args.pyrun, "--drive=" + flash, blank], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
        inputs = [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.startswith("n_")]
        subprocess.run(["mcopy", "-o", "-i", flash, *inputs, "::"], check=True)
        got = run_board(args.pyrun, drive_dir, "/", ["--drive=" + flash])
        if got != want:
            failures.append("drive: board loads\n   " + "\n   ".join(got))
        out_dir = os.path.join(drive_dir, "out")
        os.mkdir(out_dir)
        listing = subprocess.run(["mdir", "-b", "-i", flash, "::"], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout.split()
        names = ["::" + os.path.basename(n) for n in listing if os.path.basename(n).lower().startswith("z_")]
        subprocess.run(["mcopy", "-n", "-i", flash, *names, out_dir], check=True)
        check_outputs(out_dir, "drive", failures)
    return report("zivo array files against NumPy", failures)


if __name__ == "__main__":
    sys.exit(main())
