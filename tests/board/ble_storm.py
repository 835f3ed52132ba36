"""Random frames of the test peer against the board, for a given time (not
part of the suite: `ble_storm.py --ferrolite build/ferrolite --minutes 10`).
The board runs a program with a service (plain, protected and notifying
values, a packet buffer and a characteristic buffer), advertising again
after every link and scanning between links. The peer, playing six devices,
connects, sends ATT and SMP PDUs (real requests, then cut, stretched and
bit-flipped ones), encryption frames, terminations, advertising of its own
and time, and now and then a malformed frame, which drops it; the board is
then started again. Every session must leave the board running and
answering (a process that dies, a sanitizer report on its standard error or
a board that stops granting time is a defect); the seed of a failing session
is printed so that it can be replayed and kept as a regression test."""
import argparse
import os
import random
import socket
import struct
import sys
import tempfile
import time

try:
    import cryptography  # noqa: F401  (Debian's, through /usr/bin/python3)
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from ble_peer import ADV, BYE, CID_ATT, CID_SMP, CONNECT, ENC, IRK, L2CAP, MS, TERMINATE, rpa, start_board
from board import Env

PROGRAM = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, Attribute as A, PacketBuffer, CharacteristicBuffer
ad = _bleio.adapter
s = Service(UUID("6e400001-b5a3-f393-e0a9-e50e24dcca9e"))
plain = C.add_to_service(s, UUID(0x2A19), properties=C.READ | C.WRITE | C.NOTIFY | C.INDICATE, max_length=40,
                         initial_value=b"plain", user_description="Plain")
secret = C.add_to_service(s, UUID(0x2A1A), properties=C.READ | C.WRITE | C.NOTIFY, read_perm=A.ENCRYPT_NO_MITM,
                          write_perm=A.ENCRYPT_NO_MITM, max_length=8, fixed_length=True, initial_value=bytes(8))
pkt = C.add_to_service(s, UUID(0x2A1B), properties=C.WRITE_NO_RESPONSE | C.NOTIFY, max_length=244)
stream = C.add_to_service(s, UUID(0x2A1C), properties=C.WRITE | C.WRITE_NO_RESPONSE, max_length=64)
pb = PacketBuffer(pkt, buffer_size=4)
cb = CharacteristicBuffer(stream, timeout=0.05, buffer_size=128)
buf = bytearray(244)
n = 0
while True:
    try:
        if not ad.advertising and len(ad.connections) < 5:
            ad.start_advertising(b"\\x02\\x01\\x06\\x05\\x09Stor", scan_response=b"\\x03\\x03\\x0f\\x18")
        if not ad.connected:
            for e in ad.start_scan(timeout=0.05, active=True, interval=0.02, window=0.02):
                pass
        for c in ad.connections:
            if c.connected and n % 7 == 0:
                try:
                    c.pair()
                except Exception as e:
                    print("pair", type(e).__name__)
        n += 1
        plain.value = n.to_bytes(4, "little")
        k = pb.readinto(buf)
        if k:
            pb.write(bytes(buf[:k]))
        cb.read(16)
        time.sleep(0.01)
    except Exception as e:
        print("loop", type(e).__name__, e)
        time.sleep(0.01)
"""

def rbytes(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


ATT_OPS = [0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x12, 0x16, 0x18, 0x1E, 0x20, 0x52, 0xD2,
           0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x13, 0x17, 0x19, 0x1B, 0x1D]


def random_att(rng):
    op = rng.choice(ATT_OPS) if rng.random() < 0.9 else rng.randrange(256)
    h1, h2 = rng.randrange(0, 24), rng.choice([rng.randrange(0, 24), 0xFFFF])
    bodies = {
        0x02: struct.pack("<H", rng.choice([23, 185, 247, 517, 0, 22, 0xFFFF])),
        0x04: struct.pack("<HH", h1, h2),
        0x06: struct.pack("<HHH", h1, h2, 0x2800) + rng.choice([b"\x0f\x18", b"", bytes(16)]),
        0x08: struct.pack("<HH", h1, h2) + rng.choice([b"\x03\x28", b"\x02\x29", bytes(16), b"\x01"]),
        0x0A: struct.pack("<H", h1),
        0x0C: struct.pack("<HH", h1, rng.randrange(0, 60)),
        0x0E: b"".join(struct.pack("<H", rng.randrange(24)) for _ in range(rng.randrange(0, 5))),
        0x10: struct.pack("<HH", h1, h2) + rng.choice([b"\x00\x28", b"\x01\x28", bytes(16)]),
        0x12: struct.pack("<H", h1) + rbytes(rng, rng.randrange(0, 70)),
        0x16: struct.pack("<HH", h1, rng.randrange(0, 80)) + rbytes(rng, rng.randrange(0, 30)),
        0x18: bytes([rng.randrange(3)]),
        0x52: struct.pack("<H", h1) + rbytes(rng, rng.randrange(0, 250)),
    }
    pdu = bytes([op]) + bodies.get(op, rbytes(rng, rng.randrange(0, 20)))
    mutation = rng.random()
    if mutation < 0.15 and len(pdu) > 1:
        pdu = pdu[:rng.randrange(1, len(pdu))]
    elif mutation < 0.25:
        pdu += rbytes(rng, rng.randrange(1, 40))
    elif mutation < 0.35:
        b = bytearray(pdu)
        b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        pdu = bytes(b)
    return pdu


def random_smp(rng):
    choices = [bytes([1, 3, 0, rng.randrange(256), rng.randrange(20), rng.randrange(8), rng.randrange(8)]),
               b"\x02\x03\x00\x01\x10\x03\x03", b"\x03" + rbytes(rng, 16), b"\x04" + rbytes(rng, 16),
               bytes([5, rng.randrange(16)]), b"\x06" + rbytes(rng, 16), b"\x07" + rbytes(rng, 10),
               b"\x08" + IRK, b"\x09\x01" + rbytes(rng, 6), b"\x0b\x01", rbytes(rng, rng.randrange(0, 24))]
    pdu = rng.choice(choices)
    if rng.random() < 0.2 and len(pdu) > 1:
        pdu = pdu[:rng.randrange(1, len(pdu))]
    return pdu


STATS = {"steps": 0, "links": 0, "att": 0, "smp": 0, "enc": 0}


def session(env, exe, seed, seconds):
    """One board and one peer session with [seed]; returns a problem or None."""
    rng = random.Random(seed)
    board, peer = start_board(env, PROGRAM)
    # A board that stops answering fails the session instead of hanging it.
    peer.sock.settimeout(30)
    end = time.monotonic() + seconds
    left = False
    try:
        peer.run_until(lambda: b"Stor" in (peer.adv or {}).get("ad", b""), limit_ns=5000 * MS)
        while time.monotonic() < end:
            dev = rng.randrange(6)
            what = rng.random()
            if what < 0.08:
                addr = rng.choice([peer.address(dev), rpa(IRK, rbytes(rng, 3)), rpa(rbytes(rng, 16), rbytes(rng, 3))])
                peer.send(CONNECT, dev, struct.pack("<B6sHHHBB", 1, addr, rng.choice([6, 24, 80]), 0, 400,
                                                    rng.choice([1, 2]), rng.choice([27, 251])))
            elif what < 0.50:
                peer.l2cap(dev, CID_ATT, random_att(rng))
            elif what < 0.62:
                peer.l2cap(dev, CID_SMP, random_smp(rng))
            elif what < 0.68:
                peer.send(ENC, dev, rbytes(rng, rng.choice([9, 16, 17, 18])))
            elif what < 0.71:
                peer.send(TERMINATE, dev, bytes([rng.choice([0x13, 0x08, 0x16, rng.randrange(256)])]))
                peer.links.pop(dev, None)
            elif what < 0.74:
                ad = bytes([2, 1, 6, 5, 9]) + b"Peer"
                peer.send(ADV, dev, struct.pack("<B6sBIIb", 1, peer.address(dev), rng.choice([0, 2, 6]),
                                                160, 160, 0) + bytes([len(ad)]) + ad + b"\x00"
                          + struct.pack("<b", -50))
            elif what < 0.741:
                # A malformed frame: the board drops the peer.
                peer.sock.sendall(struct.pack("<HBBQ", 1, rng.choice([0x77, TERMINATE]), dev, 0) + b"\x00\x00")
                left = True
                break
            peer.grant(peer.now + rng.choice([0, 1, 1, 2, 5, 20, 100]) * MS + 1)
            STATS["steps"] += 1
    except (EOFError, ConnectionError) as e:
        if not left:
            return "the board closed the link: %r" % e
    except (TimeoutError, socket.timeout) as e:
        board.kill()
        return "the board stopped: %r\n%s" % (e, bytes(board.out)[-1500:].decode("utf-8", "replace"))
    finally:
        if not left:
            try:
                peer.send(BYE, 0, b"")
            except OSError:
                pass
        peer.sock.close()
    for kind, dev, ns, body in peer.frames:
        if kind == CONNECT:
            STATS["links"] += 1
        elif kind == L2CAP:
            STATS["att" if body[2] == CID_ATT else "smp"] += 1
        elif kind == ENC:
            STATS["enc"] += 1
    # Without its peer the board runs freely: it must still be alive.
    time.sleep(0.3)
    code = board.proc.poll()
    err = bytes(board.err).decode("utf-8", "replace")
    board.kill()
    if code is not None:
        return "the board ended with status %s\n%s" % (code, err[-3000:])
    if "ERROR: AddressSanitizer" in err or "runtime error" in err:
        return "sanitizer report:\n" + err[-6000:]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", required=True)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--session", type=float, default=20, help="seconds per session")
    ap.add_argument("--seed", type=int, default=None, help="replay one session")
    args = ap.parse_args()
    exe = os.path.abspath(args.ferrolite)
    end = time.monotonic() + args.minutes * 60
    seeds = [args.seed] if args.seed is not None else None
    runs = failures = 0
    while (seeds is None and time.monotonic() < end) or (seeds and runs < len(seeds)):
        seed = seeds[runs] if seeds else random.randrange(1 << 32)
        with tempfile.TemporaryDirectory() as tmp:
            env = Env(exe, tmp)
            problem = session(env, exe, seed, args.session)
        runs += 1
        if problem:
            failures += 1
            print("seed %d: %s" % (seed, problem), flush=True)
    print("%d sessions, %d failed; board frames: %r" % (runs, failures, STATS))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
