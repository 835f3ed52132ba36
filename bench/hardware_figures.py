#!/usr/bin/env python3
"""Figures of the simulated hardware's test interface on build/ferrolite:
control-socket round trips (a `read` request and its reply) to an idle board
at the REPL, beside the same clients' round trips to an echo process (a
reply of the board's shape to each request line at once: what the host's
scheduler and the socket cost), and the CPU time an idle board takes over a few seconds with
and without a hardware file and the control socket.

Round trips are measured twice: with the tests' client (tests/board/control.py,
Python's json both ways) and with a lean client that sends prepared request
bytes on the raw socket and checks each reply's id and ok by its first bytes,
so that its figure is the board's rather than the client's. The board and
the client can be pinned to processors of their own (--board-cpus,
--client-cpu). The figure is the median of --rounds rounds of -n requests.
Usage: bench/hardware_figures.py [-n REQUESTS] [--rounds R] [--idle SECONDS]
                                 [--board-cpus 2,3] [--client-cpu 5]"""
import argparse, os, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "board"))
from board import Board  # noqa: E402
from control import Control  # noqa: E402

EXE = os.path.join(ROOT, "build", "ferrolite")
HARDWARE = {"parts": [{"model": "button", "name": "B1", "pin": "P1_07", "to": "gnd"},
                      {"model": "resistor", "name": "R1", "pin": "P1_07", "to": "vdd", "ohms": 10000},
                      {"model": "touch_pad", "name": "T1", "pin": "P1_09"}]}


# The reference peer: answers each request line at once with a reply that
# begins as the board's does.
ECHO = r"""
import json, socket, sys
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(sys.argv[1])
srv.listen(1)
conn, _ = srv.accept()
buf = b""
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    buf += chunk
    while b"\n" in buf:
        line, buf = buf.split(b"\n", 1)
        req = json.loads(line)
        reply = {"id": req["id"], "ok": True, "t_ns": 0, "level": 1}
        conn.sendall(json.dumps(reply, separators=(",", ":")).encode() + b"\n")
"""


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


def pin_process(pid, cpus):
    """Every thread of [pid] onto [cpus]."""
    for tid in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(tid), cpus)


def stock_reads(control, n):
    t0 = time.perf_counter()
    for _ in range(n):
        control.call("read", net="P1_07")
    return time.perf_counter() - t0


class LeanClient:
    """Reads of P1_07 on the control socket with prepared bytes; each reply
    must begin with its own id and ok true."""

    def __init__(self, control):
        self.control = control
        self.next_id = 1 << 40  # far from the tests' client's ids

    def reads(self, n):
        sock = self.control.sock
        buf = self.control.buf
        first = self.next_id
        requests = [b'{"id":%d,"op":"read","net":"P1_07"}\n' % i for i in range(first, first + n)]
        heads = [b'{"id":%d,"ok":true,' % i for i in range(first, first + n)]
        self.next_id += n
        t0 = time.perf_counter()
        for request, head in zip(requests, heads):
            sock.sendall(request)
            end = buf.find(b"\n")
            while end < 0:
                buf += sock.recv(65536)
                end = buf.find(b"\n")
            if not buf.startswith(head):
                raise SystemExit("reply %r to %r" % (buf[:end], request))
            buf = buf[end + 1:]
        dt = time.perf_counter() - t0
        self.control.buf = buf
        return dt


def measure(c, args, board_pid=None):
    """Medians of --rounds rounds of -n reads by each client over [c]; with
    [board_pid], also the board's CPU time per request."""
    lean = LeanClient(c)
    for _ in range(500):
        c.call("read", net="P1_07")
    lean.reads(500)
    rates = {"stock": [], "lean": []}
    board_us = {"stock": [], "lean": []}
    for _ in range(args.rounds):
        # The two clients alternate, so that both see the same machine.
        for name, run in [("stock", lambda: stock_reads(c, args.n)), ("lean", lambda: lean.reads(args.n))]:
            cpu0 = cpu_seconds(board_pid) if board_pid else 0
            dt = run()
            rates[name].append(args.n / dt)
            if board_pid:
                board_us[name].append(1e6 * (cpu_seconds(board_pid) - cpu0) / args.n)
    return rates, board_us


def echo_rates(tmp, args):
    path = os.path.join(tmp, "echo.sock")
    echo = subprocess.Popen([sys.executable, "-c", ECHO, path])
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)
        rates, _ = measure(Control(path), args)
    finally:
        echo.kill()
        echo.wait()
    return rates


def round_trips(args):
    with tempfile.TemporaryDirectory() as tmp:
        if args.client_cpu is not None:
            os.sched_setaffinity(0, {args.client_cpu})
        echo = echo_rates(tmp, args)
        b = at_repl(tmp, hardware=HARDWARE, control=True)
        if args.board_cpus:
            pin_process(b.proc.pid, {int(c) for c in args.board_cpus.split(",")})
        rates, board_us = measure(b.control, args, b.proc.pid)
        for name, label in [("stock", "tests' client (json)"), ("lean", "lean client (raw bytes)")]:
            r = rates[name]
            print("control round trips (read) to an idle board, %s: %.0f/s median of %d (%.0f-%.0f), "
                  "%.1f us each; board CPU %.1f us per request; an echo process: %.0f/s" %
                  (label, statistics.median(r), len(r), min(r), max(r), 1e6 / statistics.median(r),
                   statistics.median(board_us[name]), statistics.median(echo[name])))
        b.kill()


def idle_cpu(args):
    for label, kw in [("bare", {}), ("hardware file and control socket", {"hardware": HARDWARE, "control": True})]:
        with tempfile.TemporaryDirectory() as tmp:
            b = at_repl(tmp, **kw)
            if kw.get("control"):
                # A client that was served and then left the board idle.
                for _ in range(100):
                    b.control.call("read", net="P1_07")
            time.sleep(0.3)
            before = cpu_seconds(b.proc.pid)
            time.sleep(args.idle)
            used = cpu_seconds(b.proc.pid) - before
            print("idle board at the REPL, %s: %.3f s CPU in %.1f s" % (label, used, args.idle))
            b.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=5000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--idle", type=float, default=3.0)
    ap.add_argument("--board-cpus", default=None)
    ap.add_argument("--client-cpu", type=int, default=None)
    args = ap.parse_args()
    round_trips(args)
    idle_cpu(args)


if __name__ == "__main__":
    main()
