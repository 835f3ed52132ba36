"""A program's GATT service used by the test peer's own ATT client over the
--ble link: the board starts after the peer's HELLO and runs on its clock;
the advertising decodes as the program gave it; discovery finds the service
laid out as the program built it; reads, writes, permissions, the refused and
malformed requests, notifications, the end of the link, and no service of a
program left once it has ended."""
import os
import select
import struct
import threading
import time

from ble_peer import GRANT, MS, Peer, att_error, decode_ad, start_board
from board import Board, check, main, mput

PROGRAM = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, Attribute as A
s = Service(UUID(0x180F))
level = C.add_to_service(s, UUID(0x2A19), properties=C.READ | C.NOTIFY, max_length=4,
                         initial_value=b"\\x50", user_description="Level")
box = C.add_to_service(s, UUID("12345678-1234-5678-1234-56789abcdef0"),
                       properties=C.READ | C.WRITE | C.WRITE_NO_RESPONSE, max_length=8)
secret = C.add_to_service(s, UUID(0x2A00), properties=C.READ | C.WRITE, read_perm=A.ENCRYPT_NO_MITM,
                          write_perm=A.NO_ACCESS, max_length=4, initial_value=b"hide")
hidden = C.add_to_service(s, UUID(0x2A01), properties=C.WRITE, max_length=4)
ad = _bleio.adapter
ad.start_advertising(b"\\x02\\x01\\x06\\x05\\x09Test", scan_response=b"\\x03\\x03\\x0f\\x18", tx_power=-8)
print("advertising", ad.advertising)
while not ad.connected:
    time.sleep(0.01)
print("connected", len(ad.connections))
seen = b""
while ad.connected:
    if box.value != seen:
        seen = bytes(box.value)
        print("box", seen)
        level.value = bytes([len(seen)])
    time.sleep(0.01)
print("gone", ad.connected)
"""


def start(env, program=PROGRAM):
    return start_board(env, program)


def out_has(board, text):
    return lambda: text in bytes(board.out)


def peripheral_service(env):
    board, peer = start(env)
    peer.run_until(out_has(board, b"advertising True"))
    adv = peer.adv
    check(adv is not None and adv["pdu_type"] == 0, "connectable undirected advertising", repr(adv))
    check(decode_ad(adv["ad"]) == [(0x01, b"\x06"), (0x09, b"Test")], "AD structures as given", repr(adv))
    check(decode_ad(adv["sd"]) == [(0x03, b"\x0f\x18")], "scan response as given", repr(adv))
    check((adv["interval_min"], adv["interval_max"]) == (48, 96), "connectable intervals 30-60 ms", repr(adv))
    check(adv["tx_power"] == -8, "transmit power through the vendor command", repr(adv))

    dev = peer.connect(0)
    peer.run_until(out_has(board, b"connected 1"))
    check(peer.adv is None, "advertising stops when the link is taken")
    check(peer.exchange_mtu(dev, 247) == 247, "MTU exchange")
    services = peer.discover(dev)
    check([s["uuid"] for s in services] == [b"\x0f\x18"], "one primary service, 0x180F", repr(services))
    chars = services[0]["chars"]
    uuids = [c["uuid"] for c in chars]
    want = [b"\x19\x2a", bytes.fromhex("123456781234567812345678" + "9abcdef0")[::-1], b"\x00\x2a", b"\x01\x2a"]
    check(uuids == want, "characteristics in the order added, 16- and 128-bit UUIDs", repr(uuids))
    check([c["props"] for c in chars] == [0x12, 0x0E, 0x0A, 0x08], "declared properties", repr(chars))
    check([c["value"] == c["decl"] + 1 for c in chars] == [True] * 4, "values follow their declarations")
    level, box, secret, hidden = chars
    check([u for _, u in level["descs"]] == [b"\x02\x29", b"\x01\x29"], "CCC then user description", repr(level))
    ccc, cud = level["descs"][0][0], level["descs"][1][0]
    check(peer.read(dev, cud) == b"Level", "user description served")
    check(peer.read(dev, level["value"]) == b"\x50", "initial value read")
    check(box["descs"] == [] and secret["descs"] == [], "no descriptors on plain characteristics")

    check(att_error(peer.read, dev, secret["value"]) == 0x05, "encryption lacking, no key stored: 0x05")
    check(att_error(peer.write, dev, secret["value"], b"x") == 0x03, "no write access: 0x03")
    check(att_error(peer.read, dev, hidden["value"]) == 0x02, "no read property: 0x02")
    check(att_error(peer.write, dev, box["value"], bytes(9)) == 0x07, "past max_length: 0x07")
    check(att_error(peer.att, dev, struct.pack("<BHH", 0x16, box["value"], 0) + b"ab") == 0x06,
          "Prepare Write: request not supported")
    check(att_error(peer.att, dev, b"\x0a\x01") == 0x04, "a cut Read Request: invalid PDU")
    peer.att(dev, b"\x7e\x01\x00", expect_reply=False)
    check(not peer.pdus.get(dev), "an unknown command is ignored", repr(peer.pdus))
    check(att_error(peer.att, dev, b"\x3c\x01\x00") == 0x06, "an unknown request: not supported")
    check(att_error(peer.read, dev, 0x4000) == 0x01, "a free handle: invalid handle")
    check(att_error(peer.read_blob, dev, level["value"], 5) == 0x07, "blob offset past the value")

    check(peer.subscribe(dev, ccc) == b"\x13", "subscribed through the CCC")
    peer.write(dev, box["value"], b"hello")
    peer.run_until(out_has(board, b"box b'hello'"))
    peer.run_until(lambda: peer.notifications.get(dev))
    check(peer.notifications[dev] == [(level["value"], b"\x05")], "the new value notified",
          repr(peer.notifications))
    peer.write_cmd(dev, box["value"], b"abc")
    peer.run_until(out_has(board, b"box b'abclo'"))
    check(peer.read(dev, box["value"]) == b"abclo", "a shorter write keeps the rest of the value")

    peer.terminate(dev)
    peer.run_until(out_has(board, b"gone False"))
    peer.run_until(out_has(board, b"Code done running."))
    peer.close()
    board.close_input()
    check(board.wait(timeout=10) == 0, "the board ends at the end of its input", bytes(board.err))


ECHO = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, PacketBuffer
s = Service(UUID(0xFEED))
c = C.add_to_service(s, UUID(0xBEEF), properties=C.NOTIFY | C.WRITE_NO_RESPONSE, max_length=244)
pb = PacketBuffer(c, buffer_size=4)
_bleio.adapter.start_advertising(b"\\x02\\x01\\x06")
print("advertising")
while not _bleio.adapter.connected:
    time.sleep(0.01)
buf = bytearray(244)
while _bleio.adapter.connected:
    n = pb.readinto(buf)
    if n:
        print("got", bytes(buf[:n]), pb.outgoing_packet_length)
        print("sent", pb.write(bytes(buf[:n]) * 2, header=b"H"))
    time.sleep(0.01)
"""


def packet_buffer_echo(env):
    board, peer = start(env, ECHO)
    peer.run_until(out_has(board, b"advertising"))
    dev = peer.connect(0)
    peer.exchange_mtu(dev, 247)
    char = peer.discover(dev)[0]["chars"][0]
    check(char["props"] == 0x14, "notify and write without response declared", repr(char))
    peer.subscribe(dev, char["descs"][0][0])
    peer.write_cmd(dev, char["value"], b"ping")
    peer.run_until(out_has(board, b"sent 9"))
    check(b"got b'ping' 244" in bytes(board.out), "one packet in, the link's MTU less 3 out", bytes(board.out))
    peer.run_until(lambda: peer.notifications.get(dev))
    check(peer.notifications[dev] == [(char["value"], b"Hpingping")], "the header opens the notification",
          repr(peer.notifications))
    peer.close()


# (packet the peer writes, the board's buffer length, what readinto gives):
# read in order, so a too-short buffer's packet must be gone for the next row.
READINTO_ROWS = [
    (b"hello", 5, "got b'hello'"),  # exactly the packet's length
    (b"abcde", 4, "ValueError Buffer too short by 1 bytes"),  # one byte short: the packet is discarded
    (b"xyz", 3, "got b'xyz'"),  # the following packet
    (b"0123456789", 16, "got b'0123456789'"),
    (b"A" * 20, 4, "ValueError Buffer too short by 16 bytes"),
    (b"last", 4, "got b'last'"),
]

READINTO = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, PacketBuffer
s = Service(UUID(0xFEED))
c = C.add_to_service(s, UUID(0xBEEF), properties=C.WRITE_NO_RESPONSE, max_length=20)
pb = PacketBuffer(c, buffer_size=8)
_bleio.adapter.start_advertising(b"\\x02\\x01\\x06")
print("advertising")
for i, size in enumerate(%r):
    buf = bytearray(size)
    while True:
        try:
            n = pb.readinto(buf)
        except ValueError as e:
            print("row", i, "ValueError", e)
            break
        if n:
            print("row", i, "got", bytes(buf[:n]))
            break
        time.sleep(0.01)
print("done")
"""


def packet_buffer_readinto_lengths(env):
    board, peer = start(env, READINTO % [size for _, size, _ in READINTO_ROWS])
    peer.run_until(out_has(board, b"advertising"))
    dev = peer.connect(0)
    char = peer.discover(dev)[0]["chars"][0]
    for packet, _, _ in READINTO_ROWS:
        peer.write_cmd(dev, char["value"], packet)
    peer.run_until(out_has(board, b"done"))
    out = bytes(board.out).decode()
    for i, (packet, size, want) in enumerate(READINTO_ROWS):
        check("row %d %s\r\n" % (i, want) in out, "a %d-byte packet into %d bytes: %s" % (len(packet), size, want),
              out)
    peer.close()


def services_gone_after_the_run(env):
    board, peer = start(env)
    peer.run_until(out_has(board, b"advertising True"))
    dev = peer.connect(0)
    peer.run_until(out_has(board, b"connected 1"))
    check(len(peer.discover(dev)) == 1, "the program's service is there while it runs")
    peer.terminate(dev)
    peer.run_until(out_has(board, b"Press any key to enter the REPL"))
    board.send(b"\r")
    peer.run_until(out_has(board, b">>> "))
    board.send(b"import _bleio; _bleio.adapter.start_advertising(b'\\x02\\x01\\x06'); print('adv', len(_bleio.adapter.connections))\r")
    peer.run_until(out_has(board, b"adv 0"))
    dev = peer.connect(1)
    check(peer.discover(dev) == [], "no service of the ended program is left", repr(peer.frames[-3:]))
    peer.close()


def peer_leaving_drops_its_link(env):
    board, peer = start(env)
    peer.run_until(out_has(board, b"advertising True"))
    peer.connect(0)
    peer.run_until(out_has(board, b"connected 1"))
    peer.close()
    # With no peer the board runs freely and sees its link gone.
    board.expect(b"gone False", timeout=10)


def malformed_frame_drops_the_peer(env):
    board, peer = start(env)
    peer.run_until(out_has(board, b"advertising True"))
    peer.connect(0)
    peer.run_until(out_has(board, b"connected 1"))
    peer.send(0x77, 0, b"\x00")
    board.expect(b"gone False", timeout=10)
    # Standard error has its own pipe and reader: its line may come later.
    end = time.monotonic() + 10
    while b"malformed frame" not in bytes(board.err) and time.monotonic() < end:
        time.sleep(0.01)
    check(b"malformed frame" in bytes(board.err), "the board says why", bytes(board.err))


MANY = """import _bleio, time
ad = _bleio.adapter
seen = 0
while True:
    if not ad.advertising:
        ad.start_advertising(b"\\x02\\x01\\x06")
    if len(ad.connections) != seen:
        seen = len(ad.connections)
        print("links", seen)
    time.sleep(0.01)
"""


def sixth_link_refused(env):
    board, peer = start(env, MANY)
    for dev in range(6):
        peer.run_until(lambda: peer.adv is not None)
        peer.connect(dev)
        if dev < 5:
            peer.run_until(out_has(board, b"links %d" % (dev + 1)))
    peer.run_until(lambda: 5 in peer.terminated)
    check(peer.terminated[5] == 0x09, "the sixth link ends with Connection Limit Exceeded", repr(peer.terminated))
    check(sorted(peer.terminated) == [5], "the five others stay up", repr(peer.terminated))
    check(b"links 6" not in bytes(board.out), "the program never sees a sixth link", bytes(board.out))
    peer.close()


def control_and_link_start_in_either_order(env):
    """With --control too the board boots once it has both the peer's HELLO
    and the control client's start, whichever comes first. The client holds
    the clock as well: the board runs to the earlier of the two grants, so a
    wait of the client ends at its simulated time whenever its request
    reaches the board and whatever the peer grants."""
    env.fresh_drive()
    mput(env.flash, "code.py", "import time\nt = time.monotonic_ns()\ntime.sleep(0.05)\n"
                               "print('slept', (time.monotonic_ns() - t) // 1000000)\n")
    for order in ("control first", "peer first"):
        sock = os.path.join(env.tmp, "ble.sock")
        board = env.board(extra=["--ble=" + sock], control=True, start=False)
        start = b'{"id": 1, "op": "start", "hold": true}\n'
        if order == "control first":
            board.control.send_raw(start)
            peer = Peer(sock)
        else:
            peer = Peer(sock)
            board.control.send_raw(start)
        reply = board.control.read_reply()
        check(reply.get("started") is True and reply.get("hold") is True, order + ": started", repr(reply))
        # The client grants 10 s; the peer's grants run the program.
        replies = []
        board.control.send_raw(b'{"id": 2, "op": "wait", "until_ns": 10000000000}\n')
        waiter = threading.Thread(target=lambda: replies.append(board.control.read_reply()))
        waiter.start()
        peer.run_until(out_has(board, b"slept"), limit_ns=5000 * MS)
        check(b"slept 50" in bytes(board.out), order + ": the program runs on the peer's clock", bytes(board.out))
        check(not replies, order + ": the client's wait waits for the peer's grants", repr(replies))
        # The peer grants past 10 s (again at each frame the board sends):
        # the board stops there, at the client's time, and the peer hears
        # from it no more.
        while not replies:
            peer.send(GRANT, 0, b"", ns=20000 * MS)
            while not replies:
                if select.select([peer.sock], [], [], 0.05)[0]:
                    kind, ns = peer._read_frame()
                    if kind == GRANT:
                        peer.now = ns
                        break
        waiter.join(30)
        check(replies and replies[0]["t_ns"] == 10000 * MS, order + ": the wait ends at its simulated time",
              repr(replies))
        peer.close()
        board.kill()


if __name__ == "__main__":
    main([("peripheral_service", peripheral_service),
          ("packet_buffer_echo", packet_buffer_echo),
          ("packet_buffer_readinto_lengths", packet_buffer_readinto_lengths),
          ("services_gone_after_the_run", services_gone_after_the_run),
          ("peer_leaving_drops_its_link", peer_leaving_drops_its_link),
          ("malformed_frame_drops_the_peer", malformed_frame_drops_the_peer),
          ("sixth_link_refused", sixth_link_refused),
          ("control_and_link_start_in_either_order", control_and_link_start_in_either_order)])
