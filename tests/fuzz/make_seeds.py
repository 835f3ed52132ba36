#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora, tests/fuzz/corpus/<target>/: FAT12,
FAT16, FAT32 and exFAT images with files (made by dosfstools, mtools and
exfatprogs, trailing zeros cut: the target reads the rest as zeros), JSON
texts, msgpack made by python3-msgpack, .npy files made by NumPy and text
tables, regular expressions with subjects, zlib, raw and gzip streams,
Python sources, GIF and JPEG files made by PIL, gifsicle and cjpeg, and
.krx files of this compiler (written by test_krx).

  /usr/bin/python3 tests/fuzz/make_seeds.py --build build
"""
import argparse
import gzip
import io
import json
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

import msgpack
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def sh(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def fat_images(tmp):
    files = {"hello.txt": b"hello\n", "A long file name.text": bytes(range(256)) * 5, "empty": b""}
    kinds = [  # (name, mkfs command, KiB)
        ("fat12", ["mkfs.fat", "-n", "SEED12"], 160),
        ("fat16", ["mkfs.fat", "-F", "16", "-s", "1", "-n", "SEED16"], 2200),
        ("fat32", ["mkfs.fat", "-F", "32", "-s", "1", "-n", "SEED32"], 34000),
    ]
    for name, mkfs, kib in kinds:
        img = os.path.join(tmp, name + ".img")
        sh(*mkfs, "-C", img, str(kib))
        sh("mmd", "-i", img, "::sub", "::sub/deeper", env=MTOOLS_ENV)
        for fname, data in files.items():
            src = os.path.join(tmp, "src")
            with open(src, "wb") as f:
                f.write(data)
            sh("mcopy", "-i", img, src, "::" + fname, env=MTOOLS_ENV)
            sh("mcopy", "-i", img, src, "::sub/deeper/" + fname, env=MTOOLS_ENV)
        put("fuzz_ff", name, open(img, "rb").read().rstrip(b"\0"))
    img = os.path.join(tmp, "exfat.img")
    with open(img, "wb") as f:
        f.truncate(4 << 20)
    sh("mkfs.exfat", "-b", "4096", "-c", "4096", "-L", "SEEDEX", img)
    put("fuzz_ff", "exfat", open(img, "rb").read().rstrip(b"\0"))


def json_texts():
    docs = ['{"a": [1, 2.5, -3e-2, true, false, null], "b": {"c": "d\\u00e9\\n\\"q\\""}}',
            '[[], {}, "", 0, -0, 1e300, 123456789012345678901234567890]', '"\\ud83d\\ude00 \\t\\\\"',
            ' \n\t[1 , 2 ]\r\n', '3.25', 'null', '{"k": [{"x": [[[[1]]]]}]}']
    for i, d in enumerate(docs):
        json.loads(d)
        put("fuzz_json", "doc%d.json" % i, d)
    # Not JSON to CPython: the board's lenient parser takes a number as a key.
    put("fuzz_json", "number_key.json", '{"a": [1, -3e-1], 2.5 -3e-2}')


def msgpack_values():
    values = [None, True, [1, -1, 127, 128, -32, -33, 255, 256, 65535, 65536, 2**32, -2**31 - 1, 2**63, -2**63],
              {"a": 1, "b": [b"bytes", "str\u00e9"], 3: {4: (5, 6)}}, 1.5, "x" * 40, b"y" * 300,
              msgpack.ExtType(5, b"ext"), [msgpack.ExtType(1, b"1234"), msgpack.ExtType(2, b"12345678")],
              {str(i): i for i in range(20)}, list(range(20)), {(float("nan"), 1): 2, "k": [float("nan")]}]
    for i, v in enumerate(values):
        put("fuzz_msgpack", "value%d" % i, msgpack.packb(v, use_bin_type=True, use_single_float=True))
    put("fuzz_msgpack", "two_values", msgpack.packb([1, 2]) + msgpack.packb({"x": None}))


def npy_files():
    arrays = [np.arange(12, dtype=np.uint8).reshape(3, 4), np.array([-1, 2, -3], dtype=np.int16),
              np.linspace(0, 1, 5, dtype=np.float32), np.zeros((2, 0), dtype=np.uint16), np.array(True),
              np.arange(6, dtype=np.int8).reshape(1, 2, 3), np.array([1.5, -2.25], dtype=np.float64),
              np.asfortranarray(np.arange(6, dtype=np.int16).reshape(2, 3))]
    for i, a in enumerate(arrays):
        b = io.BytesIO()
        np.save(b, a)
        put("fuzz_zivo_files", "array%d.npy" % i, b.getvalue())
    put("fuzz_zivo_files", "table.txt", "# x, y, z\n1,2,3\n4.5,-6,7e2\n% note\n8, 9 ,10\n")
    put("fuzz_zivo_files", "spaces.txt", "1 2 3\n  4\t5 6\n\n7 8 9\n")


def patterns():
    cases = [(b"a(b|c)*d", b"xxabcbcdyy"), (b"^[a-z0-9_]+@[^\\s.]+\\.(com|org)$", b"name_1@host.org"),
             (b"[\\d\\s\\w]+?x{2,3}", b"12 ab\t\n\r\x0b\x0cxxx"), (b"(?:ab)+|[^a-c]*", b"ababz"),
             (b"(a)(b)?(c)", b"ac"), (b"\\bword\\b", b"a word here"), (b"[\\]\\-^]", b"x]-^"),
             (b".*?(\\d+)\\D*$", b"abc 123 def"), (b"(a|aa)*c", b"aaaab"), (b"\\S\\W\\D", b"a 1!x_")]
    for i, (p, s) in enumerate(cases):
        put("fuzz_re", "case%d" % i, p + b"\0" + s)


def streams():
    text = b"The quick brown fox jumps over the lazy dog. " * 20 + bytes(range(256))
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    put("fuzz_zlib", "raw", b"\0" + raw.compress(text) + raw.flush())
    put("fuzz_zlib", "zlib", b"\1" + zlib.compress(text, 9))
    put("fuzz_zlib", "stored", b"\1" + zlib.compress(b"abc" * 10, 0))
    put("fuzz_zlib", "gzip", b"\2" + gzip.compress(text, mtime=0))
    put("fuzz_zlib", "empty", b"\1" + zlib.compress(b""))


def sources():
    progs = ["x = [i * i for i in range(10) if i % 2]\nprint(x, {k: v for k, v in zip('ab', (1, 2))})\n",
             "def f(a, b=2, *args, c, **kw):\n    '''doc'''\n    return a + b\n\nclass C(object):\n"
             "    @property\n    def p(self):\n        return lambda y: y ** 2\n",
             "try:\n    raise ValueError('e') from None\nexcept (ValueError, KeyError) as e:\n    pass\n"
             "finally:\n    del e\nwith open('f') as a, open('g') as b:\n    pass\n",
             "async def main():\n    async with x as y:\n        await y\n    async for z in y:\n        yield z\n",
             "a = 0x1F + 0o7 + 0b1 + 1_000 + 1.5e-3 + 3j\nb = f'{a!r:>10} {{x}}' 'and' r'\\n' + str(b'\\x00')\n"
             "c = a if b else not a and (a or b) is not None\nd = x[1:2, ::3]\nglobal g\nnonlocal_ = 1\n"]
    for i, p in enumerate(progs):
        compile(p, "seed", "exec")
        put("fuzz_parse", "prog%d.py" % i, p)


def bmp_files():
    """BMP files of every depth the reader takes: PIL's (1, P, L, RGB, RGBA)
    and the writer of the reader's checks (2/4-bit, 16-bit with masks, 108- and
    124-byte headers, colours-used 1)."""
    import sys
    from PIL import Image
    sys.path.insert(0, os.path.join(HERE, "..", "ref"))
    from bmpfiles import write_bmp
    for mode in ("1", "P", "L", "RGB", "RGBA"):
        img = Image.new(mode, (13, 5))
        img.putdata([(i * 37) % 256 if mode in ("P", "L") else (i % 2) * 255 if mode == "1" else
                     tuple((i * k) % 256 for k in range(3 if mode == "RGB" else 4)) for i in range(65)])
        buf = io.BytesIO()
        img.save(buf, "BMP")
        put("fuzz_bmp", "pil_%s.bmp" % mode, buf.getvalue())
    table = [0x00102030, 0xFF405060, 0x00FFFFFF, 0x00000080]
    put("fuzz_bmp", "w2.bmp", write_bmp(9, 3, 2, [i % 4 for i in range(27)], table=table))
    put("fuzz_bmp", "w4_used1.bmp", write_bmp(5, 2, 4, [i % 2 for i in range(10)], table=[], colors_used=1))
    put("fuzz_bmp", "w16_565.bmp", write_bmp(7, 2, 16, [i * 4099 % 65536 for i in range(14)], compression=3,
                                             masks=(0xF800, 0x07E0, 0x001F)))
    put("fuzz_bmp", "w16_v4.bmp", write_bmp(3, 3, 16, [0x7FFF] * 9, header_size=108, masks=(0x7C00, 0x3E0, 0x1F)))
    put("fuzz_bmp", "w32_v5.bmp", write_bmp(4, 2, 32, [0x11223344] * 8, header_size=124, compression=3,
                                            masks=(0xFF0000, 0xFF00, 0xFF)))


def gif_files():
    """The GIF files of the player's reference check (PIL's, reworked by
    gifsicle), and a few of its damaged ones."""
    import random
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "ref"))
    import check_ondiskgif
    rng = random.Random(102)
    cases = check_ondiskgif.files(rng)
    for i, (_, data, _) in enumerate(cases):
        put("fuzz_gif", "gif%02d.gif" % i, data)
    for i, (_, data) in enumerate(check_ondiskgif.hostile(rng, cases)[-5:]):
        put("fuzz_gif", "hostile%d.gif" % i, data)


def jpeg_files():
    """The JPEG images of the decoder's reference check (PIL's and cjpeg's,
    the unsupported variants among them)."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "ref"))
    import numpy
    import check_jpegio
    rng = numpy.random.default_rng(101)
    images = check_jpegio.good_images(rng) + check_jpegio.unsupported_images(rng)
    for i, (_, data) in enumerate(images):
        if len(data) < 20000:
            put("fuzz_jpeg", "jpeg%02d.jpg" % i, data)


def bitmaptools_programs():
    """Programs of calls for fuzz_bitmaptools: seven 8 x 8 bitmaps (the last
    read-only, over 64 bytes), then per call a function, a count of positional
    arguments, a bitmap and argument bytes (small numbers mostly)."""
    import random
    rng = random.Random(24)
    head = bytes([7, 7] * 7) + bytes(range(64))
    for function in range(12):
        for variant in range(2):
            calls = bytearray()
            for _ in range(6):
                calls += bytes([function | (rng.randrange(4) << 5), rng.randrange(8), rng.randrange(7)])
                calls += bytes(rng.choice([rng.randrange(0x40), rng.randrange(256)]) for _ in range(24))
            put("fuzz_bitmaptools", "f%02d_%d" % (function, variant), head + bytes(calls))


def ble_frames():
    """Peer sessions for fuzz_ble_link: records of a delay (0.1 ms units) and a
    frame (u16 body length, kind, device, u64 ns, body)."""
    def frame(kind, device, body, delay=10):
        return bytes([delay]) + struct.pack("<HBBQ", len(body), kind, device, 0) + body

    def l2cap(device, cid, pdu, delay=10):
        return frame(9, device, struct.pack("<HH", len(pdu), cid) + pdu, delay)

    peer = bytes([1, 0x22, 0x33, 0x44, 0x55, 0xC0])
    connect = frame(6, 0, struct.pack("<B6sHHHBB", 1, peer, 24, 0, 400, 1, 27))
    att = [b"\x02\xf7\x00", b"\x10\x01\x00\xff\xff\x00\x28", b"\x08\x01\x00\xff\xff\x03\x28",
           b"\x04\x01\x00\xff\xff", b"\x0a\x03\x00", b"\x12\x04\x00\x01\x00", b"\x12\x03\x00hello",
           b"\x0c\x03\x00\x01\x00", b"\x0a\x07\x00", b"\x16\x03\x00\x00\x00ab", b"\x06\x01\x00\xff\xff\x00\x28\x0f\x18"]
    put("fuzz_ble_link", "peripheral_att", connect + b"".join(l2cap(0, 4, p) for p in att))
    preq = bytes([1, 3, 0, 1, 16, 3, 3])
    smp = [preq, b"\x03" + bytes(16), b"\x04" + bytes(16)]
    put("fuzz_ble_link", "peripheral_smp", connect + b"".join(l2cap(0, 6, p) for p in smp)
        + frame(8, 0, struct.pack("<HQ", 0, 0) + bytes(8)) + frame(8, 0, bytes(16)))
    put("fuzz_ble_link", "encrypt_stored", connect + frame(8, 0, struct.pack("<HQ", 0x1234, 99) + bytes(8)))
    # Device 3 advertises at the address the target connects to; its answers
    # to the board's client follow.
    dev3 = bytes([4, 0x22, 0x33, 0x44, 0x55, 0xC3])
    adv = frame(4, 3, struct.pack("<B6sBIIb", 1, dev3, 0, 160, 160, 0) + b"\x03\x02\x01\x06" + b"\x00" + b"\xc4", 200)
    answers = [b"\x03\x17\x00", b"\x11\x06\x01\x00\x05\x00\x0f\x18", b"\x01\x10\x06\x00\x0a",
               b"\x0b\x42", b"\x17\x03\x00\x00\x00" + bytes(18), b"\x13", b"\x1b\x03\x00\x01",
               b"\x1d\x03\x00\x02", b"\x02\x03\x00\x01\x01\x10\x03\x03"]
    put("fuzz_ble_link", "central_client", adv + frame(4, 2, struct.pack("<B6sBIIb", 1, peer, 6, 32, 32, 0)
                                                       + b"\x00\x00\xd8")
        + b"".join(l2cap(3, 4, p, 50) for p in answers) + l2cap(3, 6, answers[-1]) + frame(7, 3, b"\x13"))
    put("fuzz_ble_link", "malformed", connect + frame(0x77, 0, b"\x00") + connect)
    # The target's bonded peer from two private addresses made with its
    # identity key (0x20..0x2F): encryption with the bond's key, a
    # subscription, the link's end and a new link.
    rpa1, rpa2 = bytes.fromhex("5e5928112273"), bytes.fromhex("7482f0445566")
    bonded = [frame(6, 1, struct.pack("<B6sHHHBB", 1, rpa1, 24, 0, 400, 1, 27)),
              frame(8, 1, struct.pack("<HQ", 0x1234, 99) + bytes(8)), frame(8, 1, bytes(16)),
              l2cap(1, 4, b"\x12\x04\x00\x01\x00"), frame(7, 1, b"\x13"),
              frame(6, 1, struct.pack("<B6sHHHBB", 1, rpa2, 24, 0, 400, 1, 27)), l2cap(1, 4, b"\x0a\x04\x00")]
    put("fuzz_ble_link", "bonded_private_address", b"".join(bonded))


def file_transfer_sessions():
    """Packet sequences for fuzz_file_transfer: records of a packet's length
    and bytes, 255 running the engine; the commands of the file-transfer
    protocol as a peer sends them."""
    def pk(*packets):
        return b"".join(bytes([len(p)]) + p for p in packets)
    run = b"\xff"

    def path(op, p, fmt="<BBH", *fields):
        return struct.pack(fmt, op, 0, len(p), *fields) + p
    code = b"print('hi')\n"
    write = struct.pack("<BBHIQI", 0x20, 0, 8, 0, 1700000001500000000, len(code)) + b"/code.py"
    data = struct.pack("<BBHII", 0x22, 0, 0, 0, len(code)) + code
    put("fuzz_file_transfer", "write", pk(write) + run + pk(data) + run)
    put("fuzz_file_transfer", "read_paced", pk(struct.pack("<BBHII", 0x10, 0, 8, 0, 5) + b"/code.py") + run
        + pk(struct.pack("<BBHII", 0x12, 0, 0, 5, 100)) + run)
    put("fuzz_file_transfer", "listdir", pk(path(0x50, b"/")) + run + pk(path(0x50, b"/lib/")) + run)
    put("fuzz_file_transfer", "tree", pk(struct.pack("<BBHIQ", 0x40, 0, 2, 0, 0) + b"/d") + run
        + pk(struct.pack("<BBHIQI", 0x20, 0, 4, 0, 0, 3) + b"/d/f") + run
        + pk(struct.pack("<BBHII", 0x22, 0, 0, 0, 3) + b"abc") + run
        + pk(struct.pack("<BBHH", 0x60, 0, 2, 2) + b"/d /e") + run + pk(path(0x30, b"/e")) + run)
    long = b"/" * 590 + b"x"
    cmd = struct.pack("<BBHIQI", 0x20, 0, len(long), 100, 0, 5000) + long
    put("fuzz_file_transfer", "long_path_grants", pk(cmd[:200], cmd[200:400], cmd[400:]) + run
        + pk(struct.pack("<BBHII", 0x22, 0, 0, 100, 412) + bytes(150), bytes(150), bytes(124)) + run
        + pk(struct.pack("<BBHII", 0x12, 0, 0, 0, 9)) + run)


def krx_files(build):
    out = os.path.join(CORPUS, "fuzz_krx")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, KRX_SEED_DIR=out)
    subprocess.run([os.path.join(build, "test_krx"), "--gtest_filter=*CompilerOutputRoundTripsAndRuns*"], check=True,
                   env=env, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="a build tree with test_krx")
    args = ap.parse_args()
    shutil.rmtree(CORPUS, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        fat_images(tmp)
    json_texts()
    msgpack_values()
    npy_files()
    patterns()
    streams()
    sources()
    bmp_files()
    bitmaptools_programs()
    ble_frames()
    file_transfer_sessions()
    gif_files()
    jpeg_files()
    krx_files(os.path.abspath(args.build))


if __name__ == "__main__":
    main()
