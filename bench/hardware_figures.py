#!/usr/bin/env python3
"""Figures of the simulated hardware's test interface on build/ferrolite:
control-socket round trips (a `read` request and its reply) to an idle board
at the REPL, and the CPU time an idle board takes over a few seconds with
and without a hardware file and the control socket.
Usage: bench/hardware_figures.py [-n REQUESTS] [--idle SECONDS]"""
import argparse, os, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "board"))
from board import Board  # noqa: E402

EXE = os.path.join(ROOT, "build", "ferrolite")
HARDWARE = {"parts": [{"model": "button", "name": "B1", "pin": "P1_07", "to": "gnd"},
                      {"model": "resistor", "name": "R1", "pin": "P1_07", "to": "vdd", "ohms": 10000},
                      {"model": "touch_pad", "name": "T1", "pin": "P1_09"}]}


def at_repl(tmp, **kw):
    b = Board(EXE, os.path.join(tmp, "flash.bin"), paced=True, **kw)
    b.expect("Press any key", timeout=30)
    b.send("\r")
    b.expect(">>> ")
    return b


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=20000)
    ap.add_argument("--idle", type=float, default=3.0)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        b = at_repl(tmp, hardware=HARDWARE, control=True)
        c = b.control
        for _ in range(200):
            c.call("read", net="P1_07")
        t0 = time.perf_counter()
        for _ in range(args.n):
            c.call("read", net="P1_07")
        dt = time.perf_counter() - t0
        print("control round trips (read) to an idle board: %.0f/s (%.1f us each)" % (args.n / dt, 1e6 * dt / args.n))
        b.kill()
    for label, kw in [("bare", {}), ("hardware file and control socket", {"hardware": HARDWARE, "control": True})]:
        with tempfile.TemporaryDirectory() as tmp:
            b = at_repl(tmp, **kw)
            time.sleep(0.3)
            before = cpu_seconds(b.proc.pid)
            time.sleep(args.idle)
            used = cpu_seconds(b.proc.pid) - before
            print("idle board at the REPL, %s: %.3f s CPU in %.1f s" % (label, used, args.idle))
            b.kill()


if __name__ == "__main__":
    main()
