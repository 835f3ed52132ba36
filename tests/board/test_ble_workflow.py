"""The Bluetooth LE workflow with the test peer as a phone or computer
would use it: found by its advertising, paired, files listed, read, written,
moved and deleted through the file-transfer service and compared with the
drive as mtools and a FAT reader of our own see it, a saved code.py
restarting the program, and the console over the serial service."""
import hashlib
import os
import struct
import sys
import time

try:
    import cryptography  # noqa: F401  (Debian's, through /usr/bin/python3)
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from ble_peer import MS, Peer, att_error
from ble_workflow import (FILE_TRANSFER_SERVICE, GUARD_CHAR, GUARD_SERVICE, OK, SERIAL_SERVICE, Console, Fat,
                          FileTransfer, decode_adv, exchange_mtu, find_char, truncate_time)
from board import check, fsck_remarks, main, mput, mtype, plain


def start(env, settings=None, fresh=True, retained=None):
    if fresh:
        env.fresh_drive()
    if settings is not None:
        mput(env.flash, "settings.toml", settings)
    sock = os.path.join(env.tmp, "ble.sock")
    board = env.board(extra=["--ble=" + sock], retained=retained)
    return board, Peer(sock)


def link(board, peer, dev=0, mtu=None, pair=True):
    """Connects [dev] to the workflow's advertising, discovers, pairs and
    subscribes; returns (services, FileTransfer, Console)."""
    peer.run_until(lambda: peer.adv is not None)
    peer.connect(dev)
    if mtu:
        exchange_mtu(peer, dev, mtu)
    services = peer.discover(dev)
    ft, console = FileTransfer(peer, dev, services), Console(peer, dev, services)
    if pair:
        peer.pair(dev)
        ft.subscribe()
        console.subscribe()
    return services, ft, console


def check_drive(flash):
    """fsck.fat -n finds nothing wrong (it would copy the volume label only)."""
    status, remarks = fsck_remarks(flash)
    check(status in (0, 1) and not remarks, "fsck.fat finds the drive clean", "\n".join(remarks))


def fat_time(ns):
    t = time.gmtime(ns // 1000000000)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def end_to_end_from_a_fresh_drive(env):
    board, peer = start(env)
    peer.run_until(lambda: peer.adv is not None)
    ad, sd = decode_adv(peer.adv)
    check(len(peer.adv["ad"]) == 31 and peer.adv["tx_power"] == -20, "31-byte public payload at -20 dBm",
          repr(peer.adv))
    check(ad[0x01] == b"\x06" and ad[0x0A] == b"\xec" and ad[0x02] == FILE_TRANSFER_SERVICE,
          "flags, TX power -20 as 0xEC, the file-transfer service's UUID", repr(ad))
    check(ad[0xFF] == struct.pack("<HBHII", 0xFFFF, 10, 4, 0x1209, 0x0C) and ad[0x08] == b"FERR",
          "manufacturer data and the short name", repr(ad))
    name = sd[0x09]
    check(peer.adv["sd"][0] == len(name) + 1 and name.startswith(b"FERROLODE") and len(name) == 13,
          "the complete name in the scan response", repr(peer.adv["sd"]))
    peer.run_until(lambda: b"BLE:" + name + b" " in bytes(board.out))

    peer.connect(0)
    services = peer.discover(0)
    order = [s["uuid"] for s in services[:3]]
    check(order == [FILE_TRANSFER_SERVICE, SERIAL_SERVICE, GUARD_SERVICE],
          "file transfer, serial and guard services in that order", repr(order))
    ft = FileTransfer(peer, 0, services)
    check(peer.read(0, ft.version["value"]) == b"\x04\x00\x00\x00", "protocol version 4, readable unencrypted")
    guard = find_char(services, GUARD_SERVICE, GUARD_CHAR)
    check(att_error(peer.read, 0, guard["value"]) == 0x05, "the guard asks for pairing")
    check(att_error(ft.subscribe) == 0x05, "the transfer characteristic needs an encrypted link")
    peer.run_until(lambda: b"BLE:Ok " in bytes(board.out))
    peer.pair(0)
    check(att_error(peer.read, 0, guard["value"]) is None, "paired: the guard reads")
    ft.subscribe()

    program = b"print('saved over the air', 6 * 7)\n"
    mtime = 1700000001500000000
    replies = ft.write("/code.py", program, mtime=mtime)
    check(replies == [(OK, 0, truncate_time(mtime), len(program)), (OK, len(program), truncate_time(mtime), 0)],
          "one grant, then the write is complete", repr(replies))
    peer.run_until(lambda: b"saved over the air 42" in plain(bytes(board.out)), limit_ns=5000 * MS)
    check(ft.read("/code.py") == program, "read back over the air")
    peer.close()
    board.kill()
    check(mtype(env.flash, "code.py") == program, "mtools reads the file byte for byte")
    check(Fat(env.flash).lookup("/code.py")[2] == fat_time(truncate_time(mtime)),
          "the directory entry holds the time as truncate_time gives it", repr(Fat(env.flash).lookup("/code.py")))
    check_drive(env.flash)


if __name__ == "__main__":
    main([
        ("end_to_end_from_a_fresh_drive", end_to_end_from_a_fresh_drive),
    ])
