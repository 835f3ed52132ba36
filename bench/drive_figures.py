#!/usr/bin/env python3
"""Figures of the drive through the whole stack (flash translation layer, FAT
engine, file objects) from Python on build/pyrun --drive: write and read of a
256 KiB file in 4 KiB chunks (MB/s) and os.listdir of a 200-entry directory.
Each workload runs in its own process; the time of a process that only sets
up the same data is subtracted.
Usage: bench/drive_figures.py [-n REPS]"""
import argparse, os, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYRUN = os.path.join(ROOT, "build", "pyrun")
WRITE_ROUNDS = 2048
READ_ROUNDS = 8192
LIST_ROUNDS = 2048
SIZE = 256 * 1024
CHUNK = 4096

SETUP = "import os\nchunk = bytes(range(256)) * %d\n" % (CHUNK // 256)
WRITE_ONCE = "with open('/f.bin', 'wb') as f:\n    for i in range(%d):\n        f.write(chunk)\n" % (SIZE // CHUNK)
PROGRAMS = {
    "base": SETUP + WRITE_ONCE,
    "write": SETUP + WRITE_ONCE + "for r in range(%d):\n" % WRITE_ROUNDS
             + "".join("    " + l + "\n" for l in WRITE_ONCE.splitlines()),
    "read": SETUP + WRITE_ONCE + "buf = bytearray(%d)\nfor r in range(%d):\n" % (CHUNK, READ_ROUNDS)
            + "    with open('/f.bin', 'rb') as f:\n        while f.readinto(buf):\n            pass\n",
    "mkfiles": SETUP + "os.mkdir('/d')\nfor i in range(200):\n    open('/d/f%03d.txt' % i, 'w').close()\n",
    "listdir": SETUP + "os.mkdir('/d')\nfor i in range(200):\n    open('/d/f%03d.txt' % i, 'w').close()\n"
               + "for r in range(%d):\n    n = len(os.listdir('/d'))\n" % LIST_ROUNDS,
}


def timed(path):
    t0 = time.perf_counter()
    p = subprocess.run([PYRUN, "--drive", path], capture_output=True)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (path, p.stdout.decode(), p.stderr.decode()))
    return dt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=5)
    a = ap.parse_args()
    times = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, src in PROGRAMS.items():
            path = os.path.join(tmp, name + ".py")
            with open(path, "w") as f:
                f.write(src)
            times[name] = statistics.median(timed(path) for _ in range(a.n))
    print("write 256 KiB in 4 KiB chunks: %.1f MB/s" % (SIZE * WRITE_ROUNDS / 1e6 / (times["write"] - times["base"])))
    print("read 256 KiB in 4 KiB chunks:  %.1f MB/s" % (SIZE * READ_ROUNDS / 1e6 / (times["read"] - times["base"])))
    print("os.listdir of 200 entries:     %.2f ms" % ((times["listdir"] - times["mkfiles"]) * 1000 / LIST_ROUNDS))


if __name__ == "__main__":
    main()
