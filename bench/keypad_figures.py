#!/usr/bin/env python3
"""Figures of the key scanners and the encoder on build/ferrolite: a program
sleeping in time.sleep with four scanners of 64 keys in all at interval 0
(Keys on 8 pins, two 4 x 4 KeyMatrix, a ShiftRegisterKeys of 24 keys) on an
unpaced board, as simulated time over wall time and host CPU time per
simulated millisecond against the same sleep with no scanner; and the
encoder counting a turn at a 100 kHz edge rate.
Usage: bench/keypad_figures.py [--seconds SIMULATED]"""
import argparse, os, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "board"))
from board import Board, mput, run_board  # noqa: E402

EXE = os.path.join(ROOT, "build", "ferrolite")
KEYS = ["P0_%02d" % i for i in range(2, 10)]
M1 = (["P1_%02d" % i for i in range(0, 4)], ["P1_%02d" % i for i in range(4, 8)])
M2 = (["P1_%02d" % i for i in range(8, 12)], ["P1_%02d" % i for i in range(12, 16)])
SCANNERS = """import keypad
from microcontroller import pin
def pins(names):
    return [getattr(pin, n) for n in names]
s = [keypad.Keys(pins(%r), value_when_pressed=False, interval=0),
     keypad.KeyMatrix(pins(%r), pins(%r), interval=0),
     keypad.KeyMatrix(pins(%r), pins(%r), interval=0),
     keypad.ShiftRegisterKeys(clock=pin.P1_20, data=pin.P1_21, latch=pin.P1_22, key_count=24,
                              value_when_pressed=False, interval=0)]
print('keys', sum(x.key_count for x in s))
""" % (KEYS, M1[0], M1[1], M2[0], M2[1])
ENCODER = {"parts": [{"model": "rotary_encoder", "name": "E1", "a": "P1_05", "b": "P1_06"}]}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sleeping(tmp, code, seconds):
    flash = os.path.join(tmp, "flash.bin")
    if not os.path.exists(flash):
        run_board(EXE, flash, b"")
    mput(flash, "code.py", (code + "import time\nprint('sleep')\ntime.sleep(%g)\nprint('woke')\n" % seconds).encode())
    b = Board(EXE, flash)
    b.expect("sleep", timeout=60)
    c0, t0 = cpu_seconds(b.proc.pid), time.perf_counter()
    b.expect("woke", timeout=600)
    dt, cpu = time.perf_counter() - t0, cpu_seconds(b.proc.pid) - c0
    b.kill()
    return dt, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=20.0)
    args = ap.parse_args()
    ms = args.seconds * 1000
    with tempfile.TemporaryDirectory() as tmp:
        bare = sleeping(tmp, "", args.seconds)
        scanning = sleeping(tmp, SCANNERS, args.seconds)
    for label, (dt, cpu) in (("no scanner", bare), ("four scanners, 64 keys, interval 0", scanning)):
        print("time.sleep(%g) with %s: %.2f s wall, %.0fx real time, %.2f us host CPU per simulated ms" %
              (args.seconds, label, dt, args.seconds / dt, 1e6 * cpu / ms))
    print("the scanners' share: %.2f us host CPU per simulated ms" % (1e6 * (scanning[1] - bare[1]) / ms))
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        run_board(EXE, flash, b"")
        mput(flash, "code.py", b"import rotaryio, time\nfrom microcontroller import pin\n"
                               b"e = rotaryio.IncrementalEncoder(pin.P1_05, pin.P1_06)\nprint('ready')\n"
                               b"time.sleep(3)\nprint('position', e.position)\n")
        b = Board(EXE, flash, hardware=ENCODER, control=True, paced=True)
        b.expect("ready", timeout=60)
        b.control.call("turn", part="E1", detents=1000, edge_ns=10000)
        b.expect("position", timeout=120)
        line = b.text().decode().split("position", 1)[1].split()[0]
        print("encoder: 4,000 edges at 100 kHz counted as %s detents (1000 turned)" % line)
        b.kill()


if __name__ == "__main__":
    main()
