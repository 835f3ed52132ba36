"""The Bluetooth LE workflow with the test peer as a phone or computer
would use it: found by its advertising, paired, files listed, read, written,
moved and deleted through the file-transfer service and compared with the
drive as mtools and a FAT reader of our own see it, a saved code.py
restarting the program, auto-reload from the wait after a program and while
a reload is pending, and the console over the serial service."""
import hashlib
import os
import struct
import subprocess
import sys
import time

try:
    import cryptography  # noqa: F401  (Debian's, through /usr/bin/python3)
except ImportError:
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from ble_peer import MS, PairingFailed, Peer, att_error
from ble_workflow import (DELETE, ERROR, FILE_TRANSFER_SERVICE, GUARD_CHAR, GUARD_SERVICE, LISTDIR, NO_FILE, OK,
                          SERIAL_SERVICE, WRITE_PACING, Console, Fat, FileTransfer, decode_adv, exchange_mtu, find_char,
                          mkdir_command, move_command, path_command, read_command, read_pacing, truncate_time,
                          write_command, write_data)
from board import MTOOLS_ENV, check, fsck_remarks, main, mput, mtype, plain, read_retained, write_retained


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
    until_out(peer, lambda: b"BLE:" + name + b" " in bytes(board.out))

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
    until_out(peer, lambda: b"BLE:Ok " in bytes(board.out))
    peer.pair(0)
    check(att_error(peer.read, 0, guard["value"]) is None, "paired: the guard reads")
    ft.subscribe()

    program = b"print('saved over the air', 6 * 7)\n"
    mtime = 1700000001500000000
    replies = ft.write("/code.py", program, mtime=mtime)
    check(replies == [(OK, 0, truncate_time(mtime), len(program)), (OK, len(program), truncate_time(mtime), 0)],
          "one grant, then the write is complete", repr(replies))
    until_out(peer, lambda: b"saved over the air 42" in plain(bytes(board.out)))
    check(ft.read("/code.py") == program, "read back over the air")
    peer.close()
    board.kill()
    check(mtype(env.flash, "code.py") == program, "mtools reads the file byte for byte")
    check(Fat(env.flash).lookup("/code.py")[2] == fat_time(truncate_time(mtime)),
          "the directory entry holds the time as truncate_time gives it", repr(Fat(env.flash).lookup("/code.py")))
    check_drive(env.flash)



def until_out(peer, cond, limit_ns=10000 * MS):
    """Grants the board time until [cond] holds for its output; the output's
    reader thread may lag behind the board on a busy machine, so after the
    simulated limit it gets some wall time of its own."""
    try:
        peer.run_until(cond, limit_ns=limit_ns)
    except TimeoutError:
        end = time.monotonic() + 10
        while not cond() and time.monotonic() < end:
            time.sleep(0.05)
        check(cond(), "the board's output did not come")


def reruns(board):
    return plain(bytes(board.out)).count(b"code.py output:")


def relink(board, peer, dev, keys):
    """Connects [dev] again and encrypts with the bond of its pairing."""
    peer.terminated.pop(dev, None)
    peer.run_until(lambda: peer.adv is not None)
    peer.connect(dev)
    check(peer.encrypt(dev, keys["ltk"], keys["ediv"], keys["rand"]) == 0, "the bond encrypts the link")


def transfer_files(env, mtu):
    """Files of many sizes written and read back over the air at [mtu],
    then read by mtools and hashed."""
    board, peer = start(env)
    services, ft, console = link(board, peer, mtu=mtu)
    files = {"/f%d.bin" % n: os.urandom(n) for n in (0, 1, 511, 512, 513, 100000)}
    for path, data in files.items():
        replies = ft.write(path, data)
        check(replies[-1][0] == OK and replies[-1][1] == len(data) and replies[-1][3] == 0,
              "write of %d bytes completes" % len(data), repr(replies[-3:]))
        grants = [r[3] for r in replies]
        want = [min(512, len(data) - 512 * i) for i in range((len(data) + 511) // 512)] + [0]
        check(grants == want, "grants of 512 up to the end", repr(grants))
        back = ft.read(path, chunk=4096 if len(data) > 4096 else None)
        check(back == data, "%d bytes read back over the air" % len(data))
    peer.close()
    board.kill()
    for path, data in files.items():
        got = mtype(env.flash, path[1:])
        check(got is not None and hashlib.sha256(got).digest() == hashlib.sha256(data).digest(),
              "mtools reads %s byte for byte" % path)
    check_drive(env.flash)


def transfer_at_mtu_23(env):
    transfer_files(env, None)


def transfer_at_mtu_247(env):
    transfer_files(env, 247)


def long_path_in_two_packets(env):
    """A write_command with a 600-byte path arrives as 512 + 108 bytes."""
    board, peer = start(env)
    services, ft, console = link(board, peer, mtu=517)
    parts = ["d" * 200, "e" * 200]
    for i in range(1, 3):
        check(ft.mkdir("/" + "/".join(parts[:i]))[0] == OK, "directories for the long path")
    path = "/" + "/".join(parts) + "/" + "f" * 197
    check(len(path) == 600, "600 bytes of path")
    data = b"far down\n"
    ft.send(write_command(path, len(data)), split=[512, 108])
    op, status, _, off, _, free = struct.unpack("<BBHIQI", ft.recv(20))
    check((op, status, off, free) == (WRITE_PACING, OK, 0, len(data)), "the write starts after the second packet")
    ft.send(write_data(0, data))
    check(struct.unpack("<BBHIQI", ft.recv(20))[5] == 0, "and completes")
    check(ft.read(path) == data, "read back")
    peer.close()
    board.kill()
    check(mtype(env.flash, path[1:]) == data, "mtools finds it at the end of the long path")
    check_drive(env.flash)


def listing_and_the_namespace(env):
    board, peer = start(env)
    services, ft, console = link(board, peer)
    t1, t2 = 1700000003900000000, 1710000000000000000
    check(ft.mkdir("/d1", mtime=t1) == (OK, truncate_time(t1)), "mkdir with its time")
    check(ft.mkdir("/d2/", mtime=t2)[0] == OK, "mkdir with one trailing slash")
    ft.write("/d1/a.txt", b"alpha\n", mtime=t2)
    ft.write("/d1/b.txt", b"bravo!\n")
    status, entries = ft.listdir("/d1/")
    check(status == OK and [(e["name"], e["flags"], e["size"]) for e in entries] ==
          [("a.txt", 0, 6), ("b.txt", 0, 7)], "listing of /d1 (trailing slash)", repr(entries))
    check(entries[0]["time"] == truncate_time(t2), "entry time as the drive keeps it", repr(entries[0]))
    status, root = ft.listdir("/")
    names = {e["name"]: e for e in root}
    check(names["d1"]["flags"] == 1 and names["d1"]["size"] == 0 and names["d1"]["time"] == truncate_time(t1),
          "a directory: flag 1, size 0, its time", repr(names["d1"]))
    check(ft.move("/d1/a.txt", "/d2/c.txt") == OK and ft.move("/d2", "/d1/d2") == OK, "moves of a file and a dir")
    check(ft.move("/d1/b.txt", "/d1/d2/c.txt") == ERROR, "moving onto an existing name: 2")
    status, empty = ft.listdir("/lib")
    check(status == OK and empty == [], "an empty directory: the closing entry alone")
    status, root = ft.listdir("/")
    names = {e["name"]: e for e in root}
    peer.close()
    board.kill()
    fat = Fat(env.flash)
    root_fat = fat.entries()
    for e in root:
        is_dir, size, stamp, _ = root_fat[e["name"]]
        check((e["flags"] == 1) == is_dir and (is_dir or e["size"] == size) and fat_time(e["time"]) == stamp,
              "listing agrees with the directory entry of " + e["name"], repr((e, root_fat[e["name"]])))
    check(set(root_fat) == set(names), "the listing names every root entry", repr((root_fat.keys(), names.keys())))
    listed = subprocess.run(["mdir", "-b", "-i", env.flash, "::/"], stdout=subprocess.PIPE, env=MTOOLS_ENV,
                            check=True).stdout.decode().split()
    check([(n[3:].rstrip("/"), n.endswith("/")) for n in listed] == [(e["name"], e["flags"] == 1) for e in root],
          "the same entries in the same order as mtools lists them, directories as directories",
          repr((listed, root)))
    check(mtype(env.flash, "d1/d2/c.txt") == b"alpha\n", "mtools finds the moved file")
    board, peer = start(env, fresh=False)
    services, ft, console = link(board, peer, pair=False)
    peer.pair(0)
    ft.subscribe()
    check(ft.delete("/d1") == OK, "a whole tree deleted")
    status, root2 = ft.listdir("/")
    check("d1" not in [e["name"] for e in root2] and "d2" not in [e["name"] for e in root2], "gone", repr(root2))
    peer.close()
    board.kill()
    check(mtype(env.flash, "d1/b.txt") is None, "mtools no longer finds it")
    check_drive(env.flash)


def padded(n, tail):
    """An absolute path of exactly [n] bytes naming /[tail] (repeated
    separators count as one)."""
    return "/" * (n - len(tail)) + tail


def read_reply(status, offset=0, total=0, size=0):
    return struct.pack("<BBHIII", 0x11, status, 0, offset, total, size)


def pacing(status, offset=0, ttime=0, free=0):
    return struct.pack("<BBHIQI", 0x21, status, 0, offset, ttime, free)


def entry(status, number=0, count=0):
    return struct.pack("<BBHIIIQI", 0x51, status, 0, number, count, 0, 0, 0)


def protocol_table(env):
    """Every status of the protocol's table, the path limits, the grants,
    follow-ups out of turn and the records the board must not act on."""
    board, peer = start(env)
    services, ft, console = link(board, peer, mtu=247)
    content = os.urandom(5000)
    ft.write("/t.txt", content)
    check(ft.mkdir("/e")[0] == OK, "an empty directory")
    big = os.urandom(1500)
    # (what, packets, expected): packets are records each sent as one or more
    # packets (a list of parts gives the split); expected is the reply's
    # first bytes (read for its whole record size), or None for no reply.
    table = [
        ("read, 1007-byte path", [read_command(padded(1007, "t.txt"), 4990, 10)], read_reply(OK, 4990, 5000, 10)),
        ("read, 1008-byte path", [read_command(padded(1008, "t.txt"))], b"\x11\x02"),
        ("write, 1003-byte path", [write_command(padded(1003, "w.txt"), 3)], pacing(OK, 0, 0, 3)),
        ("its data", [write_data(0, b"abc")], pacing(OK, 3, 0, 0)),
        ("write, 1004-byte path", [write_command(padded(1004, "w.txt"), 3)], b"\x21\x02"),
        ("delete, 1019-byte path", [path_command(DELETE, padded(1019, "w.txt"))], b"\x31\x01"),
        ("delete, 1020-byte path", [path_command(DELETE, padded(1020, "t.txt"))], b"\x31\x02"),
        ("listdir, 1019-byte path", [path_command(LISTDIR, padded(1019, "e"))], entry(OK)),
        ("listdir, 1020-byte path", [path_command(LISTDIR, padded(1020, "e"))], entry(ERROR)),
        ("mkdir, 1007-byte path", [mkdir_command(padded(1007, "m"))], b"\x41\x01"),
        ("mkdir, 1008-byte path", [mkdir_command(padded(1008, "n"))], b"\x41\x02"),
        ("move, paths of 1016 bytes", [move_command(padded(508, "m"), padded(508, "m2"))], b"\x61\x01"),
        ("move, paths of 1017 bytes", [move_command(padded(508, "m2"), padded(509, "m3"))], b"\x61\x02"),
        ("read_pacing, nothing open", [read_pacing(0, 100)], read_reply(OK)),
        ("write_data, no write", [write_data(0, b"x")], b"\x21\x02"),
        ("read of a missing file", [read_command("/nothing")], b"\x11\x02"),
        ("read of a directory", [read_command("/e")], b"\x11\x02"),
        ("read, a path not from the root", [read_command("t.txt")], b"\x11\x02"),
        ("read, the root's parent is the root", [read_command("/../t.txt", 4990, 10)], read_reply(OK, 4990, 5000, 10)),
        ("read, a path through a parent", [read_command("/e/../t.txt", 4990, 10)], read_reply(OK, 4990, 5000, 10)),
        ("read past the end", [read_command("/t.txt", 6000, 10)], read_reply(OK, 6000, 5000, 0)),
        ("listdir of a file", [path_command(LISTDIR, "/t.txt")], entry(NO_FILE)),
        ("listdir of a missing directory", [path_command(LISTDIR, "/nothing")], entry(NO_FILE)),
        ("mkdir of the root", [mkdir_command("/")], b"\x41\x02"),
        ("mkdir of an existing directory", [mkdir_command("/e")], b"\x41\x02"),
        ("mkdir without its parent", [mkdir_command("/x/y")], b"\x41\x02"),
        ("mkdir, a path not from the root", [mkdir_command("rel")], b"\x41\x02"),
        ("move of a missing file", [move_command("/nothing", "/else")], b"\x61\x02"),
        ("delete, a path not from the root", [path_command(DELETE, "t.txt")], b"\x31\x02"),
        ("opcode 0x70: no reply", [b"\x70\x00\x00\x00"], None),
        ("a reply's opcode: no reply", [b"\x31\x01"], None),
        ("a zero-length packet, then a command", [b"", path_command(DELETE, "/nothing")], b"\x31\x02"),
        ("write past its end is refused", [write_command("/w2", 5, 10)], b"\x21\x02"),
        ("and left nothing locked", [write_command("/w2", 1)], pacing(OK, 0, 0, 1)),
        ("data beyond the length ends the write", [write_data(0, b"0123456789")], b"\x21\x02"),
        ("the write is over", [write_data(0, b"z")], b"\x21\x02"),
        ("a command longer than 1024 bytes", [[write_data(0, big, 1011)[:500], big[:500], big[500:1000]]], None),
        ("is dropped whole", [path_command(LISTDIR, "/e")], entry(OK)),
        ("a delete and the start of another", [path_command(DELETE, "/m2") + b"\x30\x00\x05"], b"\x31\x01"),
        ("only the first was done", [path_command(DELETE, "/m2")], b"\x31\x02"),
    ]
    sizes = {0x11: 16, 0x12: 2, 0x21: 20, 0x22: 2, 0x31: 2, 0x41: 16, 0x51: 28, 0x61: 2}
    for what, records, want in table:
        for r in records:
            if isinstance(r, list):
                ft.send(b"".join(r), split=[len(x) for x in r])
            else:
                ft.send(r)
        if want is None:
            got = ft.stream.pending(200 * MS)
            check(got == b"", what, got.hex())
            continue
        got = ft.recv(sizes[want[0]] if want[1] != 4 else 2)
        check(got.startswith(want), what, "%s, wanted %s" % (got.hex(), want.hex()))
        if got[0] == 0x11 and got[1] == OK:
            size = struct.unpack_from("<I", got, 12)[0]
            offset = struct.unpack_from("<I", got, 4)[0]
            check(ft.recv(size) == content[offset:offset + size], what + ": the file's bytes")
    check(ft.stream.pending(200 * MS) == b"", "nothing more")

    # Grants: a write from offset 100 ends its first chunk on a 512-byte boundary.
    ft.send(write_command("/g.bin", 5000, 100))
    grants = []
    while True:
        op, status, _, off, _, free = struct.unpack("<BBHIQI", ft.recv(20))
        grants.append(free)
        if free == 0:
            break
        if len(grants) == 3:
            ft.send(read_pacing(0, 10))
            check(ft.recv(2) == b"\x22\x04", "a read_pacing during a write: protocol error")
            ft.send(b"\x70")
        ft.send(write_data(off, content[off - 100:off - 100 + free]))
    check(grants == [412] + [512] * 8 + [392, 0], "grants 412, 512 ..., 392", repr(grants))
    check(ft.read("/g.bin")[100:] == content[:4900], "the write went on after the protocol error and 0x70")

    # Out of turn during a read.
    ft.send(read_command("/t.txt", 0, 10))
    check(ft.recv(16) == read_reply(OK, 0, 5000, 10) and ft.recv(10) == content[:10], "first chunk")
    ft.send(write_data(0, b"x"))
    check(ft.recv(2) == b"\x12\x04", "a write_data during a read: protocol error")
    ft.send(read_pacing(10, 4990))
    check(ft.recv(16) == read_reply(OK, 10, 5000, 4990) and ft.recv(4990) == content[10:], "the read goes on")

    # A delete of a missing file replies 2 and still restarts the program.
    runs = reruns(board)
    check(ft.delete("/nothing") == ERROR, "delete of a missing file: 2")
    until_out(peer, lambda: reruns(board) > runs)
    peer.close()
    board.kill()
    check(mtype(env.flash, "t.txt") == content, "the file the refused delete named is still there")
    check_drive(env.flash)


def link_lost_between_chunks(env):
    """The link drops between two write_data: the bytes so far stay, the file
    is stamped but not cut to its length, the lock is released, and no
    reload follows."""
    board, peer = start(env)
    peer.run_until(lambda: peer.adv is not None)
    peer.connect(0)
    services = peer.discover(0)
    ft = FileTransfer(peer, 0, services)
    keys = peer.pair(0)
    ft.subscribe()
    until_out(peer, lambda: b"Press any key" in bytes(board.out))
    runs = reruns(board)
    data = os.urandom(2000)
    mtime = 1720000000000000000
    ft.send(write_command("/half.bin", len(data), 0, mtime))
    check(ft.recv(20) == pacing(OK, 0, truncate_time(mtime), 512), "first grant")
    ft.send(write_data(0, data[:512]))
    check(ft.recv(20) == pacing(OK, 512, truncate_time(mtime), 512), "second grant")
    peer.terminate(0)
    peer.run_until(lambda: peer.adv is not None, limit_ns=2000 * MS)
    peer.grant(peer.now + 2000 * MS)
    check(reruns(board) == runs, "no reload after a write the link cut", plain(bytes(board.out)))
    relink(board, peer, 0, keys)
    ft.subscribe()
    check(ft.read("/half.bin") == data[:512], "the bytes written stay; the file is not cut to its length")
    check(ft.write("/half.bin", b"whole")[-1][0] == OK, "the lock was released: the file is written again")
    peer.close()
    board.kill()
    check(mtype(env.flash, "half.bin") == b"whole", "mtools reads the second write")
    check_drive(env.flash)


def start_with_a_bond(env):
    """A first start in discovery mode pairs a central; the next start has a
    bond: private advertising, "Reconnecting", no pairing for a stranger,
    the bonded central encrypts and reaches its files."""
    board, peer = start(env)
    services, ft, console = link(board, peer, pair=False)
    keys = peer.pair(0)
    peer.close()
    board.kill()
    board, peer = start(env, fresh=False)
    peer.run_until(lambda: peer.adv is not None)
    check(peer.adv["ad"] == b"\x02\x01\x06\x02\x0a\x00" and peer.adv["sd"] == b"" and peer.adv["tx_power"] == 0,
          "the 6-byte private payload at 0 dBm, no scan response", repr(peer.adv))
    until_out(peer, lambda: b"BLE:Reconnecting " in bytes(board.out))
    peer.connect(1)
    try:
        peer.pair(1)
        refused = None
    except PairingFailed as e:
        refused = e.reason
    check(refused == 0x05, "a stranger cannot pair outside discovery mode: Pairing Not Supported", repr(refused))
    peer.terminate(1)
    relink(board, peer, 0, keys)
    services = peer.discover(0)
    ft = FileTransfer(peer, 0, services)
    ft.subscribe()
    check(ft.read("/code.py") == mtype(env.flash, "code.py"), "the bonded central reads its files")
    peer.close()


def double_reset_erases_bonds(env):
    """A reset during the window (the marker in the saved word) brings
    discovery mode back: bonds erased, the public payload, the word 0."""
    board, peer = start(env)
    services, ft, console = link(board, peer, pair=False)
    keys = peer.pair(0)
    peer.close()
    board.kill()
    write_retained(env.retained, 0xBB0001BB)
    board, peer = start(env, fresh=False, retained=env.retained)
    peer.run_until(lambda: peer.adv is not None)
    check(len(peer.adv["ad"]) == 31, "public advertising again", repr(peer.adv))
    check(read_retained(env.retained)[0] == 0, "the saved word is 0 in the retained file",
          hex(read_retained(env.retained)[0]))
    peer.connect(0)
    check(peer.encrypt(0, keys["ltk"], keys["ediv"], keys["rand"]) == 0x06, "the bond was erased: key missing")
    peer.close()
    board.kill()
    write_retained(env.retained, 0xBB0000BB)
    board, peer = start(env, fresh=False, retained=env.retained)
    peer.run_until(lambda: peer.adv is not None)
    check(read_retained(env.retained)[0] == 0xBB0000BB, "a zero count is no marker: the word stays in the file")
    peer.close()


def workflow_off_and_runtime_switch(env):
    board, peer = start(env, settings="FERROLODE_BLE_WORKFLOW = false\n")
    mput_program = "import supervisor, time\nprint('t', time.monotonic())\nr = supervisor.runtime\n" \
                   "print('wf', r.ble_workflow)\nr.ble_workflow = True\nprint('wf', r.ble_workflow)\n"
    peer.close()
    board.kill()
    mput(env.flash, "code.py", mput_program)
    board, peer = start(env, fresh=False)
    until_out(peer, lambda: b"Press any key" in bytes(board.out))
    peer.grant(peer.now + 2000 * MS)
    out = plain(bytes(board.out))
    check(b"wf False\r\nwf False\r\n" in out, "ble_workflow stays False when the setting is off", out)
    check(peer.adv is None and not any(f[0] == 4 for f in peer.frames), "no advertising")
    check(b"BLE:Off " in bytes(board.out), "the status reads Off", bytes(board.out))
    t = float(out.split(b"t ")[1].split(b"\r")[0])
    check(t < 1.5, "no 1 s window at start-up: the program ran after the safe-mode wait alone", str(t))
    peer.close()
    board.kill()
    mput(env.flash, "settings.toml", "")
    mput(env.flash, "code.py", "import supervisor\nr = supervisor.runtime\nprint('wf', r.ble_workflow)\n"
                               "r.ble_workflow = False\nr.ble_workflow = True\nprint('wf', r.ble_workflow)\n")
    board, peer = start(env, fresh=False)
    until_out(peer, lambda: b"Press any key" in bytes(board.out))
    peer.grant(peer.now + 500 * MS)
    out = plain(bytes(board.out))
    check(b"wf True\r\nwf False\r\n" in out, "switched off, the workflow stays off until a restart", out)
    check(peer.adv is None, "the workflow does not advertise again after the program", repr(peer.adv))
    peer.close()


def console_over_the_serial_service(env):
    """The REPL over RX and TX: input, output in notifications of the link's
    size, Ctrl-C, a full receive ring; the version open, RX and TX closed
    without encryption."""
    board, peer = start(env)
    services, ft, console = link(board, peer, pair=False)
    check(peer.read(0, console.version["value"]) == b"1.0.0", "the release text, readable unencrypted")
    check(att_error(peer.write, 0, console.rx["value"], b"x") == 0x05, "RX refused unencrypted")
    check(att_error(console.subscribe) == 0x05, "TX refused unencrypted")
    peer.pair(0)
    console.subscribe()
    until_out(peer, lambda: b"Press any key" in bytes(board.out))
    console.type("\r")
    console.expect(">>> ")
    console.stream.sizes.clear()
    console.type("print('x' * 98)\r")
    console.expect("x" * 98 + "\r\n>>> ")
    check(console.stream.sizes and max(console.stream.sizes) <= 20, "at ATT MTU 23 notifications of 20 bytes",
          repr(console.stream.sizes))
    # The notifications can come in before the reader of the board's standard
    # output has taken the same line: give it wall time, not simulated time.
    end = time.monotonic() + 10
    while b"x" * 98 + b"\r\n" not in bytes(board.out) and time.monotonic() < end:
        time.sleep(0.02)
    check(b"x" * 98 + b"\r\n" in bytes(board.out), "the same output on the UART console")
    exchange_mtu(peer, 0, 247)
    console.stream.sizes.clear()
    console.type("print('y' * 98)\r")
    console.expect("y" * 98 + "\r\n>>> ")
    check(max(console.stream.sizes) >= 100, "at ATT MTU 247 the line leaves in one notification",
          repr(console.stream.sizes))
    console.type("while True: pass\r\r")
    peer.grant(peer.now + 300 * MS)
    console.type("\x03")
    console.expect("KeyboardInterrupt")
    console.expect(">>> ")
    console.type("import time, supervisor; time.sleep(1); print('avail', supervisor.runtime.serial_bytes_available)\r")
    peer.grant(peer.now + 100 * MS)
    console.type("#" * 300)
    console.expect("avail 256\r\n")
    console.type("\x03")
    console.expect(">>> ")
    peer.close()


def program_lines(board):
    """The lines the programs printed (each begins with its file's name), in order."""
    return [l for l in plain(bytes(board.out)).split(b"\r\n") if l.startswith((b"code ", b"next "))]


WAIT_SEEN = b"Press any key to enter the REPL"
REASON = b"supervisor.RunReason."


def autoreload_from_the_wait(env):
    """Writes made while the board waits after a program: the reload keeps a
    request that sticks on reloads, and a key typed while the reload is
    pending waits until the program has run again."""
    env.fresh_drive()
    mput(env.flash, "code.py", "import supervisor\nprint('code', supervisor.runtime.run_reason)\n"
                               "supervisor.set_next_code_file('next.py', sticky_on_reload=True)\n")
    mput(env.flash, "next.py", "import supervisor\nprint('next', supervisor.runtime.run_reason)\n")
    board, peer = start(env, fresh=False)
    services, ft, console = link(board, peer)
    for n in (1, 2):
        until_out(peer, lambda: plain(bytes(board.out)).count(WAIT_SEEN) == n)
        check(ft.write("/n.txt", b"%d" % n)[-1][0] == OK, "write %d" % n)
    until_out(peer, lambda: plain(bytes(board.out)).count(WAIT_SEEN) == 3)
    check(program_lines(board) == [b"code " + REASON + b"STARTUP", b"next " + REASON + b"AUTO_RELOAD",
                                   b"next " + REASON + b"AUTO_RELOAD"],
          "a reload from the wait keeps the request", plain(bytes(board.out)))
    ft.write("/n.txt", b"3")
    console.type("x")
    until_out(peer, lambda: b">>> " in bytes(board.out))
    out = plain(bytes(board.out))
    check(out.count(b"next.py output:") == 3 and out.rfind(b"next.py output:") < out.find(b">>> "),
          "the key is read only after the pending reload has run the program", out)
    peer.close()


# The first run asks to be rerun at once after a normal end and reloads; the
# rerun catches the reload a write makes and ends normally: the next cycle
# finds that reload still pending, runs nothing, and the program runs once the
# writes have been quiet.
CATCHES_RELOAD = """import supervisor, time
reason = supervisor.runtime.run_reason
print('code', reason)
if reason == supervisor.RunReason.STARTUP:
    supervisor.set_next_code_file(None, reload_on_success=True)
    supervisor.reload()
elif reason == supervisor.RunReason.SUPERVISOR_RELOAD:
    try:
        while True:
            time.sleep(0.01)
    except BaseException as e:
        print('code caught', type(e).__name__)
"""


def no_program_while_reload_pending(env):
    env.fresh_drive()
    mput(env.flash, "code.py", CATCHES_RELOAD)
    board, peer = start(env, fresh=False)
    services, ft, console = link(board, peer)
    until_out(peer, lambda: b"code " + REASON + b"SUPERVISOR_RELOAD" in bytes(board.out))
    check(ft.write("/n.txt", b"1")[-1][0] == OK, "the write")
    until_out(peer, lambda: WAIT_SEEN in bytes(board.out))
    check(program_lines(board) == [b"code " + REASON + b"STARTUP", b"code " + REASON + b"SUPERVISOR_RELOAD",
                                   b"code caught ReloadException", b"code " + REASON + b"AUTO_RELOAD"],
          "one run after the reload, none while it was pending", plain(bytes(board.out)))
    peer.close()


SECOND_CENTRAL = """import _bleio, time
ad = _bleio.adapter
while not ad.connected:
    time.sleep(0.01)
ad.start_advertising(b"\\x02\\x01\\x06")
print("program advertising")
while len(ad.connections) < 2:
    time.sleep(0.01)
print("second linked")
while True:
    time.sleep(0.1)
"""


def second_central_stays_out(env):
    """A second central, linked through a program's advertising, neither
    mixes its commands into the first one's transfer nor hears its replies."""
    env.fresh_drive()
    mput(env.flash, "code.py", SECOND_CENTRAL)
    board, peer = start(env, fresh=False)
    services, ft, console = link(board, peer)
    content = os.urandom(300)
    # The write restarts the program: the second central links to the new run.
    ft.write("/secret.bin", content)
    until_out(peer, lambda: reruns(board) == 2)
    until_out(peer, lambda: plain(bytes(board.out)).count(b"program advertising") == 2)
    peer.run_until(lambda: peer.adv is not None)
    peer.connect(1)
    until_out(peer, lambda: b"second linked" in bytes(board.out))
    services1 = peer.discover(1)
    ft1 = FileTransfer(peer, 1, services1)
    peer.pair(1)
    ft1.subscribe()
    ft.send(read_command("/secret.bin", 0, 100))
    check(ft.recv(16) == read_reply(OK, 0, 300, 100) and ft.recv(100) == content[:100], "first chunk")
    ft1.send(read_pacing(100, 200))
    ft1.send(path_command(LISTDIR, "/"))
    ft1.send(path_command(DELETE, "/secret.bin"))
    check(ft1.stream.pending(300 * MS) == b"", "the second central gets no reply")
    check(ft.stream.pending() == b"", "and its records reach nothing of the first's transfer")
    ft.send(read_pacing(100, 200))
    check(ft.recv(16) == read_reply(OK, 100, 300, 200) and ft.recv(200) == content[100:], "the read goes on")
    check(ft1.stream.pending(100 * MS) == b"", "the second central heard none of the file")
    check(ft.read("/secret.bin") == content, "the second central's delete did nothing")
    peer.close()


def bad_input_never_crashes(env):
    """Truncated, oversized and random records in random packet splits, and a
    peer leaving mid-command: replies from the table or none, the board
    still serving afterwards, the drive clean."""
    import random
    rng = random.Random(4321)
    board, peer = start(env)
    services, ft, console = link(board, peer, mtu=247)
    check(ft.mkdir("/fz")[0] == OK, "a folder to play in")
    paths = ["/fz/a", "/fz/b/", "/fz", "/fz/c.txt", "/", "", "/fz/" + "n" * 300, "/fz/\x00x", "/fz/?*", "fz/a"]

    def record():
        kind = rng.randrange(9)
        p = rng.choice(paths)
        if kind == 0:
            r = read_command(p, rng.randrange(5000), rng.randrange(5000))
        elif kind == 1:
            r = write_command(p, rng.randrange(3000), rng.randrange(3000), rng.getrandbits(64))
        elif kind == 2:
            r = write_data(rng.randrange(3000), os.urandom(rng.randrange(600)), rng.choice([None, 0, 1011, 5000]))
        elif kind == 3:
            r = path_command(rng.choice([DELETE, LISTDIR]), p)
        elif kind == 4:
            r = mkdir_command(p, rng.getrandbits(64))
        elif kind == 5:
            r = move_command(p, rng.choice(paths), bytes([rng.randrange(256)]))
        elif kind == 6:
            r = read_pacing(rng.randrange(5000), rng.randrange(5000))
        elif kind == 7:
            r = os.urandom(rng.randrange(40))
        else:
            r = bytes([rng.randrange(256)]) + os.urandom(3) + struct.pack("<H", rng.randrange(65536))
        if rng.random() < 0.3:
            r = r[:rng.randrange(len(r) + 1)]
        return r

    for i in range(300):
        r = record()
        cuts, at = [], 0
        while at < len(r):
            n = rng.randrange(1, 245)
            cuts.append(min(n, len(r) - at))
            at += n
        ft.send(r, split=cuts or [0])
        if i % 10 == 0:
            peer.grant(peer.now + 50 * MS)
    answers = ft.stream.pending(500 * MS)
    check(len(answers) > 1000 and answers[:1] in (b"\x11", b"\x21", b"\x31", b"\x41", b"\x51", b"\x61"),
          "the board answered what it could read", str(len(answers)))
    # Leave in the middle of a command, come back and be served.
    ft.send(write_command("/fz/left", 100)[:10])
    peer.terminate(0)
    peer.run_until(lambda: peer.adv is not None, limit_ns=5000 * MS)
    peer.connect(0)
    peer.pair(0)
    ft = FileTransfer(peer, 0, services)
    ft.subscribe()
    status, entries = ft.listdir("/")
    check(status == OK and "code.py" in [e["name"] for e in entries], "served after the noise", repr(entries))
    check(board.proc.poll() is None, "the board runs on", bytes(board.err))
    peer.close()
    board.kill()
    check_drive(env.flash)


def no_stale_replies_after_relinking(env):
    """A central that leaves while a listing is still going out and comes
    back (the host reuses its link records) hears nothing of the old
    listing: the first reply on the new link answers its own command."""
    board, peer = start(env)
    services, ft, console = link(board, peer, pair=False)
    keys = peer.pair(0)
    ft.subscribe()
    for i in range(8):
        ft.send(path_command(LISTDIR, "/"))
        peer.grant(peer.now + 40 * MS)
        peer.terminate(0)
        peer.notifications[0] = []
        relink(board, peer, 0, keys)
        ft = FileTransfer(peer, 0, services)
        ft.subscribe()
        ft.send(path_command(DELETE, "/nothing%d" % i))
        got = ft.recv(2)
        check(got == b"\x31\x02", "round %d: the first reply is the new link's own" % i, got.hex())
    peer.close()

if __name__ == "__main__":
    main([
        ("end_to_end_from_a_fresh_drive", end_to_end_from_a_fresh_drive),
        ("transfer_at_mtu_23", transfer_at_mtu_23),
        ("transfer_at_mtu_247", transfer_at_mtu_247),
        ("long_path_in_two_packets", long_path_in_two_packets),
        ("listing_and_the_namespace", listing_and_the_namespace),
        ("protocol_table", protocol_table),
        ("link_lost_between_chunks", link_lost_between_chunks),
        ("start_with_a_bond", start_with_a_bond),
        ("double_reset_erases_bonds", double_reset_erases_bonds),
        ("workflow_off_and_runtime_switch", workflow_off_and_runtime_switch),
        ("console_over_the_serial_service", console_over_the_serial_service),
        ("second_central_stays_out", second_central_stays_out),
        ("autoreload_from_the_wait", autoreload_from_the_wait),
        ("no_program_while_reload_pending", no_program_while_reload_pending),
        ("bad_input_never_crashes", bad_input_never_crashes),
        ("no_stale_replies_after_relinking", no_stale_replies_after_relinking),
    ])
