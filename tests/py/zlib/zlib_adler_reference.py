# Adler-32 trailers over data of every kind: zlib streams of stored blocks
# built here, with the checksum worked out by a plain model, decode to their
# data; a trailer one off from the model's is refused. The lengths cross the
# checksum's sixteen-byte steps and its reduction stretch (5552 bytes), and
# the data holds bytes up to 255, so that the sums are as large as they get.
import zlib


def adler32_model(data):
    s1, s2 = 1, 0
    for b in data:
        s1 = (s1 + b) % 65521
        s2 = (s2 + s1) % 65521
    return s2 << 16 | s1


def stored_stream(data, adler):
    out = bytearray(b"\x78\x01")
    pos = 0
    while True:
        piece = data[pos:pos + 65535]
        pos += len(piece)
        final = pos >= len(data)
        n = len(piece)
        out += bytes([1 if final else 0, n & 255, n >> 8, ~n & 255, (~n >> 8) & 255])
        out += piece
        if final:
            break
    out += bytes([adler >> 24, (adler >> 16) & 255, (adler >> 8) & 255, adler & 255])
    return bytes(out)


def lcg_bytes(n, seed):
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = x >> 23
    return bytes(out)


KINDS = (
    ("ff", lambda n: b"\xff" * n),
    ("random", lambda n: lcg_bytes(n, n)),
    ("ramp", lambda n: bytes(255 - i % 256 for i in range(n))),
    ("zeros", lambda n: bytes(n)),
)
MAKE = dict(KINDS)
CASES = [(n, k) for n in (0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5568, 11104, 11121) for k, _ in KINDS]
CASES += [(65536, "ff"), (65536 + 5552 * 3 + 9, "random"), (200003, "ff"), (140000, "ramp")]

for n, kind in CASES:
    data = MAKE[kind](n)
    adler = adler32_model(data)
    out = zlib.decompress(stored_stream(data, adler))
    bad = stored_stream(data, adler ^ 1)
    try:
        zlib.decompress(bad)
        refused = False
    except Exception:
        refused = True
    print(n, kind, hex(adler), bytes(out) == data, refused)
