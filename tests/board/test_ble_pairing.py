"""Pairing with the board as peripheral, judged by the test peer's own
security manager (python3-cryptography's AES): LE legacy Just Works with key
distribution, encryption opening a characteristic that needs it, a bond that
survives a restart and is used to encrypt again, a wrong or erased key, the
fourth peer paired without a bond, pairing asked by the program (accepted,
refused, unanswered until the 30 s time-out), and malformed or out-of-turn
SMP commands answered with Pairing Failed."""
import os
import sys

try:
    import cryptography  # noqa: F401  (Debian's, through /usr/bin/python3)
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import struct

from ble_peer import CID_ATT, ENC, L2CAP, MS, PairingFailed, aes_e, att_error, start_board
from board import check, main

PROGRAM = """import _bleio, time
from _bleio import UUID, Service, Characteristic as C, Attribute as A
MODE = %r
ad = _bleio.adapter
if MODE == "erase":
    ad.erase_bonding()
    print("erased")
s = Service(UUID(0x180F))
secret = C.add_to_service(s, UUID(0x2A00), properties=C.READ, read_perm=A.ENCRYPT_NO_MITM,
                          write_perm=A.NO_ACCESS, max_length=4, initial_value=b"hide")
while True:
    ad.start_advertising(b"\\x02\\x01\\x06")
    print("advertising")
    while not ad.connected:
        time.sleep(0.01)
    c = ad.connections[0]
    print("connected")
    if MODE == "pair":
        t0 = time.monotonic_ns()
        try:
            c.pair()
            print("pair returned", c.paired)
        except Exception as e:
            print("pair raised", type(e).__name__, e)
        print("after", (time.monotonic_ns() - t0) // 1000000, "ms")
    was = False
    while c.connected:
        if c.paired != was:
            was = c.paired
            print("paired", was)
        time.sleep(0.01)
    print("gone")
"""


def start(env, mode, fresh=True):
    return start_board(env, PROGRAM % mode, fresh)


def count(board, text):
    return bytes(board.out).count(text)


def connect(board, peer, dev):
    """Connects [dev] once the board advertises again; returns the handle of
    the secret characteristic's value."""
    n = count(board, b"connected")
    peer.run_until(lambda: peer.adv is not None)
    peer.terminated.pop(dev, None)
    peer.connect(dev)
    peer.run_until(lambda: count(board, b"connected") > n)
    return peer.discover(dev)[0]["chars"][0]["value"]


def leave(board, peer, dev):
    n = count(board, b"gone")
    peer.terminate(dev)
    peer.run_until(lambda: count(board, b"gone") > n)


def pairing_and_a_bond_across_a_restart(env):
    board, peer = start(env, "wait")
    value = connect(board, peer, 0)
    check(att_error(peer.read, 0, value) == 0x05, "unencrypted and no key stored: 0x05")
    keys = peer.pair(0)
    check(keys["pres"] == bytes([2, 3, 0, 1, 16, 3, 3]),
          "Pairing Response: no input or output, bonding, 16-octet keys, both keys each way", keys["pres"].hex())
    check(keys["addr"] == peer.links[0], "the identity address is the board's own", repr(keys))
    check(len(keys["ltk"]) == 16 and len(keys["irk"]) == 16, "LTK and IRK distributed", repr(keys))
    peer.run_until(lambda: b"paired True" in bytes(board.out))
    check(peer.read(0, value) == b"hide", "encrypted: the characteristic reads")
    leave(board, peer, 0)
    peer.close()
    board.kill()

    board, peer = start(env, "wait", fresh=False)
    value = connect(board, peer, 0)
    check(att_error(peer.read, 0, value) == 0x0F, "bonded but unencrypted: insufficient encryption")
    check(peer.encrypt(0, keys["ltk"], keys["ediv"], keys["rand"]) == 0, "the stored key encrypts after a restart")
    peer.run_until(lambda: b"paired True" in bytes(board.out))
    check(peer.read(0, value) == b"hide", "encrypted with the stored key: the characteristic reads")
    leave(board, peer, 0)

    connect(board, peer, 0)
    wrong = bytes([keys["ltk"][0] ^ 0x80]) + keys["ltk"][1:]
    check(peer.encrypt(0, wrong, keys["ediv"], keys["rand"]) == 0x3D, "a different key: MIC failure")
    peer.run_until(lambda: 0 in peer.terminated)
    check(peer.terminated[0] == 0x3D, "the link ends with MIC Failure", repr(peer.terminated))
    peer.run_until(lambda: count(board, b"gone") == 2)

    connect(board, peer, 1)
    check(peer.encrypt(1, bytes(16), 0x4321, 99) == 0x06, "a peer without a bond: key missing")
    check(att_error(peer.read, 1, value) == 0x05, "the link stays up, unencrypted")
    peer.close()


def three_bonds_then_none_and_erasing(env):
    board, peer = start(env, "wait")
    keys = {}
    for dev in range(3):
        connect(board, peer, dev)
        keys[dev] = peer.pair(dev)
        check(keys[dev]["pres"][3] & 1, "peer %d bonded" % dev, keys[dev]["pres"].hex())
        peer.run_until(lambda: count(board, b"paired True") == dev + 1)
        leave(board, peer, dev)
    connect(board, peer, 3)
    fourth = peer.pair(3)
    check(fourth["pres"] == bytes([2, 3, 0, 0, 16, 0, 0]), "with three bonds stored the fourth pairs without one",
          fourth["pres"].hex())
    peer.run_until(lambda: count(board, b"paired True") == 4)
    leave(board, peer, 3)
    connect(board, peer, 0)
    check(peer.encrypt(0, keys[0]["ltk"], keys[0]["ediv"], keys[0]["rand"]) == 0, "the first bond still works")
    leave(board, peer, 0)
    peer.close()
    board.kill()

    board, peer = start(env, "erase", fresh=False)
    peer.run_until(lambda: b"erased" in bytes(board.out))
    connect(board, peer, 0)
    check(peer.encrypt(0, keys[0]["ltk"], keys[0]["ediv"], keys[0]["rand"]) == 0x06, "erase_bonding forgets the keys")
    again = peer.pair(0)
    check(again["pres"][3] & 1, "there is room to bond again", again["pres"].hex())
    peer.close()


def pairing_asked_by_the_program(env):
    board, peer = start(env, "pair")
    answers = [
        (0, None, b"pair returned True"),
        (1, 0x05, b"pair raised SecurityError Unknown security error: 0x0005"),
        (2, 0x08, b"pair raised SecurityError Unspecified issue. The pairing request on the other device may have"
                  b" been declined or ignored."),
    ]
    for dev, reason, said in answers:
        connect(board, peer, dev)
        check(peer.smp_next(dev) == b"\x0b\x01", "a Security Request asking for a bond")
        if reason is None:
            peer.pair(dev)
        else:
            peer.smp_send(dev, bytes([0x05, reason]))
        peer.run_until(lambda: said in bytes(board.out))
        leave(board, peer, dev)
    # A peer that never answers: the pairing fails at the 30 s time-out.
    said = b"pair raised SecurityError Unspecified issue."
    before = count(board, said)
    connect(board, peer, 3)
    check(peer.smp_next(3) == b"\x0b\x01", "a Security Request")
    peer.run_until(lambda: count(board, said) > before and bytes(board.out).endswith(b"ms\r\n"),
                   limit_ns=40000 * MS, step_ns=100 * MS)
    waited = bytes(board.out).rsplit(b"after ", 1)[1]
    check(waited.startswith(b"30000 ms") or waited.startswith(b"30001 ms"), "the SMP time-out is 30 s", waited)
    try:
        peer.pair(3)
        check(False, "no more SMP on a link whose procedure timed out")
    except (TimeoutError, EOFError, PairingFailed):
        pass
    peer.close()


def malformed_and_out_of_turn_commands(env):
    board, peer = start(env, "wait")
    connect(board, peer, 0)
    cases = [
        (b"\x01\x03\x00\x01\x10", 0x0A, "a cut Pairing Request: invalid parameters"),
        (b"\x04" + bytes(16), 0x08, "a random value out of turn: unspecified reason"),
        (b"\x20\x00", 0x07, "an unknown command: command not supported"),
        (bytes([1, 3, 0, 1, 6, 3, 3]), 0x06, "a key size below 7: encryption key size"),
    ]
    for pdu, reason, what in cases:
        peer.smp_send(0, pdu)
        check(peer.smp_next(0) == bytes([0x05, reason]), what)
    try:
        peer.pair(0, tamper_confirm=True)
        check(False, "a confirm value that does not match is refused")
    except PairingFailed as e:
        check(e.reason == 0x04, "confirm value failed", str(e.reason))
    check(count(board, b"paired True") == 0, "none of them paired the link", bytes(board.out))
    keys = peer.pair(0)
    check("ltk" in keys, "a proper pairing still works on the same link")
    peer.run_until(lambda: b"paired True" in bytes(board.out))
    check(b"Traceback" not in bytes(board.out), "no exception on the board", bytes(board.out))
    peer.close()


def encryption_waits_behind_queued_requests(env):
    """The peer's encryption request, sent in the same instant as three
    reads before it, is taken after them at the link's connection events:
    the reads are answered as unencrypted, before the encryption's answer.
    An encryption the peer leaves half done ends the link."""
    board, peer = start(env, "wait")
    value = connect(board, peer, 0)
    keys = peer.pair(0)
    peer.run_until(lambda: b"paired True" in bytes(board.out))
    leave(board, peer, 0)
    connect(board, peer, 0)
    mark = len(peer.frames)
    for _ in range(3):
        peer.l2cap(0, CID_ATT, struct.pack("<BH", 0x0A, value))
    skdm = bytes(range(8))
    peer.send(ENC, 0, struct.pack("<HQ", keys["ediv"], keys["rand"]) + skdm)
    answer = peer.enc_next(0)
    seen = [(kind, body[4:]) for kind, dev, ns, body in peer.frames[mark:] if kind in (L2CAP, ENC)]
    reads = [pdu for kind, pdu in seen if kind == L2CAP]
    check(len(reads) == 3 and seen[-1][0] == ENC, "the three answers go out before the encryption's", repr(seen))
    check(all(pdu[:1] == b"\x01" and pdu[4] == 0x0F for pdu in reads), "each read answered as unencrypted",
          repr(reads))
    times = [ns for kind, dev, ns, body in peer.frames[mark:] if kind in (L2CAP, ENC)]
    check(times == sorted(times) and times[-1] > times[0], "in time order", repr(times))
    peer.pdus.pop(0, None)  # the three answers, looked at above
    check(answer[0] == 0, "the stored key is found", answer.hex())
    sk = aes_e(keys["ltk"], skdm + answer[1:9])
    peer.send(ENC, 0, aes_e(sk, bytes(16)))
    result = peer.enc_next(0)
    check(result == b"\x00" + aes_e(sk, b"\xff" * 16), "the encryption completes", result.hex())
    check(peer.read(0, value) == b"hide", "and the characteristic reads")
    leave(board, peer, 0)

    # A central that never sends its proof: the board's link layer gives up
    # after its response time-out and ends the link.
    connect(board, peer, 0)
    peer.send(ENC, 0, struct.pack("<HQ", keys["ediv"], keys["rand"]) + skdm)
    check(peer.enc_next(0)[0] == 0, "the request is answered")
    answered = [ns for kind, dev, ns, body in peer.frames if kind == ENC][-1]
    peer.run_until(lambda: 0 in peer.terminated, limit_ns=45000 * MS, step_ns=100 * MS)
    ended = [ns for kind, dev, ns, body in peer.frames if kind == 7][-1]
    check(peer.terminated[0] == 0x22 and 39900 * MS <= ended - answered <= 40000 * MS,
          "LL Response Timeout 40 s after the answer", repr((peer.terminated, ended - answered)))
    peer.close()


if __name__ == "__main__":
    main([("pairing_and_a_bond_across_a_restart", pairing_and_a_bond_across_a_restart),
          ("three_bonds_then_none_and_erasing", three_bonds_then_none_and_erasing),
          ("pairing_asked_by_the_program", pairing_asked_by_the_program),
          ("malformed_and_out_of_turn_commands", malformed_and_out_of_turn_commands),
          ("encryption_waits_behind_queued_requests", encryption_waits_behind_queued_requests)])
