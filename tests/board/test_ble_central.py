"""The board as central, judged by the test peer as peripheral: scans hear
the peer's advertising events inside the windows (signal-strength and prefix
filters, scan responses of an active scan), connect() makes a link to the
peer's connectable advertising, which then stops, or ends in the initiation
time-out; the board's GATT client discovers the peer's table (services,
characteristics, descriptors), reads a value cut at MTU-1, writes short and
long values (Prepare and Execute Writes) and write commands, subscribes
through a PacketBuffer and gets notifications and indications; the peer's
ATT errors become the GATT client's exceptions; an unanswered request drops the link
after ATT's 30 s time-out."""
import os
import re
import struct

from ble_peer import IRK, MS, GattServer, Peer, rpa, start_board, uuid16
from board import check, main

# The peer's table: a battery-like service and a 128-bit one.
CUSTOM = bytes(range(16))


def table():
    return GattServer([
        (uuid16(0x180F), [
            (uuid16(0x2A19), 0x12, b"\x42", []),                     # read, notify
            (uuid16(0x2A00), 0x02, bytes(range(100)), [(uuid16(0x2901), b"Long")]),  # read
        ]),
        (CUSTOM, [
            (uuid16(0xBEEF), 0x0C, b"", []),                           # write, write without response
            (uuid16(0xBEF0), 0x2A, b"secret", []),                     # read, write, indicate
        ]),
    ], mtu=23)


# A program's search for the first connectable peer.
FIND = """target = None
for e in ad.start_scan(timeout=1.0, interval=0.1, window=0.1):
    if e.connectable:
        target = e.address
        break
ad.stop_scan()
"""

PROGRAM = """import _bleio, time
from _bleio import UUID, PacketBuffer
ad = _bleio.adapter
print("scanning")
seen = {}
for e in ad.start_scan(timeout=1.0, active=True, minimum_rssi=-80, interval=0.1, window=0.1):
    k = (bytes(e.address.address_bytes), e.scan_response)
    seen[k] = seen.get(k, 0) + 1
    data = bytes(e.advertisement_bytes)
print("seen", sorted((a.hex(), sr, n) for (a, sr), n in seen.items()))
only = set(bytes(e.address.address_bytes) for e in
           ad.start_scan(prefixes=b"\\x05\\x09Peer", timeout=0.5, interval=0.1, window=0.1))
print("prefix", sorted(a.hex() for a in only))
""" + FIND + """c = ad.connect(target, timeout=3)
print("connected", c.connected, ad.connected, len(ad.connections))
print("packet length", c.max_packet_length)
services = c.discover_remote_services()
for s in services:
    print("service", s.uuid, [(ch.uuid, ch.properties, [d.uuid for d in ch.descriptors]) for ch in s.characteristics])
level, long = services[0].characteristics
box, sec = services[1].characteristics
print("level", level.value)
print("long", len(long.value), long.value[:4])
box.value = b"cmd"
sec.value = b"0123456789" * 6
print("written")
pb = PacketBuffer(level, buffer_size=4)
buf = bytearray(20)
while True:
    n = pb.readinto(buf)
    if n:
        print("packet", bytes(buf[:n]))
        if bytes(buf[:n]) == b"stop":
            break
    time.sleep(0.01)
for ch, what in ((long, "read"), (sec, "write")):
    try:
        if what == "read":
            ch.value
        else:
            ch.value = b"x"
    except Exception as e:
        print(what, "raised", type(e).__name__, e)
while pb.readinto(buf) == 0:
    time.sleep(0.01)
try:
    level.value
except Exception as e:
    print("unanswered", type(e).__name__, e)
print("after", c.connected)
try:
    ad.connect(_bleio.Address(b"\\x09\\x09\\x09\\x09\\x09\\xc9", _bleio.Address.RANDOM_STATIC), timeout=1)
except Exception as e:
    print("nobody", type(e).__name__, e)
"""


def central_scan_connect_and_client(env):
    board, peer = start_board(env, PROGRAM)
    server = table()
    peer.serve(0, server)
    peer.advertise(0, b"\x02\x01\x06\x05\x09Peer", sd=b"\x03\x03\x0f\x18", interval=160, rssi=-40)
    peer.advertise(1, b"\x02\x01\x04", interval=160, pdu_type=2, rssi=-90)
    peer.advertise(2, b"\x02\x01\x04\x04\x09Far", interval=320, pdu_type=6, rssi=-60)

    def out():
        return bytes(board.out)

    def whole(text):
        """Whether the line that holds [text] has come whole."""
        return lambda: b"\n" in out().partition(text)[2]
    peer.run_until(lambda: b"prefix" in out(), limit_ns=5000 * MS)
    line = out().split(b"seen ")[1].split(b"\n")[0].decode()
    # 1 s of 100 ms (device 0) and 200 ms (device 2) events, all inside
    # the continuous windows; device 1 is below the signal floor.
    want = sorted([(Peer.address(0).hex(), False, 10), (Peer.address(0).hex(), True, 10),
                   (Peer.address(2).hex(), False, 5), (Peer.address(2).hex(), True, 5)])
    check(line.strip() == repr(want), "each advertising event and scan response inside the windows", line)
    peer.run_until(lambda: b"connected" in out(), limit_ns=5000 * MS)
    check(b"prefix ['%s']" % Peer.address(0).hex().encode() in out(), "the prefix keeps the matching peer", out())

    peer.run_until(lambda: b"connected" in out(), limit_ns=5000 * MS)
    check(b"connected True True 1" in out(), "connect() makes the link", out())
    check(0 in peer.links and len(peer.links[0]) == 15, "the peer got the board's connection request",
          repr(peer.links))
    interval, latency, timeout, phy, dl = struct.unpack_from("<HHHBB", peer.links[0], 7)
    check((interval, latency, timeout, phy, dl) == (24, 0, 400, 1, 27), "30 ms, no latency, 4 s, 1M, 27 octets",
          repr(peer.links[0]))

    peer.run_until(lambda: b"written" in out() or b"Traceback" in out(), limit_ns=5000 * MS)
    peer.run_until(whole(b"written"), limit_ns=1000 * MS)
    check(b"Traceback" not in out(), "no exception", out())
    text = out().decode()
    check("service UUID(0x180f) [(UUID(0x2a19), 12, [UUID(0x2902)]), (UUID(0x2a00), 8, [UUID(0x2901)])]" in text,
          "the first service discovered as the peer lays it out", text)
    custom = "UUID('0f0e0d0c-0b0a-0908-0706-050403020100')"
    check("service %s [(UUID(0xbeef), 48, []), (UUID(0xbef0), 26, [UUID(0x2902)])]" % custom in text,
          "the 128-bit service, its properties mapped", text)
    check("level bytearray(b'B')" in text, "a short value read", text)
    check("long 22 bytearray(b'\\x00\\x01\\x02\\x03')" in text, "a long value cut at MTU-1 (MTU 23)", text)
    box, sec = server.values[2], server.values[3]
    check((0x52, box, b"cmd") in server.writes, "write without response used for WRITE_NO_RESPONSE",
          repr(server.writes))
    check(bytes(server.attr(sec)[2]) == b"0123456789" * 6 and (0x18, sec, b"") in server.writes,
          "a value over MTU-3 written by Prepare and Execute Writes", repr(server.writes))

    peer.run_until(lambda: server.attr(server.ccc[server.values[0]])[2] == b"\x01\x00", limit_ns=2000 * MS)
    server.notify(0, b"note")
    peer.run_until(lambda: b"packet b'note'" in out(), limit_ns=2000 * MS)
    server.notify(0, b"ind", indicate=True)
    peer.run_until(lambda: b"packet b'ind'" in out(), limit_ns=2000 * MS)
    peer.run_until(lambda: server.confirmations == 1, limit_ns=1000 * MS)
    server.errors[server.values[1]] = 0x02
    server.errors[sec] = 0x0F
    server.notify(0, b"stop")
    peer.run_until(whole(b"write raised"), limit_ns=2000 * MS)
    check(b"read raised BluetoothError read not permitted" in out(), "0x02: read not permitted", out())
    check(b"write raised SecurityError Insufficient encryption" in out(), "0x0F: insufficient encryption", out())

    server.silent = True
    server.notify(0, b"now")
    peer.run_until(whole(b"unanswered"), limit_ns=40000 * MS, step_ns=100 * MS)
    check(b"unanswered ConnectionError Not connected" in out(), "an unanswered read ends the link", out())
    # From the board's own stamps: the last request sent and the link's end.
    sent = [ns for kind, dev, ns, body in peer.frames if kind == 9 and dev == 0 and body[4:5] == b"\x0a"]
    ended = [ns for kind, dev, ns, body in peer.frames if kind == 7 and dev == 0]
    # The time-out runs from the request's queueing, which is at most one
    # connection interval (30 ms) before it reaches the peer.
    check(ended and 29970 * MS <= ended[0] - sent[-1] <= 30000 * MS, "ATT's time-out is 30 s",
          repr((sent[-1:], ended)))
    check(peer.terminated.get(0) == 0x13, "the board drops the link", repr(peer.terminated))
    peer.run_until(whole(b"nobody"), limit_ns=5000 * MS)
    check(b"after False" in out(), "the connection reads as ended", out())
    check(b"nobody BluetoothError Failed to connect: timeout" in out(), "no peer: the initiation time-out", out())
    check(b"Traceback" not in out(), "no unexpected exception", out())
    peer.close()


PAIRING = """import _bleio, time
ad = _bleio.adapter
for attempt in range(3):
""" + "".join("    " + line + "\n" for line in FIND.splitlines()) + """    print("found", target)
    c = ad.connect(target, timeout=3)
    try:
        c.pair()
        print("pair returned", c.paired)
    except Exception as e:
        print("pair raised", type(e).__name__, e)
    c.disconnect()
    while c.connected:
        time.sleep(0.01)
    print("gone")
"""


def central_pairs_and_encrypts_with_the_bond(env):
    """The board pairs as central, then finds the peer again and encrypts
    the next link with the bond, no new pairing: the peer advertising from
    its static address both times, then from a fresh resolvable private
    address each time, which the board resolves with the identity key the
    peer gave."""
    for private in (False, True):
        if os.path.exists(env.flash):
            os.remove(env.flash)  # no bond from the round before
        board, peer = start_board(env, PAIRING)
        peer.serve(0, GattServer([]))  # answers the board's MTU exchange
        addrs = [rpa(IRK) for _ in range(3)] if private else [None] * 3
        peer.advertise(0, b"\x02\x01\x06", interval=160, addr=addrs[0])
        peer.run_until(lambda: 0 in peer.links, limit_ns=5000 * MS)
        keys = peer.respond_pairing(0)
        check(keys["pres"] == bytes([2, 3, 0, 1, 16, 3, 3]), "the board asked for a bond and both keys each way",
              keys["pres"].hex())
        check(set(keys["board"]) == {6, 7, 8, 9}, "the board distributed its LTK and identity", repr(keys["board"]))
        peer.run_until(lambda: b"gone" in bytes(board.out), limit_ns=5000 * MS)
        check(b"pair returned True" in bytes(board.out), "pair() as central", bytes(board.out))
        peer.links.pop(0)
        peer.advertise(0, b"\x02\x01\x06", interval=160, addr=addrs[1])
        peer.run_until(lambda: 0 in peer.links, limit_ns=5000 * MS)
        check(peer.accept_encryption(0, keys["ltk"], keys["ediv"], keys["rand"]) == 0,
              "the second link encrypted with the stored key, no new pairing (private %s)" % private)
        peer.run_until(lambda: bytes(board.out).count(b"gone") == 2, limit_ns=5000 * MS)
        check(bytes(board.out).count(b"pair returned True") == 2 and not peer.smp.get(0), "paired again by the bond",
              bytes(board.out))
        # A third link whose encryption the peer leaves unanswered: the link
        # layer's response time-out ends it after 40 s and pair() raises.
        peer.links.pop(0)
        peer.advertise(0, b"\x02\x01\x06", interval=160, addr=addrs[2])
        peer.run_until(lambda: 0 in peer.links, limit_ns=5000 * MS)
        peer.enc_next(0)
        asked = [ns for kind, dev, ns, body in peer.frames if kind == 8][-1]
        peer.run_until(lambda: 0 in peer.terminated, limit_ns=45000 * MS, step_ns=100 * MS)
        ended = [ns for kind, dev, ns, body in peer.frames if kind == 7][-1]
        # The time-out runs from the request's queueing, up to a connection
        # interval before it reaches the peer.
        check(peer.terminated[0] == 0x22 and 39900 * MS <= ended - asked <= 40000 * MS,
              "the link ends with LL Response Timeout 40 s after the request", repr((peer.terminated, ended - asked)))
        peer.run_until(lambda: bytes(board.out).count(b"gone") == 3, limit_ns=5000 * MS)
        check(b"pair raised SecurityError" in bytes(board.out), "pair() raises", bytes(board.out))
        if private:
            found = re.findall(r"found <Address ([0-9a-f:]+)>", bytes(board.out).decode())
            check(found == [":".join("%02x" % b for b in reversed(a)) for a in addrs],
                  "the program found the peer at each private address", repr(found))
        peer.close()
        board.kill()


if __name__ == "__main__":
    main([("central_scan_connect_and_client", central_scan_connect_and_client),
          ("central_pairs_and_encrypts_with_the_bond", central_pairs_and_encrypts_with_the_bond)])
