"""The Bluetooth LE test peer: joins the board's --ble socket as up to six
devices and holds the board's clock. It decodes the board's advertising (AD
structures), connects to it and drives its GATT server with an ATT client of
its own, written from the Core specification: MTU exchange, discovery of
services, characteristics and descriptors, reads, writes, subscriptions and
notifications. Frames: u16 body length, u8 kind, u8 device, u64 simulated
ns, body (little-endian)."""
import socket
import struct
import time

HELLO, BYE, GRANT, ADV, ADV_STOP, CONNECT, TERMINATE, ENC, L2CAP = range(1, 10)
CID_ATT, CID_SMP = 4, 6
MS = 1000000


def decode_ad(data):
    """The AD structures of [data] as (type, bytes) pairs; raises on a cut one."""
    out, i = [], 0
    while i < len(data):
        n = data[i]
        if n == 0:
            i += 1
            continue
        if i + 1 + n > len(data):
            raise ValueError("AD structure runs past the payload")
        out.append((data[i + 1], bytes(data[i + 2:i + 1 + n])))
        i += 1 + n
    return out


class AttError(Exception):
    def __init__(self, opcode, handle, code):
        super().__init__("ATT error 0x%02x on 0x%02x handle %d" % (code, opcode, handle))
        self.opcode, self.handle, self.code = opcode, handle, code


class Peer:
    """One client of the board's link. Every wait grants the board time in
    [step] slices and reads what it sends, so no result depends on speed."""

    def __init__(self, path, connect_timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        end = time.monotonic() + connect_timeout
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > end:
                    raise
                time.sleep(0.02)
        self.now = 0          # the board's time at its last stop
        self.frames = []      # every frame received: (kind, device, ns, body)
        self.adv = None       # the board's advertising, decoded
        self.pdus = {}        # device -> ATT PDUs not yet taken
        self.notifications = {}
        self.links = {}       # device -> board address reply
        self.terminated = {}
        self.send(HELLO, 0, b"")

    # --- frames ---------------------------------------------------------------------------
    def send(self, kind, device, body, ns=None):
        ns = self.now if ns is None else ns
        self.sock.sendall(struct.pack("<HBBQ", len(body), kind, device, ns) + body)

    def _read_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError("board closed the link")
            buf += chunk
        return buf

    def _read_frame(self):
        n, kind, device, ns = struct.unpack("<HBBQ", self._read_exact(12))
        body = self._read_exact(n) if n else b""
        self.frames.append((kind, device, ns, body))
        if kind == ADV:
            # Address type and address, PDU type, intervals, power, AD data, scan response.
            ad_len = body[17]
            sd_len = body[18 + ad_len]
            self.adv = {"addr_type": body[0], "addr": body[1:7], "pdu_type": body[7],
                        "interval_min": struct.unpack_from("<I", body, 8)[0],
                        "interval_max": struct.unpack_from("<I", body, 12)[0],
                        "tx_power": struct.unpack_from("<b", body, 16)[0],
                        "ad": body[18:18 + ad_len], "sd": body[19 + ad_len:19 + ad_len + sd_len], "ns": ns}
        elif kind == ADV_STOP:
            self.adv = None
        elif kind == CONNECT:
            self.links[device] = body
        elif kind == TERMINATE:
            self.terminated[device] = body[0]
        elif kind == L2CAP:
            length, cid = struct.unpack_from("<HH", body)
            pdu = body[4:4 + length]
            if cid == CID_ATT and pdu[:1] == b"\x1b":
                self.notifications.setdefault(device, []).append((struct.unpack_from("<H", pdu, 1)[0], pdu[3:]))
            else:
                self.pdus.setdefault(device, []).append((cid, pdu))
        return kind, ns

    def grant(self, until_ns):
        """Lets the board run up to [until_ns]; returns when it has stopped
        (there, or earlier at a frame it sent)."""
        self.send(GRANT, 0, b"", ns=until_ns)
        while True:
            kind, ns = self._read_frame()
            if kind == GRANT:
                self.now = ns
                return

    def run_until(self, cond, limit_ns=10000 * MS, step_ns=MS):
        """Grants time in steps until [cond]() holds; the board's time then."""
        end = self.now + limit_ns
        while not cond():
            if self.now >= end:
                raise TimeoutError("condition not met after %d simulated ms" % (limit_ns // MS))
            self.grant(min(self.now + step_ns, end))
        return self.now

    def close(self):
        try:
            self.send(BYE, 0, b"")
        except OSError:
            pass
        self.sock.close()

    # --- links -----------------------------------------------------------------------------
    def connect(self, device=0, interval=24, latency=0, timeout=400, phy=1, data_len=27):
        addr = bytes([device + 1, 0x22, 0x33, 0x44, 0x55, 0xC0 | device])
        self.send(CONNECT, device, struct.pack("<B6sHHHBB", 1, addr, interval, latency, timeout, phy, data_len))
        self.run_until(lambda: device in self.links, limit_ns=100 * MS)
        return device

    def terminate(self, device, reason=0x13):
        self.send(TERMINATE, device, bytes([reason]))
        self.links.pop(device, None)

    def l2cap(self, device, cid, pdu):
        self.send(L2CAP, device, struct.pack("<HH", len(pdu), cid) + pdu)

    def att(self, device, pdu, expect_reply=True):
        """Sends an ATT PDU; returns the reply PDU (an error response raises AttError)."""
        self.l2cap(device, CID_ATT, pdu)
        if not expect_reply:
            self.grant(self.now + MS)
            return None
        self.run_until(lambda: self.pdus.get(device), limit_ns=30000 * MS)
        cid, rsp = self.pdus[device].pop(0)
        if rsp[0] == 0x01:
            raise AttError(rsp[1], struct.unpack_from("<H", rsp, 2)[0], rsp[4])
        return rsp

    # --- the ATT client --------------------------------------------------------------------
    def exchange_mtu(self, device, mtu):
        rsp = self.att(device, struct.pack("<BH", 0x02, mtu))
        self.mtu = min(mtu, struct.unpack_from("<H", rsp, 1)[0])
        return self.mtu

    def _read_by(self, device, opcode, start, end, uuid16):
        items = []
        while start <= end:
            try:
                rsp = self.att(device, struct.pack("<BHHH", opcode, start, end, uuid16))
            except AttError as e:
                if e.code == 0x0A:
                    break
                raise
            size = rsp[1]
            for i in range(2, len(rsp), size):
                items.append(rsp[i:i + size])
            last = struct.unpack_from("<H", items[-1], 2 if opcode == 0x10 else 0)[0]
            start = last + 1
        return items

    def discover(self, device):
        """Services, their characteristics and descriptors as nested dicts."""
        services = []
        for it in self._read_by(device, 0x10, 1, 0xFFFF, 0x2800):
            start, end = struct.unpack_from("<HH", it)
            services.append({"start": start, "end": end, "uuid": it[4:], "chars": []})
        for s in services:
            decls = self._read_by(device, 0x08, s["start"], s["end"], 0x2803)
            for d in decls:
                decl, props, value = struct.unpack_from("<HBH", d)
                s["chars"].append({"decl": decl, "props": props, "value": value, "uuid": d[5:], "descs": []})
            for i, c in enumerate(s["chars"]):
                last = s["chars"][i + 1]["decl"] - 1 if i + 1 < len(s["chars"]) else s["end"]
                h = c["value"] + 1
                while h <= last:
                    try:
                        rsp = self.att(device, struct.pack("<BHH", 0x04, h, last))
                    except AttError as e:
                        if e.code == 0x0A:
                            break
                        raise
                    step = 4 if rsp[1] == 1 else 18
                    for j in range(2, len(rsp), step):
                        handle = struct.unpack_from("<H", rsp, j)[0]
                        c["descs"].append((handle, rsp[j + 2:j + step]))
                        h = handle + 1
        return services

    def read(self, device, handle):
        return self.att(device, struct.pack("<BH", 0x0A, handle))[1:]

    def read_blob(self, device, handle, offset):
        return self.att(device, struct.pack("<BHH", 0x0C, handle, offset))[1:]

    def write(self, device, handle, value):
        return self.att(device, struct.pack("<BH", 0x12, handle) + value)

    def write_cmd(self, device, handle, value):
        self.att(device, struct.pack("<BH", 0x52, handle) + value, expect_reply=False)

    def subscribe(self, device, ccc_handle, value=1):
        return self.write(device, ccc_handle, struct.pack("<H", value))
