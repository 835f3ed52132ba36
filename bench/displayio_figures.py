#!/usr/bin/python3
"""The picture model's figures on build/pyrun, with PIL's beside them:
convert_many with and without dithering, bitmap[x, y] = v against a bytearray
store loop, and an OnDiskBitmap of a 320 x 240 24-bit file on the drive
(open and parse; every pixel through the reader's window). Times are the
CPU time of the pyrun process (user + system), less that of the same program
with no repetitions, the best of five runs, so a loaded machine disturbs them
little. Run: /usr/bin/python3 bench/displayio_figures.py [--pyrun build/pyrun]"""
import argparse
import io
import os
import resource
import subprocess
import sys
import tempfile
import time

HEAP = ["--port-heap", "67108864", "--heap", "33554432"]
RUNS = 5


def cpu_run(pyrun, source, args=(), folder=None):
    """CPU time (user + system) of one pyrun process running [source]."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(folder or d, "bench_prog.py")
        with open(path, "w") as f:
            f.write(source)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        p = subprocess.run([pyrun, *HEAP, *args, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if p.returncode != 0:
            sys.exit("pyrun failed:\n%s\n%s" % (p.stdout.decode()[-2000:], p.stderr.decode()[-2000:]))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def cpu_of(pyrun, source, args=(), folder=None):
    return min(cpu_run(pyrun, source, args, folder) for _ in range(RUNS))


def repeated(setup, body, n):
    """[setup], then [body] run [n] times at module level."""
    return setup + "\nfor _rep in range(%d):\n" % n + "".join("    " + l + "\n" for l in body.splitlines())


def per_rep(pyrun, setup, body, reps, args=(), folder=None):
    """Seconds per repetition of [body] after [setup]."""
    return (cpu_of(pyrun, repeated(setup, body, reps), args, folder) -
            cpu_of(pyrun, repeated(setup, body, 0), args, folder)) / reps


def bmp_320x240():
    from PIL import Image
    img = Image.new("RGB", (320, 240))
    img.putdata([((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255) for y in range(240) for x in range(320)])
    buf = io.BytesIO()
    img.save(buf, "BMP")
    return buf.getvalue()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    n = 1 << 20
    setup = "import _gfxtest\nfrom array import array\na = array('I', range(%d))\nt = _gfxtest.Target(16)" % n
    plain = per_rep(a.pyrun, setup, "t.convert_many(a)", 40)
    dith = per_rep(a.pyrun, setup, "t.convert_many(a, dither=True, advance_x=True)", 20)
    print("convert_many undithered: %.0f million colours/s" % (n / plain / 1e6))
    print("convert_many dithered:   %.0f million colours/s" % (n / dith / 1e6))

    # The loops run in functions, as a program's drawing code does.
    setup = ("import displayio\nb = displayio.Bitmap(320, 240, 65536)\nba = bytearray(320 * 240 * 2)\n"
             "def xy(b):\n    for y in range(240):\n        for x in range(320):\n            b[x, y] = 5\n"
             "def linear(b):\n    for y in range(240):\n        for x in range(320):\n            b[y * 320 + x] = 5\n"
             "def tuple_only(ba):\n    for y in range(240):\n        for x in range(320):\n"
             "            t = (x, y)\n            ba[y * 320 + x] = 5\n")
    times = {call: per_rep(a.pyrun, setup, call, 20) for call in ("xy(b)", "linear(b)", "linear(ba)", "tuple_only(ba)")}
    base = times["linear(ba)"]
    print("320 x 240 stores: bitmap[x, y] = v %.2f ms (%.2f x), bitmap[y * 320 + x] = v %.2f ms (%.2f x), "
          "bytearray[y * 320 + x] = v %.2f ms; the same bytearray loop that also builds the (x, y) tuple %.2f ms"
          % (times["xy(b)"] * 1e3, times["xy(b)"] / base, times["linear(b)"] * 1e3, times["linear(b)"] / base,
             base * 1e3, times["tuple_only(ba)"] * 1e3))

    data = bmp_320x240()
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.bin")
        drive = ["--drive=" + flash]
        # Put the file on the drive from a program (the drive is a FAT image).
        with open(os.path.join(d, "img.bin"), "wb") as f:
            f.write(data)
        writer = "data = %r\nwith open('/img.bmp', 'wb') as f:\n    f.write(data)\n" % data
        with open(os.path.join(d, "w.py"), "w") as f:
            f.write(writer)
        p = subprocess.run([a.pyrun, *HEAP, *drive, os.path.join(d, "w.py")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if p.returncode != 0:
            sys.exit("could not write the drive: %s" % p.stdout.decode()[-500:])
        setup = "import displayio, _gfxtest\no = displayio.OnDiskBitmap('/img.bmp')"
        open_t = per_rep(a.pyrun, setup, "displayio.OnDiskBitmap('/img.bmp').deinit()", 2000, drive)
        read_t = per_rep(a.pyrun, setup, "_gfxtest.odb_pixels(o)", 20, drive)
    from PIL import Image
    t0 = time.process_time()
    for _ in range(200):
        Image.open(io.BytesIO(data)).load()
    pil = (time.process_time() - t0) / 200
    t0 = time.process_time()
    for _ in range(200):
        Image.open(io.BytesIO(data))
    pil_open = (time.process_time() - t0) / 200
    print("OnDiskBitmap 320 x 240 x 24 on the drive: open and parse %.3f ms; every pixel %.1f ms "
          "(%.1f million pixels/s)" % (open_t * 1e3, read_t * 1e3, 320 * 240 / read_t / 1e6))
    print("PIL (host, from memory): open %.3f ms, open and decode %.2f ms (%.1f million pixels/s)"
          % (pil_open * 1e3, pil * 1e3, 320 * 240 / pil / 1e6))


if __name__ == "__main__":
    main()
