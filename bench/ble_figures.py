#!/usr/bin/python3
"""Bluetooth LE figures on build/ferrolite with the test peer, in simulated
time unless said: notifications and bytes per second from a PacketBuffer at
link intervals 7.5, 30 and 50 ms, ATT MTU 23 and 247, LE 1M and 2M, data
length 27 and 251, beside the air-time model's limit (full packets one way,
empty ones back, 150 us apart, as many pairs as end inside the interval);
set-up times (the peer's CONNECT to adapter.connected and to the end of its
MTU exchange, the board's connect() to a peer advertising every 100 ms,
start_scan to the first entry); wall time per notification and per ATT
request; and the 10-million-jump loop with the adapter on and off (wall
time). Run: /usr/bin/python3 bench/ble_figures.py [--ferrolite PATH]"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "board"))
from ble_peer import L2CAP, MS, GattServer, Peer, uuid16  # noqa: E402
from board import Env, mput  # noqa: E402

COUNT = 200

STREAM = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, PacketBuffer
s = Service(UUID(0xFEED))
c = C.add_to_service(s, UUID(0xBEEF), properties=C.NOTIFY | C.WRITE_NO_RESPONSE, max_length=244)
pb = PacketBuffer(c, buffer_size=4)
ad = _bleio.adapter
ad.start_advertising(b"\\x02\\x01\\x06")
t_adv = time.monotonic_ns()
while not ad.connected:
    pass
t_conn = time.monotonic_ns()
print("times", t_adv, t_conn)
buf = bytearray(4)
while pb.readinto(buf) == 0:
    time.sleep(0.001)
n = pb.outgoing_packet_length
data = bytes(n)
for i in range(%d):
    pb.write(data)
print("done", n)
while ad.connected:
    time.sleep(0.01)
"""


def air_limit(interval_ms, mtu, phy, dl):
    """Notifications per second the model allows: the notification's packets
    one way, empty ones back, 150 us apart, pairs while they end inside the
    interval."""
    def packet_us(payload):
        return ((11 if phy == 2 else 10) + payload) * (4 if phy == 2 else 8)
    octets = mtu + 4  # ATT notification (MTU-3 payload, 3 header) and L2CAP header
    frags = -(-octets // dl)
    pair = packet_us(min(dl, octets)) + 150 + packet_us(0) + 150
    pairs = 1 + max(0, int((interval_ms * 1000 - pair) // pair))
    return pairs / frags / (interval_ms / 1000)


def start(env, program, extra=()):
    env.fresh_drive()
    mput(env.flash, "code.py", program)
    sock = os.path.join(env.tmp, "ble.sock")
    board = env.board(extra=["--ble=" + sock] + list(extra))
    return board, Peer(sock)


def stream(env, interval, mtu, phy, dl):
    board, peer = start(env, STREAM % COUNT)
    peer.run_until(lambda: peer.adv is not None)
    t_adv_frame = peer.adv["ns"]
    t_connect = peer.now
    dev = peer.connect(0, interval=interval, phy=phy, data_len=dl)
    mtu_got = peer.exchange_mtu(dev, mtu)
    t_mtu = peer.now
    char = peer.discover(dev)[0]["chars"][0]
    peer.subscribe(dev, char["descs"][0][0])
    peer.notifications[dev] = []
    peer.write_cmd(dev, char["value"], b"go")
    peer.run_until(lambda: len(peer.notifications.get(dev, [])) >= COUNT, limit_ns=120000 * MS, step_ns=10 * MS)
    stamps = [ns for kind, d, ns, body in peer.frames if kind == L2CAP and d == dev and body[4:5] == b"\x1b"]
    span = (stamps[-1] - stamps[0]) / 1e9
    rate = (len(stamps) - 1) / span
    size = len(peer.notifications[dev][0][1])
    peer.run_until(lambda: b"times" in bytes(board.out) and b"\n" in bytes(board.out).partition(b"times")[2])
    t_adv_board, t_conn_board = map(int, bytes(board.out).partition(b"times ")[2].split(b"\r")[0].split())
    connected_after = (t_conn_board - t_adv_board) - (t_connect - t_adv_frame)
    peer.close()
    board.kill()
    return rate, rate * size, size, mtu_got, connected_after, t_mtu - t_connect


CENTRAL = """import _bleio, time
ad = _bleio.adapter
t0 = time.monotonic_ns()
for e in ad.start_scan(interval=0.1, window=0.1):
    t1 = time.monotonic_ns()
    target = e.address
    break
ad.stop_scan()
t2 = time.monotonic_ns()
c = ad.connect(target, timeout=3)
t3 = time.monotonic_ns()
print("central", t1 - t0, t3 - t2)
"""


def central(env):
    board, peer = start(env, CENTRAL)
    peer.advertise(0, b"\x02\x01\x06", interval=160)
    peer.run_until(lambda: b"\n" in bytes(board.out).partition(b"central ")[2], limit_ns=5000 * MS)
    scan_ns, connect_ns = map(int, bytes(board.out).partition(b"central ")[2].split(b"\r")[0].split())
    peer.close()
    board.kill()
    return scan_ns, connect_ns


def wall_per_request(env):
    board, peer = start(env, STREAM % 2000)
    peer.run_until(lambda: peer.adv is not None)
    dev = peer.connect(0, interval=6, phy=2, data_len=251)
    peer.exchange_mtu(dev, 247)
    char = peer.discover(dev)[0]["chars"][0]
    n = 300
    t0 = time.perf_counter()
    for _ in range(n):
        peer.read(dev, char["descs"][0][0])
    per_request = (time.perf_counter() - t0) / n
    peer.subscribe(dev, char["descs"][0][0])
    peer.notifications[dev] = []
    peer.write_cmd(dev, char["value"], b"go")
    t0 = time.perf_counter()
    peer.run_until(lambda: len(peer.notifications.get(dev, [])) >= 2000, limit_ns=120000 * MS, step_ns=10 * MS)
    per_notification = (time.perf_counter() - t0) / len(peer.notifications[dev])
    peer.close()
    board.kill()
    return per_request, per_notification


LOOP = """import _bleio, time
ad = _bleio.adapter
ad.enabled = %r
if ad.enabled:
    ad.start_advertising(b"\\x02\\x01\\x06")
for i in range(%d):
    pass
print("loop", ad.enabled)
"""


def idle_adapter(env):
    """Wall time of the 10-million-jump loop (a board run with it less one
    without, best of three), adapter on and advertising, and off, no peer."""
    def run(on, n):
        env.fresh_drive()
        mput(env.flash, "code.py", LOOP % (on, n))
        t0 = time.perf_counter()
        out = subprocess.run([env.exe, "--flash=" + env.flash, "--no-pacing"], input=b"", capture_output=True,
                             timeout=120).stdout
        assert b"loop" in out, out
        return time.perf_counter() - t0
    loop = {}
    for on in (True, False):
        loop[on] = min(run(on, 10000000) for _ in range(3)) - min(run(on, 0) for _ in range(3))
    return loop[True], loop[False]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=os.path.join(HERE, "..", "build", "ferrolite"))
    a = ap.parse_args()
    exe = os.path.abspath(a.ferrolite)

    def env():
        return Env(exe, tempfile.mkdtemp())
    print("PacketBuffer notifications (%d of the largest packet), simulated time:" % COUNT)
    print("%9s %4s %4s %4s %10s %12s %12s %10s" % ("interval", "MTU", "PHY", "DL", "notif/s", "bytes/s",
                                                   "model n/s", "n/event"))
    setups = []
    for interval in (6, 24, 40):
        for mtu in (23, 247):
            for phy in (1, 2):
                for dl in (27, 251):
                    e = env()
                    rate, bps, size, mtu_got, conn_ns, mtu_ns = stream(e, interval, mtu, phy, dl)
                    for b in e.boards:
                        b.kill()
                    setups.append((interval, conn_ns, mtu_ns))
                    ms = interval * 1.25
                    print("%7.1fms %4d %3dM %4d %10.0f %12.0f %12.0f %10.2f" % (
                        ms, mtu_got, phy, dl, rate, bps, air_limit(ms, mtu_got, phy, dl), rate * ms / 1000))
    print("\nSet-up, simulated time:")
    for interval in (6, 24, 40):
        conn = [c for i, c, m in setups if i == interval]
        mtu = [m for i, c, m in setups if i == interval]
        print("  interval %4.1f ms: CONNECT to adapter.connected %.2f ms; CONNECT to the MTU exchange's end"
              " %.2f ms (%.2f intervals)" % (interval * 1.25, min(conn) / 1e6, min(mtu) / 1e6,
                                             min(mtu) / 1e6 / (interval * 1.25)))
    scan_ns, connect_ns = central(env())
    print("  start_scan to the first entry %.2f ms; connect() to a peer advertising every 100 ms %.2f ms"
          % (scan_ns / 1e6, connect_ns / 1e6))
    per_request, per_notification = wall_per_request(env())
    print("\nWall time: %.0f us per ATT read request (peer's round trip), %.1f us per notification"
          % (per_request * 1e6, per_notification * 1e6))
    on, off = idle_adapter(env())
    print("10-million-jump loop (wall): adapter on and advertising %.3f s, off %.3f s (%+.1f%%)"
          % (on, off, (on / off - 1) * 100))


if __name__ == "__main__":
    main()
