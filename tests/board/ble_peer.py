"""The Bluetooth LE test peer: joins the board's --ble socket as up to six
devices and holds the board's clock. It decodes the board's advertising (AD
structures), connects to it and drives its GATT server with an ATT client of
its own, written from the Core specification: MTU exchange, discovery of
services, characteristics and descriptors, reads, writes, subscriptions and
notifications, and LE legacy pairing by Just Works with key distribution and
encryption with a stored key (AES from python3-cryptography). Frames: u16
body length, u8 kind, u8 device, u64 simulated ns, body (little-endian).

Encryption frames: the central's request (EDIV, Rand, SKDm), the
peripheral's answer (status, SKDs), the central's proof e(SK, 0) and the
peripheral's result (status, e(SK, 1...1)), SK = e(LTK, SKDm || SKDs)."""
import os
import socket
import struct
import time

# Imported as tests.board.ble_peer from a script of one's own, or as
# ble_peer by the board tests (this folder on the path).
if __package__:
    from .board import heard, mput
else:
    from board import heard, mput

HELLO, BYE, GRANT, ADV, ADV_STOP, CONNECT, TERMINATE, ENC, L2CAP = range(1, 10)
CID_ATT, CID_SMP = 4, 6
MS = 1000000
# The identity key every device of the peer distributes when it pairs.
IRK = bytes(range(16))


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


# --- the Core spec's security functions (octets least significant first) ---------------------

def aes_e(key, block):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    enc = Cipher(algorithms.AES(bytes(key[::-1])), modes.ECB()).encryptor()
    return (enc.update(bytes(block[::-1])) + enc.finalize())[::-1]


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def c1(k, r, preq, pres, iat, ia, rat, ra):
    p1 = bytes([iat, rat]) + bytes(preq) + bytes(pres)
    p2 = bytes(ra) + bytes(ia) + bytes(4)
    return aes_e(k, _xor(aes_e(k, _xor(r, p1)), p2))


def s1(k, r1, r2):
    return aes_e(k, bytes(r2[:8]) + bytes(r1[:8]))


def ah(irk, prand):
    """The random address hash: the low 24 bits of e(irk, padding || prand)."""
    return aes_e(irk, bytes(prand) + bytes(13))[:3]


def rpa(irk, prand=None):
    """A fresh resolvable private address made with [irk]: hash || prand, the
    top two bits of prand 01."""
    prand = bytearray(os.urandom(3) if prand is None else prand)
    prand[2] = (prand[2] & 0x3F) | 0x40
    return ah(irk, prand) + bytes(prand)


SMP_NAMES = {1: "Pairing Request", 2: "Pairing Response", 3: "Pairing Confirm", 4: "Pairing Random",
             5: "Pairing Failed", 6: "Encryption Information", 7: "Master Identification",
             8: "Identity Information", 9: "Identity Address Information", 0x0B: "Security Request"}


class PairingFailed(Exception):
    def __init__(self, reason):
        super().__init__("pairing failed, reason 0x%02x" % reason)
        self.reason = reason


class AttError(Exception):
    def __init__(self, opcode, handle, code):
        super().__init__("ATT error 0x%02x on 0x%02x handle %d" % (code, opcode, handle))
        self.opcode, self.handle, self.code = opcode, handle, code


def att_error(fn, *args):
    """The ATT error code [fn](*args) meets; None when it succeeds."""
    try:
        fn(*args)
    except AttError as e:
        return e.code
    return None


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
        self.smp = {}         # device -> SMP PDUs not yet taken
        self.enc = {}         # device -> encryption frames not yet taken
        self.servers = {}     # device -> GattServer answering the board's requests
        self.notifications = {}
        self.links = {}       # device -> board address reply
        self.own = {}         # device -> the address it uses on its link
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
            heard()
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
            self.terminated.pop(device, None)
        elif kind == TERMINATE:
            self.terminated[device] = body[0]
        elif kind == L2CAP:
            length, cid = struct.unpack_from("<HH", body)
            pdu = body[4:4 + length]
            if cid == CID_ATT and pdu[:1] == b"\x1b":
                self.notifications.setdefault(device, []).append((struct.unpack_from("<H", pdu, 1)[0], pdu[3:]))
            elif cid == CID_SMP:
                self.smp.setdefault(device, []).append(pdu)
            elif cid == CID_ATT and self._serve(device, pdu):
                pass
            else:
                self.pdus.setdefault(device, []).append((cid, pdu))
        elif kind == ENC:
            self.enc.setdefault(device, []).append(body)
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

    def run_until_sent(self, cond, limit_ns=10000 * MS):
        """run_until() for a [cond] that only the board's frames can make
        true. The board stops at every frame it sends, so each grant reaches
        to the limit and returns at the next frame: the same simulated
        course as small steps, with one round trip per frame instead of one
        per step (thousands of handoffs between the processes, each waiting
        for a processor on a loaded host)."""
        return self.run_until(cond, limit_ns, step_ns=limit_ns)

    def close(self):
        try:
            self.send(BYE, 0, b"")
        except OSError:
            pass
        self.sock.close()

    # --- links -----------------------------------------------------------------------------
    @staticmethod
    def address(device):
        """The static random address the peer uses as [device]."""
        return bytes([device + 1, 0x22, 0x33, 0x44, 0x55, 0xC0 | device])

    def connect(self, device=0, interval=24, latency=0, timeout=400, phy=1, data_len=27, addr=None):
        """Connects [device] to the board's advertising from [addr] (a random
        address; its static one by default)."""
        addr = self.address(device) if addr is None else addr
        self.own[device] = addr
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
        self.run_until_sent(lambda: self.pdus.get(device), limit_ns=30000 * MS)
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

    # --- pairing as central ----------------------------------------------------------------
    def smp_send(self, device, pdu):
        self.l2cap(device, CID_SMP, bytes(pdu))

    def smp_next(self, device, limit_ns=31000 * MS):
        """The next SMP PDU the board sends on [device]'s link."""
        self.run_until_sent(lambda: self.smp.get(device) or device in self.terminated, limit_ns=limit_ns)
        if not self.smp.get(device):
            raise EOFError("link ended")
        return self.smp[device].pop(0)

    def _expect(self, device, opcode):
        pdu = self.smp_next(device)
        if pdu[0] == 0x05:
            raise PairingFailed(pdu[1])
        if pdu[0] != opcode:
            raise AssertionError("expected %s, got %r" % (SMP_NAMES[opcode], pdu))
        return pdu

    def pair(self, device, auth=0x01, init_dist=0x03, resp_dist=0x03, max_key=16, tamper_confirm=False):
        """LE legacy Just Works as initiator, then key distribution. Returns
        the board's keys {ltk, ediv, rand, irk, addr} and the Pairing Response;
        raises PairingFailed when the board refuses."""
        preq = bytes([0x01, 0x03, 0x00, auth, max_key, init_dist, resp_dist])
        self.smp_send(device, preq)
        pres = self._expect(device, 0x02)
        board = self.links[device]
        ia, ra = self.own.get(device, self.address(device)), board[1:7]
        tk = bytes(16)
        mrand = os.urandom(16)
        mconfirm = c1(tk, mrand, preq, pres, 1, ia, board[0], ra)
        if tamper_confirm:
            mconfirm = bytes([mconfirm[0] ^ 1]) + mconfirm[1:]
        self.smp_send(device, b"\x03" + mconfirm)
        sconfirm = self._expect(device, 0x03)[1:]
        self.smp_send(device, b"\x04" + mrand)
        srand = self._expect(device, 0x04)[1:]
        if c1(tk, srand, preq, pres, 1, ia, board[0], ra) != sconfirm:
            raise AssertionError("the board's confirm value does not match its random value")
        stk = s1(tk, srand, mrand)
        status = self.encrypt(device, stk, 0, 0)
        if status != 0:
            raise AssertionError("encryption with the STK refused: 0x%02x" % status)
        keys = {"pres": pres}
        want = set()
        if pres[6] & 1:
            want |= {6, 7}
        if pres[6] & 2:
            want |= {8, 9}
        while want:
            pdu = self.smp_next(device)
            if pdu[0] == 0x05:
                raise PairingFailed(pdu[1])
            want.discard(pdu[0])
            if pdu[0] == 6:
                keys["ltk"] = pdu[1:17]
            elif pdu[0] == 7:
                keys["ediv"], keys["rand"] = struct.unpack_from("<HQ", pdu, 1)
            elif pdu[0] == 8:
                keys["irk"] = pdu[1:17]
            elif pdu[0] == 9:
                keys["addr"] = pdu[1:8]
        if pres[5] & 1:
            self.smp_send(device, b"\x06" + os.urandom(16))
            self.smp_send(device, struct.pack("<BHQ", 7, 0x1234, 0x1122334455667788))
        if pres[5] & 2:
            self.smp_send(device, b"\x08" + IRK)
            self.smp_send(device, b"\x09\x01" + self.address(device))
        # The keys reach the board at the link's next connection events.
        self.grant(self.now + 200 * MS)
        return keys

    def enc_next(self, device, limit_ns=1000 * MS):
        self.run_until_sent(lambda: self.enc.get(device) or device in self.terminated, limit_ns=limit_ns)
        if not self.enc.get(device):
            raise EOFError("link ended")
        return self.enc[device].pop(0)

    def encrypt(self, device, ltk, ediv, rand):
        """Starts encryption as central: 0 when the link is encrypted, else the
        board's status (0x06 key missing, 0x3D the keys differ)."""
        skdm = os.urandom(8)
        self.send(ENC, device, struct.pack("<HQ", ediv, rand) + skdm)
        answer = self.enc_next(device)
        if answer[0] != 0:
            return answer[0]
        sk = aes_e(ltk, skdm + answer[1:9])
        self.send(ENC, device, aes_e(sk, bytes(16)))
        result = self.enc_next(device)
        if result[0] != 0:
            return result[0]
        if result[1:] != aes_e(sk, b"\xff" * 16):
            raise AssertionError("the board's proof does not match the session key")
        return 0

    # --- pairing as peripheral --------------------------------------------------------------
    def respond_pairing(self, device, auth=0x01, dist=0x03):
        """Answers the board's Pairing Request as responder (Just Works), the
        board's encryption with the short-term key, then distributes this
        side's keys and takes the board's. Returns {pres, ltk, ediv, rand
        (this side's, which the board stores), board: the board's keys}."""
        preq = self._expect(device, 0x01)
        pres = bytes([0x02, 0x03, 0x00, auth & preq[3], 16, preq[5] & dist, preq[6] & dist])
        self.smp_send(device, pres)
        board = self.links[device]
        ia, ra = board[1:7], self.own.get(device, self.address(device))
        tk = bytes(16)
        mconfirm = self._expect(device, 0x03)[1:]
        srand = os.urandom(16)
        self.smp_send(device, b"\x03" + c1(tk, srand, preq, pres, board[0], ia, 1, ra))
        mrand = self._expect(device, 0x04)[1:]
        if c1(tk, mrand, preq, pres, board[0], ia, 1, ra) != mconfirm:
            self.smp_send(device, b"\x05\x04")
            raise PairingFailed(0x04)
        self.smp_send(device, b"\x04" + srand)
        if self.accept_encryption(device, s1(tk, srand, mrand), 0, 0) != 0:
            raise AssertionError("the board did not encrypt with the short-term key")
        keys = {"pres": pres, "ltk": os.urandom(16), "ediv": 0x5A5A, "rand": 0x0102030405060708, "board": {}}
        if pres[6] & 1:
            self.smp_send(device, b"\x06" + keys["ltk"])
            self.smp_send(device, struct.pack("<BHQ", 7, keys["ediv"], keys["rand"]))
        if pres[6] & 2:
            self.smp_send(device, b"\x08" + IRK)
            self.smp_send(device, b"\x09\x01" + self.address(device))
        want = ({6, 7} if pres[5] & 1 else set()) | ({8, 9} if pres[5] & 2 else set())
        while want:
            pdu = self.smp_next(device)
            want.discard(pdu[0])
            keys["board"][pdu[0]] = pdu[1:]
        # The keys reach the board at the link's next connection events.
        self.grant(self.now + 200 * MS)
        return keys

    def accept_encryption(self, device, ltk, ediv=None, rand=None):
        """Answers the board's encryption request as peripheral with [ltk]
        (None: key missing); checks EDIV and Rand when given. 0, or the
        status sent."""
        req = self.enc_next(device)
        got_ediv, got_rand = struct.unpack_from("<HQ", req)
        if ltk is None or (ediv is not None and (got_ediv, got_rand) != (ediv, rand)):
            self.send(ENC, device, b"\x06" + bytes(8))
            return 0x06
        skds = os.urandom(8)
        self.send(ENC, device, b"\x00" + skds)
        sk = aes_e(ltk, req[10:18] + skds)
        proof = self.enc_next(device)
        if proof != aes_e(sk, bytes(16)):
            self.send(ENC, device, b"\x3d" + bytes(16))
            return 0x3D
        self.send(ENC, device, b"\x00" + aes_e(sk, b"\xff" * 16))
        return 0

    # --- the peer as peripheral ------------------------------------------------------------
    def advertise(self, device, ad, sd=b"", interval=160, pdu_type=0, rssi=-50, tx_power=0, addr=None):
        """Starts [device]'s advertising: [interval] in 0.625 ms units, [pdu_type]
        0 ADV_IND, 2 ADV_NONCONN_IND, 6 ADV_SCAN_IND; the board hears it at [rssi]."""
        addr = self.address(device) if addr is None else addr
        self.own[device] = addr
        self.send(ADV, device, struct.pack("<B6sBIIb", 1, addr, pdu_type, interval, interval, tx_power)
                  + bytes([len(ad)]) + ad + bytes([len(sd)]) + sd + struct.pack("<b", rssi))

    def stop_advertising(self, device):
        self.send(ADV_STOP, device, b"")

    def serve(self, device, server):
        """Answers the board's ATT requests on [device]'s links with [server]."""
        self.servers[device] = server
        server.peer, server.device = self, device

    def _serve(self, device, pdu):
        server = self.servers.get(device)
        if server is None:
            return False
        rsp = server.handle(pdu)
        if rsp is not None:
            self.l2cap(device, CID_ATT, rsp)
        return True


def start_board(env, program, fresh=True, **board_kw):
    """Starts the board with [program] as code.py (on a fresh drive unless
    [fresh] is false) and a Peer on its link: (board, peer). The program's
    own services and links alone: the Bluetooth LE workflow stays off."""
    if fresh:
        env.fresh_drive()
        mput(env.flash, "settings.toml", "FERROLODE_BLE_WORKFLOW = false\n")
    mput(env.flash, "code.py", program)
    sock = os.path.join(env.tmp, "ble.sock")
    board = env.board(extra=["--ble=" + sock], **board_kw)
    return board, Peer(sock)


def uuid16(v):
    return struct.pack("<H", v)


class GattServer:
    """A GATT server of the peer, from the Core spec: primary services with
    characteristics (declaration, value, a CCC for notify or indicate,
    further descriptors). [services]: [(uuid, [(uuid, props, value,
    [(desc uuid, value)])])] with UUIDs as wire bytes. [errors] maps a handle
    to the ATT error its reads and writes get; [silent] leaves requests
    unanswered."""

    def __init__(self, services, mtu=247):
        self.attrs = []  # [handle, type bytes, value bytearray]
        self.mtu_max, self.mtu = mtu, 23
        self.errors, self.silent = {}, False
        self.writes, self.prepared, self.confirmations = [], [], 0
        self.values = {}  # characteristic index -> value handle
        self.ccc = {}     # value handle -> CCC handle
        h = 1
        for suuid, chars in services:
            start = h
            self.attrs.append([h, uuid16(0x2800), bytearray(suuid)])
            h += 1
            for cuuid, props, value, descs in chars:
                self.attrs.append([h, uuid16(0x2803), bytearray(struct.pack("<BH", props, h + 1) + cuuid)])
                self.attrs.append([h + 1, bytes(cuuid), bytearray(value)])
                self.values[len(self.values)] = h + 1
                vh = h + 1
                h += 2
                if props & 0x30:
                    self.attrs.append([h, uuid16(0x2902), bytearray(2)])
                    self.ccc[vh] = h
                    h += 1
                for duuid, dvalue in descs:
                    self.attrs.append([h, bytes(duuid), bytearray(dvalue)])
                    h += 1
            self.attrs[start - 1].append(h - 1)  # the service's end handle

    def attr(self, handle):
        for a in self.attrs:
            if a[0] == handle:
                return a
        return None

    def _error(self, op, handle, code):
        return struct.pack("<BBHB", 0x01, op, handle, code)

    def _by_type(self, start, end, type_, group):
        out, size = b"", None
        for a in self.attrs:
            if not (start <= a[0] <= end) or a[1] != type_:
                continue
            head = struct.pack("<HH", a[0], a[3]) if group else struct.pack("<H", a[0])
            item = head + bytes(a[2][:self.mtu - 2 - len(head)])
            if size is None:
                size = len(item)
            if len(item) != size or 2 + len(out) + size > self.mtu:
                break
            out += item
        return size, out

    def handle(self, pdu):
        op = pdu[0]
        if self.silent and not op & 0x40 and op != 0x1E:
            return None
        if op == 0x02:
            self.mtu = max(23, min(struct.unpack_from("<H", pdu, 1)[0], self.mtu_max))
            return struct.pack("<BH", 0x03, self.mtu_max)
        if op in (0x10, 0x08):
            start, end = struct.unpack_from("<HH", pdu, 1)
            size, out = self._by_type(start, end, bytes(pdu[5:]), op == 0x10)
            if not out:
                return self._error(op, start, 0x0A)
            return bytes([op + 1, size]) + out
        if op == 0x06:
            start, end, type_ = struct.unpack_from("<HHH", pdu, 1)
            out = b"".join(struct.pack("<HH", a[0], a[3]) for a in self.attrs
                           if start <= a[0] <= end and a[1] == uuid16(type_) and bytes(a[2]) == bytes(pdu[7:]))
            return b"\x07" + out[:self.mtu - 1] if out else self._error(op, start, 0x0A)
        if op == 0x04:
            start, end = struct.unpack_from("<HH", pdu, 1)
            found = [a for a in self.attrs if start <= a[0] <= end]
            if not found:
                return self._error(op, start, 0x0A)
            fmt = 1 if len(found[0][1]) == 2 else 2
            out = b""
            for a in found:
                if (len(a[1]) == 2) != (fmt == 1) or 2 + len(out) + 2 + len(a[1]) > self.mtu:
                    break
                out += struct.pack("<H", a[0]) + a[1]
            return bytes([0x05, fmt]) + out
        if op in (0x0A, 0x0C):
            handle = struct.unpack_from("<H", pdu, 1)[0]
            offset = struct.unpack_from("<H", pdu, 3)[0] if op == 0x0C else 0
            a = self.attr(handle)
            if a is None:
                return self._error(op, handle, 0x01)
            if handle in self.errors:
                return self._error(op, handle, self.errors[handle])
            return bytes([op + 1]) + bytes(a[2][offset:offset + self.mtu - 1])
        if op in (0x12, 0x52):
            handle = struct.unpack_from("<H", pdu, 1)[0]
            a = self.attr(handle)
            code = 0x01 if a is None else self.errors.get(handle)
            if code is None:
                a[2][:] = pdu[3:]
                self.writes.append((op, handle, bytes(pdu[3:])))
            if op == 0x52:
                return None
            return self._error(op, handle, code) if code else b"\x13"
        if op == 0x16:
            handle, offset = struct.unpack_from("<HH", pdu, 1)
            self.prepared.append((handle, offset, bytes(pdu[5:])))
            return b"\x17" + bytes(pdu[1:])
        if op == 0x18:
            if pdu[1:2] == b"\x01":
                for handle, offset, data in self.prepared:
                    a = self.attr(handle)
                    a[2][offset:offset + len(data)] = data
                self.writes.append((0x18, self.prepared[0][0] if self.prepared else 0, b""))
            self.prepared = []
            return b"\x19"
        if op == 0x1E:
            self.confirmations += 1
            return None
        if op & 0x40 or op & 1:
            return None
        return self._error(op, 0, 0x06)

    def notify(self, index, value, indicate=False):
        """Sends a notification (or indication) of characteristic [index]."""
        handle = self.values[index]
        self.peer.l2cap(self.device, CID_ATT, struct.pack("<BH", 0x1D if indicate else 0x1B, handle) + value)
