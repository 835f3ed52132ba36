#!/usr/bin/python3
"""Bluetooth LE workflow figures on build/ferrolite with the test peer, in
simulated time unless said: a 100 KB file written and read through the
file-transfer service at ATT MTU 23 and 247, connection intervals 15 and
30 ms, LE 1M and 2M, beside the air-time model's limit for the same
packets (bench/ble_figures.py); listing a directory of 200 files; console
bytes per second over the serial service's TX; the time from the last
write_pacing of a saved code.py to the new program's first line over TX;
and (wall time) 1 MB of print with the workflow on and no central against
the workflow off. Run: /usr/bin/python3 bench/ble_workflow_figures.py
[--ferrolite PATH]"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "board"))
sys.path.insert(0, HERE)
import ble_workflow  # noqa: E402
from ble_figures import air_limit  # noqa: E402
from ble_peer import L2CAP, MS, Peer  # noqa: E402
from ble_workflow import Console, FileTransfer, exchange_mtu  # noqa: E402
from board import Env, mput  # noqa: E402

SIZE = 100 * 1024


def start(env, program=None, settings=None):
    env.fresh_drive()
    if program is not None:
        mput(env.flash, "code.py", program)
    if settings is not None:
        mput(env.flash, "settings.toml", settings)
    sock = os.path.join(env.tmp, "ble.sock")
    board = env.board(extra=["--ble=" + sock])
    return board, Peer(sock)


def linked(env, interval=24, mtu=None, phy=1, program=None):
    board, peer = start(env, program)
    peer.run_until(lambda: peer.adv is not None)
    peer.connect(0, interval=interval, phy=phy, data_len=251 if mtu and mtu > 23 else 27)
    if mtu:
        exchange_mtu(peer, 0, mtu)
    services = peer.discover(0)
    ft, console = FileTransfer(peer, 0, services), Console(peer, 0, services)
    peer.pair(0)
    ft.subscribe()
    console.subscribe()
    return board, peer, ft, console


def throughput(env, interval, mtu, phy):
    ble_workflow.INTERVAL_NS = int(interval * 1.25 * MS)
    board, peer, ft, console = linked(env, interval, mtu, phy)
    ft.limit_ns = 900000 * MS
    data = os.urandom(SIZE)
    t0 = peer.now
    ft.write("/big.bin", data)
    t1 = peer.now
    back = ft.read("/big.bin", chunk=SIZE)
    t2 = peer.now
    assert back == data
    peer.close()
    board.kill()
    return SIZE / ((t1 - t0) / 1e9), SIZE / ((t2 - t1) / 1e9)


MANY = """import os
os.mkdir("/many")
for i in range(200):
    with open("/many/file%03d.txt" % i, "w") as f:
        f.write("x" * i)
print("made")
"""


def listing(env):
    board, peer, ft, console = linked(env, program=MANY)
    peer.run_until(lambda: b"made" in bytes(board.out), limit_ns=20000 * MS)
    t0 = peer.now
    status, entries = ft.listdir("/many")
    assert len(entries) == 200, len(entries)
    t1 = peer.now
    peer.close()
    board.kill()
    return (t1 - t0) / 1e6


PRINTER = """input()
line = "%s"
for i in range(100):
    print(line)
print("end")
"""


def console_rate(env, mtu):
    board, peer, ft, console = linked(env, mtu=mtu, program=PRINTER % ("y" * 98))
    console.type("\r")
    console.expect("end", limit_ns=600000 * MS)
    stamps = [ns for kind, d, ns, body in peer.frames
              if kind == L2CAP and body[4:5] == b"\x1b" and body[7:8] == b"y"]
    bytes_out = 100 * 100
    peer.close()
    board.kill()
    return bytes_out / ((stamps[-1] - stamps[0]) / 1e9)


def save_to_first_line(env):
    board, peer, ft, console = linked(env, mtu=247)
    peer.run_until(lambda: b"Press any key" in bytes(board.out))
    ft.write("/code.py", b"print('first line of the new program')\n")
    t0 = peer.now
    console.expect("first line of the new program", limit_ns=10000 * MS)
    stamps = [ns for kind, d, ns, body in peer.frames if kind == L2CAP and b"first line of the new" in body]
    peer.close()
    board.kill()
    return (stamps[-1] - t0) / 1e6


PRINT_MB = """import time
line = "z" * 99
t0 = time.monotonic_ns()
for i in range(10000):
    print(line)
"""


def print_wall(env, workflow_on):
    env.fresh_drive()
    mput(env.flash, "code.py", PRINT_MB)
    mput(env.flash, "settings.toml", "" if workflow_on else "FERROLODE_BLE_WORKFLOW = false\n")
    best = None
    for _ in range(7):
        t0 = time.perf_counter()
        subprocess.run([env.exe, "--flash=" + env.flash, "--no-pacing"], input=b"", capture_output=True, timeout=300)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=os.path.join(HERE, "..", "build", "ferrolite"))
    a = ap.parse_args()
    exe = os.path.abspath(a.ferrolite)

    def env():
        return Env(exe, tempfile.mkdtemp())
    print("100 KB through the file-transfer service, simulated time (model: the link's limit for the same packets):")
    print("%9s %4s %4s %12s %12s %12s" % ("interval", "MTU", "PHY", "write B/s", "read B/s", "model B/s"))
    for interval in (12, 24):
        for mtu in (23, 247):
            for phy in (1, 2):
                w, r = throughput(env(), interval, mtu, phy)
                ms = interval * 1.25
                dl = 251 if mtu > 23 else 27
                model = air_limit(ms, mtu, phy, dl) * (mtu - 3)
                print("%7.1fms %4d %3dM %12.0f %12.0f %12.0f" % (ms, mtu, phy, w, r, model))
    print("Listing 200 entries (MTU 23, 30 ms): %.0f ms simulated" % listing(env()))
    for mtu in (23, 247):
        print("Console over TX at MTU %d (30 ms): %.0f bytes/s simulated" % (mtu, console_rate(env(), mtu)))
    print("Last write_pacing of code.py to the new program's first line over TX: %.0f ms simulated"
          % save_to_first_line(env()))
    on, off = print_wall(env(), True), print_wall(env(), False)
    print("1 MB of print, no central (wall, best of 7): workflow on %.3f s, off %.3f s (%+.1f%%)"
          % (on, off, (on / off - 1) * 100))


if __name__ == "__main__":
    main()
