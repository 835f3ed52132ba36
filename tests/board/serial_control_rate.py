"""The control socket's round-trip rate to an idle board. A rate is a timing,
so this runs with no other test beside it; it is also weighed against a plain
echo server on the same host, so a host loaded from outside does not fail it."""
import os
import subprocess
import sys
import time

from board import check, main
from control import Control

# A process answering each request line at once with a reply of the same
# shape as the board's: what the host's scheduler and the client's JSON cost.
ECHO = r"""
import json, os, socket, sys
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
        conn.sendall(json.dumps({"id": req["id"], "ok": True, "t_ns": 0, "level": 0}).encode() + b"\n")
"""


def best_rate(c, batches=5, n=400):
    """The best of a few batches: a busy machine slows some of them, a request
    that waited for a poll would slow them all."""
    rates = []
    for _ in range(batches):
        t0 = time.monotonic()
        for _ in range(n):
            c.call("read", net="P1_00")
        rates.append(n / (time.monotonic() - t0))
    return max(rates), rates


def case_control_round_trips(env):
    path = os.path.join(env.tmp, "echo.sock")
    echo = subprocess.Popen([sys.executable, "-c", ECHO, path])
    try:
        base, _ = best_rate(Control(path))
    finally:
        echo.kill()
        echo.wait()
    b = env.board(control=True, paced=True)
    c = b.control
    b.expect("Press any key")
    b.send("\r")
    b.expect(">>> ")
    rate, rates = best_rate(c)
    print("     control round trips to an idle board: %.0f/s (an echo process: %.0f/s)" % (rate, base))
    # A request that waited for a millisecond's poll stays under 1,000/s while
    # an echo on a quiet host passes 6,000/s: the floor is 1,500/s, or a
    # quarter of the echo's rate where the host cannot reach that.
    floor = min(1500.0, base / 4)
    check(rate > floor, "round trips: %s/s, floor %.0f/s" % (", ".join("%.0f" % r for r in rates), floor))


CASES = [
    ("control_round_trips", case_control_round_trips),
]

if __name__ == "__main__":
    main(CASES)
