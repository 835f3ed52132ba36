"""Clients of the board's Bluetooth LE workflow for the test peer (ble_peer):
the file-transfer protocol (records packed with struct from the protocol's
tables: opcodes, statuses, field offsets), the serial console service, the
workflow's advertising as a central decodes it, and a reader of FAT
directory entries for the times the drive keeps."""
import struct

# Imported as tests.board.ble_workflow from a script of one's own, or as
# ble_workflow by the board tests (this folder on the path).
if __package__:
    from .ble_peer import MS, decode_ad
else:
    from ble_peer import MS, decode_ad

# --- UUIDs as they cross the air (least significant byte first) ------------------------------

FILE_TRANSFER_SERVICE = struct.pack("<H", 0xFFF1)


def _on_base(text_form, value):
    """The 16-byte wire form of the UUID [text_form] with [value] as its hex digits 5 to 8."""
    hexs = text_form.replace("-", "")
    hexs = hexs[:4] + "%04X" % value + hexs[8:]
    return bytes.fromhex(hexs)[::-1]


FT_BASE_TEXT = "C0A50000-4669-6C65-5472-616E73666572"
SERIAL_BASE_TEXT = "C0A50000-4665-7272-6F6C-697465424C45"
FT_VERSION = _on_base(FT_BASE_TEXT, 0x0100)
FT_TRANSFER = _on_base(FT_BASE_TEXT, 0x0200)
SERIAL_SERVICE = _on_base(SERIAL_BASE_TEXT, 0x0001)
SERIAL_RX = _on_base(SERIAL_BASE_TEXT, 0x0002)
SERIAL_TX = _on_base(SERIAL_BASE_TEXT, 0x0003)
SERIAL_VERSION = _on_base(SERIAL_BASE_TEXT, 0x0100)
GUARD_SERVICE = _on_base(SERIAL_BASE_TEXT, 0x0004)
GUARD_CHAR = _on_base(SERIAL_BASE_TEXT, 0x0005)

# --- the protocol ------------------------------------------------------------------------------

READ, READ_DATA, READ_PACING = 0x10, 0x11, 0x12
WRITE, WRITE_PACING, WRITE_DATA = 0x20, 0x21, 0x22
DELETE, DELETE_STATUS = 0x30, 0x31
MKDIR, MKDIR_STATUS = 0x40, 0x41
LISTDIR, LISTDIR_ENTRY = 0x50, 0x51
MOVE, MOVE_STATUS = 0x60, 0x61
OK, ERROR, NO_FILE, PROTOCOL_ERROR, READ_ONLY = 1, 2, 3, 4, 5


def truncate_time(t):
    return ((t // 1000000000) % 2 ** 32 & ~1) * 1000000000


def read_command(path, offset=0, size=None, path_length=None):
    p = path.encode() if isinstance(path, str) else path
    return struct.pack("<BBHII", READ, 0, len(p) if path_length is None else path_length, offset,
                       0xFFFFFFFF if size is None else size) + p


def read_pacing(offset, size):
    return struct.pack("<BBHII", READ_PACING, 0, 0, offset, size)


def write_command(path, total, offset=0, mtime=0, path_length=None):
    p = path.encode() if isinstance(path, str) else path
    return struct.pack("<BBHIQI", WRITE, 0, len(p) if path_length is None else path_length, offset, mtime,
                       total) + p


def write_data(offset, data, size=None):
    return struct.pack("<BBHII", WRITE_DATA, 0, 0, offset, len(data) if size is None else size) + data


def path_command(op, path, path_length=None):
    p = path.encode() if isinstance(path, str) else path
    return struct.pack("<BBH", op, 0, len(p) if path_length is None else path_length) + p


def mkdir_command(path, mtime=0, path_length=None):
    p = path.encode() if isinstance(path, str) else path
    return struct.pack("<BBHIQ", MKDIR, 0, len(p) if path_length is None else path_length, 0, mtime) + p


def move_command(old, new, sep=b" "):
    o = old.encode() if isinstance(old, str) else old
    n = new.encode() if isinstance(new, str) else new
    return struct.pack("<BBHH", MOVE, 0, len(o), len(n)) + o + sep + n


def exchange_mtu(peer, device, mtu):
    """The link's ATT MTU after an exchange, kept per link for the clients."""
    got = peer.exchange_mtu(device, mtu)
    peer.__dict__.setdefault("mtus", {})[device] = got
    return got


def mtu_of(peer, device):
    return peer.__dict__.get("mtus", {}).get(device, 23)


# The longest value of the transfer and RX characteristics.
MAX_VALUE = 512

# The board's link layer queues at most 24 of the peer's PDUs between
# connection events (a peer's controller would hold the rest): after a burst
# the peer lets a connection interval (30 ms by default) pass.
BURST = 12
INTERVAL_NS = 30 * MS


def write_paced(peer, device, handle, value):
    sent = peer.__dict__.setdefault("burst", {}).get(device, 0) + 1
    peer.write_cmd(device, handle, value)
    if sent >= BURST:
        peer.grant(peer.now + INTERVAL_NS)
        sent = 0
    peer.burst[device] = sent


def find_char(services, service_uuid, char_uuid):
    for s in services:
        if s["uuid"] == service_uuid:
            for c in s["chars"]:
                if c["uuid"] == char_uuid:
                    return c
    raise KeyError("characteristic %s not found" % char_uuid.hex())


def ccc_of(char):
    for handle, uuid in char["descs"]:
        if uuid == struct.pack("<H", 0x2902):
            return handle
    raise KeyError("no CCC")


class Notifications:
    """The notifications of one characteristic as one byte stream."""

    def __init__(self, peer, device, handle):
        self.peer, self.device, self.handle = peer, device, handle
        self.buf = b""
        self.sizes = []  # the length of every notification taken

    def _take(self):
        queue = self.peer.notifications.get(self.device, [])
        keep = []
        for handle, value in queue:
            if handle == self.handle:
                self.buf += value
                self.sizes.append(len(value))
            else:
                keep.append((handle, value))
        queue[:] = keep

    def read(self, n, limit_ns=20000 * MS):
        def ready():
            self._take()
            return len(self.buf) >= n or self.device in self.peer.terminated
        self.peer.run_until_sent(ready, limit_ns=limit_ns)
        if len(self.buf) < n:
            raise EOFError("link ended with %d of %d bytes" % (len(self.buf), n))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def pending(self, wait_ns=0):
        """What has arrived, after granting [wait_ns] more."""
        if wait_ns:
            self.peer.grant(self.peer.now + wait_ns)
        self._take()
        out, self.buf = self.buf, b""
        return out


class FileTransfer:
    """The peer's side of the file-transfer protocol on one link."""

    def __init__(self, peer, device, services):
        self.peer, self.device = peer, device
        self.version = find_char(services, FILE_TRANSFER_SERVICE, FT_VERSION)
        self.transfer = find_char(services, FILE_TRANSFER_SERVICE, FT_TRANSFER)
        self.handle = self.transfer["value"]
        self.stream = Notifications(peer, device, self.handle)

    def subscribe(self):
        self.peer.subscribe(self.device, ccc_of(self.transfer))

    def send(self, record, split=None):
        """Writes [record] as Write Without Response packets: cut at the
        MTU, or at the sizes in [split]."""
        sizes = list(split) if split else []
        at = 0
        while at < len(record) or (at == 0 and not record):
            n = sizes.pop(0) if sizes else min(mtu_of(self.peer, self.device) - 3, MAX_VALUE)
            write_paced(self.peer, self.device, self.handle, record[at:at + n])
            at += n
            if not record:
                break

    # How long a reply may take, in simulated time.
    limit_ns = 20000 * MS

    def recv(self, n):
        return self.stream.read(n, self.limit_ns)

    def status(self, n=2):
        return self.recv(n)

    # --- operations ----------------------------------------------------------------------
    def read(self, path, chunk=None, offset=0):
        """The file's bytes (None on status 2); [chunk] the size asked for each time."""
        self.send(read_command(path, offset, chunk))
        head = self.recv(16)
        op, status, _, off, total, size = struct.unpack("<BBHIII", head)
        assert op == READ_DATA, head
        if status != OK:
            return None
        out = self.recv(size)
        pos = off + size
        while pos < total:
            self.send(read_pacing(pos, chunk or 0xFFFFFFFF))
            op, status, _, off, total2, size = struct.unpack("<BBHIII", self.recv(16))
            assert op == READ_DATA and off == pos and total2 == total, (op, off, pos)
            out += self.recv(size)
            pos += size
        return out

    def write(self, path, data, mtime=0, offset=0, total=None):
        """Writes [data] at [offset]; returns the list of write_pacing replies
        as (status, offset, truncated_time, free_space)."""
        total = offset + len(data) if total is None else total
        self.send(write_command(path, total, offset, mtime))
        replies = []
        while True:
            op, status, _, off, ttime, free = struct.unpack("<BBHIQI", self.recv(20))
            assert op == WRITE_PACING, op
            replies.append((status, off, ttime, free))
            if status != OK or free == 0:
                return replies
            piece = data[off - offset:off - offset + free]
            self.send(write_data(off, piece))

    def delete(self, path):
        self.send(path_command(DELETE, path))
        op, status = struct.unpack("<BB", self.recv(2))
        assert op == DELETE_STATUS
        return status

    def mkdir(self, path, mtime=0):
        self.send(mkdir_command(path, mtime))
        op, status, _, _, ttime = struct.unpack("<BBHIQ", self.recv(16))
        assert op == MKDIR_STATUS
        return status, ttime

    def move(self, old, new):
        self.send(move_command(old, new))
        op, status = struct.unpack("<BB", self.recv(2))
        assert op == MOVE_STATUS
        return status

    def read_entry(self):
        op, status, plen, number, count, flags, ttime, size = struct.unpack("<BBHIIIQI", self.recv(28))
        assert op == LISTDIR_ENTRY, op
        name = self.recv(plen).decode() if status == OK and plen else ""
        return {"status": status, "name": name, "number": number, "count": count, "flags": flags,
                "time": ttime, "size": size}

    def listdir(self, path):
        """(status, entries): the entries before the closing one; the closing
        one is checked here."""
        self.send(path_command(LISTDIR, path))
        entries = []
        while True:
            e = self.read_entry()
            if e["status"] != OK:
                return e["status"], [e]
            if e["name"] == "" and e["number"] == e["count"]:
                assert e["flags"] == 0 and e["size"] == 0 and len(entries) == e["count"], (e, entries)
                return OK, entries
            entries.append(e)


class Console:
    """The serial service: RX written by the peer, TX notified by the board."""

    def __init__(self, peer, device, services):
        self.peer, self.device = peer, device
        self.rx = find_char(services, SERIAL_SERVICE, SERIAL_RX)
        self.tx = find_char(services, SERIAL_SERVICE, SERIAL_TX)
        self.version = find_char(services, SERIAL_SERVICE, SERIAL_VERSION)
        self.stream = Notifications(peer, device, self.tx["value"])
        self.out = b""

    def subscribe(self):
        self.peer.subscribe(self.device, ccc_of(self.tx))

    def type(self, text):
        data = text.encode() if isinstance(text, str) else text
        mtu = mtu_of(self.peer, self.device)
        n = min(mtu - 3, MAX_VALUE)
        for i in range(0, len(data), n):
            write_paced(self.peer, self.device, self.rx["value"], data[i:i + n])

    def expect(self, text, limit_ns=20000 * MS):
        want = text.encode() if isinstance(text, str) else text

        def seen():
            self.out += self.stream.pending()
            return want in self.out
        self.peer.run_until_sent(seen, limit_ns=limit_ns)
        i = self.out.index(want) + len(want)
        self.out = self.out[i:]


# --- advertising ---------------------------------------------------------------------------------

def decode_adv(adv):
    """The board's advertising as {type: bytes} for payload and scan response."""
    return dict(decode_ad(adv["ad"])), dict(decode_ad(adv["sd"])) if adv["sd"] else {}


# --- FAT directory entries (for the times the drive keeps) ------------------------------------------

class Fat:
    """A FAT12/16 image read from its boot sector: directory entries with
    long names, sizes and modification times."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.img = f.read()
        b = self.img
        self.bps, self.spc = struct.unpack_from("<HB", b, 11)
        reserved, nfats, root_entries = struct.unpack_from("<HBH", b, 14)
        total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
        fat_size = struct.unpack_from("<H", b, 22)[0]
        self.fat = reserved * self.bps
        self.root = (reserved + nfats * fat_size) * self.bps
        self.root_entries = root_entries
        self.data = self.root + root_entries * 32
        clusters = (total - self.data // self.bps) // self.spc
        self.fat12 = clusters < 4085

    def _next(self, c):
        if self.fat12:
            v = struct.unpack_from("<H", self.img, self.fat + c * 3 // 2)[0]
            v = v >> 4 if c & 1 else v & 0xFFF
            return None if v >= 0xFF8 else v
        v = struct.unpack_from("<H", self.img, self.fat + c * 2)[0]
        return None if v >= 0xFFF8 else v

    def _dir_bytes(self, cluster):
        if cluster == 0:
            return self.img[self.root:self.root + self.root_entries * 32]
        out, size = b"", self.bps * self.spc
        while cluster is not None:
            at = self.data + (cluster - 2) * size
            out += self.img[at:at + size]
            cluster = self._next(cluster)
        return out

    def entries(self, cluster=0):
        """{name: (is_dir, size, (y, mo, d, h, mi, s), first cluster)} of a directory."""
        raw = self._dir_bytes(cluster)
        out, lfn = {}, {}
        for i in range(0, len(raw), 32):
            e = raw[i:i + 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5:
                lfn = {}
                continue
            attr = e[11]
            if attr == 0x0F:
                seq = e[0] & 0x1F
                lfn[seq] = (e[1:11] + e[14:26] + e[28:32]).decode("utf-16-le")
                continue
            if attr & 0x08:
                lfn = {}
                continue
            if lfn:
                name = "".join(lfn[k] for k in sorted(lfn)).split("\x00")[0]
            else:
                base, ext = e[0:8].decode("ascii").rstrip(), e[8:11].decode("ascii").rstrip()
                # Byte 12 marks a short name written in lower case (base 0x08, extension 0x10).
                base = base.lower() if e[12] & 0x08 else base
                ext = ext.lower() if e[12] & 0x10 else ext
                name = base + ("." + ext if ext else "")
            lfn = {}
            if name in (".", ".."):
                continue
            t, d = struct.unpack_from("<HH", e, 22)
            stamp = (1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)
            hi_cl, lo_cl = struct.unpack_from("<H", e, 20)[0], struct.unpack_from("<H", e, 26)[0]
            out[name] = (bool(attr & 0x10), struct.unpack_from("<I", e, 28)[0], stamp, hi_cl << 16 | lo_cl)
        return out

    def lookup(self, path):
        """The entry of an absolute [path]."""
        parts = [p for p in path.split("/") if p]
        cluster, entry = 0, None
        for p in parts:
            found = {k.lower(): v for k, v in self.entries(cluster).items()}
            entry = found[p.lower()]
            cluster = entry[3]
        return entry
