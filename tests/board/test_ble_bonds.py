"""Bonds beyond one link, judged by the test peer: a bonded peer that comes
back from a fresh resolvable private address is recognised by the identity
key it gave (its bonded state, encryption with its stored key), one whose
address no stored key resolves is a stranger; subscriptions of a bonded peer
last from link to link (one made before pairing too), a protected one only
once the link is encrypted again, while a peer without a bond subscribes
afresh on every link; and the port heap gives back all a run took, over 100
runs each with a service, a packet buffer and a peer's link."""
import os
import struct
import sys

try:
    import cryptography  # noqa: F401  (Debian's, through /usr/bin/python3)
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from ble_peer import IRK, MS, att_error, rpa, start_board
from board import check, main

PROGRAM = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, Attribute as A
ad = _bleio.adapter
s = Service(UUID(0x180F))
plain = C.add_to_service(s, UUID(0x2A19), properties=C.READ | C.NOTIFY, read_perm=A.OPEN,
                         write_perm=A.NO_ACCESS, max_length=4)
secret = C.add_to_service(s, UUID(0x2A1A), properties=C.READ | C.NOTIFY, read_perm=A.ENCRYPT_NO_MITM,
                          write_perm=A.NO_ACCESS, max_length=4)
n = 0
while True:
    ad.start_advertising(b"\\x02\\x01\\x06")
    while not ad.connected:
        time.sleep(0.01)
    c = ad.connections[0]
    print("connected")
    while c.connected:
        n += 1
        plain.value = n.to_bytes(4, "little")
        secret.value = n.to_bytes(4, "little")
        time.sleep(0.05)
    print("gone")
"""


def count(board, text):
    return bytes(board.out).count(text)


def connect(board, peer, dev, addr=None):
    n = count(board, b"connected")
    peer.run_until(lambda: peer.adv is not None)
    peer.terminated.pop(dev, None)
    peer.notifications.pop(dev, None)
    peer.connect(dev, addr=addr)
    peer.run_until(lambda: count(board, b"connected") > n)


def leave(board, peer, dev):
    n = count(board, b"gone")
    peer.terminate(dev)
    peer.run_until(lambda: count(board, b"gone") > n)


def notified(peer, dev, handle):
    return [v for h, v in peer.notifications.get(dev, []) if h == handle]


def addresses_and_subscriptions_across_links(env):
    board, peer = start_board(env, PROGRAM)

    connect(board, peer, 0)
    chars = peer.discover(0)[0]["chars"]
    (plain, plain_descs), (secret, secret_descs) = [(c["value"], c["descs"]) for c in chars]
    plain_ccc = [h for h, u in plain_descs if u == b"\x02\x29"][0]
    secret_ccc = [h for h, u in secret_descs if u == b"\x02\x29"][0]

    # A peer without a bond: its subscription ends with its link.
    peer.subscribe(0, plain_ccc)
    peer.run_until(lambda: len(notified(peer, 0, plain)) >= 2)
    leave(board, peer, 0)
    connect(board, peer, 0)
    peer.grant(peer.now + 300 * MS)
    check(not peer.notifications.get(0), "no notifications for a peer without a bond on its next link",
          repr(peer.notifications.get(0)))
    check(peer.read(0, plain_ccc) == b"\x00\x00", "its configuration reads cleared")
    leave(board, peer, 0)

    # A peer bonding from a resolvable private address; one subscription made
    # before pairing, the protected one after.
    connect(board, peer, 1, addr=rpa(IRK))
    peer.subscribe(1, plain_ccc)
    check(att_error(peer.subscribe, 1, secret_ccc) == 0x05, "the protected subscription needs encryption")
    keys = peer.pair(1)
    peer.subscribe(1, secret_ccc)
    peer.run_until(lambda: notified(peer, 1, secret))
    leave(board, peer, 1)

    # Back from a fresh private address: the same peer, subscribed as it was.
    connect(board, peer, 1, addr=rpa(IRK))
    peer.run_until(lambda: len(notified(peer, 1, plain)) >= 2)
    check(not notified(peer, 1, secret), "the protected subscription waits for encryption",
          repr(peer.notifications[1]))
    check(peer.read(1, plain_ccc) == b"\x01\x00", "the configuration reads as subscribed")
    check(att_error(peer.read, 1, secret) == 0x0F, "bonded but not yet encrypted: insufficient encryption")
    check(peer.encrypt(1, keys["ltk"], keys["ediv"], keys["rand"]) == 0, "its stored key encrypts the new link")
    peer.notifications.pop(1, None)
    peer.run_until(lambda: len(notified(peer, 1, secret)) >= 2)
    values = [struct.unpack("<I", v)[0] for v in notified(peer, 1, secret)]
    check(values == sorted(values) and len(set(values)) == len(values), "the values go on counting", repr(values))
    leave(board, peer, 1)

    # A private address that no stored key resolves: a stranger.
    connect(board, peer, 2, addr=rpa(os.urandom(16)))
    check(att_error(peer.read, 2, secret) == 0x05, "unresolved: no key stored for it")
    check(peer.encrypt(2, keys["ltk"], keys["ediv"], keys["rand"]) == 0x06, "nor does the bond's key serve it")
    peer.grant(peer.now + 300 * MS)
    check(not peer.notifications.get(2), "no subscriptions of the bonded peer reach it",
          repr(peer.notifications.get(2)))
    check(b"Traceback" not in bytes(board.out), "no exception on the board", bytes(board.out))
    peer.close()


RUNS = """import _bleio, supervisor, time
from _bleio import UUID, Service, Characteristic as C, PacketBuffer
s = Service(UUID(0x180D))
ch = C.add_to_service(s, UUID(0x2A37), properties=C.READ | C.NOTIFY | C.WRITE_NO_RESPONSE, max_length=64,
                      initial_value=b"run")
pb = PacketBuffer(ch, buffer_size=4)
_bleio.adapter.start_advertising(b"\\x02\\x01\\x06")
while not _bleio.adapter.connected:
    time.sleep(0.01)
buf = bytearray(64)
n = 0
while not n:
    time.sleep(0.01)
    n = pb.readinto(buf)
print("run", bytes(buf[:n]).decode())
supervisor.reload()
"""


def hundred_runs_give_the_port_heap_back(env):
    """Each run adds a service with a packet buffer, advertises, takes the
    peer's link and a write; the run ends in a reload. The port heap is read
    through the control socket each time the board starts advertising."""
    board, peer = start_board(env, RUNS, control=True, start=False)
    board.control.call("start")
    figures = []
    for run in range(101):
        peer.run_until(lambda: peer.adv is not None and 0 not in peer.links, limit_ns=5000 * MS)
        figures.append(board.control.call("port_heap"))
        peer.connect(0)
        services = peer.discover(0)
        check(len(services) == 1, "run %d: only this run's service is there" % run, repr(services))
        value = services[0]["chars"][0]["value"]
        check(peer.read(0, value) == b"run", "run %d: the program's service is served" % run)
        peer.write_cmd(0, value, b"%d" % run)
        peer.run_until(lambda: 0 in peer.terminated)
        # Printed before the run ended; the console's reader may lag the link.
        board.expect(b"run %d\r\n" % run)
        # The run's link ended with it; its service is gone with the next run's start.
        peer.links.pop(0, None)
    check(b"Traceback" not in bytes(board.out), "no exception on the board", bytes(board.out)[-2000:])
    # Measured at the same point of every run: 100 runs after the first leave it as the first saw it.
    first = figures[0]
    changed = [(i, f) for i, f in enumerate(figures) if (f["free"], f["blocks"]) != (first["free"], first["blocks"])]
    check(not changed, "every run sees the port heap as the first did (%r)" % first, repr(changed[:5]))
    peer.close()


if __name__ == "__main__":
    main([("addresses_and_subscriptions_across_links", addresses_and_subscriptions_across_links),
          ("hundred_runs_give_the_port_heap_back", hundred_runs_give_the_port_heap_back)])
