# pack of every value kind at its size boundaries, byte for byte against
# python3-msgpack (use_bin_type, single floats), and unpack of the same bytes.
import binascii, io, sys
import msgpack

if sys.implementation.name == "cpython":
    def pack(obj, stream):
        msgpack.pack(obj, stream, use_bin_type=True, use_single_float=True)

    def unpack(stream, **kw):
        return msgpack.unpack(stream, strict_map_key=False, **kw)
else:
    pack = msgpack.pack
    unpack = msgpack.unpack


def ascending(n):
    # Filled in ascending key order, which the board iterates in the same order.
    d = {}
    for k in range(n):
        d[k] = -k
    return d


VALUES = [
    0, 1, 127, 128, 255, 256, 65535, 65536, 2 ** 30, 2 ** 32 - 1, 2 ** 32, 2 ** 63, 2 ** 64 - 1,
    -1, -32, -33, -128, -129, -32768, -32769, -2 ** 31, -2 ** 31 - 1, -2 ** 63,
    None, True, False, 1.5, -2.0, float("inf"), 0.0,
    "", "a" * 31, "b" * 32, "c" * 255, "d" * 256, "e" * 65535, "f" * 65536, "\u00e9", "\u4e2d" * 11,
    b"", b"x" * 255, b"y" * 256, bytearray(300), b"z" * 65535, b"w" * 65536,
    [], (), [1, 2], list(range(15)), list(range(16)), [0] * 65535, [None] * 65536, (1, (2, [3, ()])),
    {}, {1: 2}, ascending(15), ascending(16), {"k": [1, {"n": None}]},
    msgpack.ExtType(5, b""), msgpack.ExtType(1, b"ab"), msgpack.ExtType(127, b"abc"), msgpack.ExtType(0, b"a"),
    msgpack.ExtType(2, b"abcd"), msgpack.ExtType(3, b"12345678"), msgpack.ExtType(4, b"q" * 16),
    msgpack.ExtType(6, b"r" * 17), msgpack.ExtType(7, b"s" * 256), msgpack.ExtType(8, b"t" * 65536),
]

for v in VALUES:
    s = io.BytesIO()
    pack(v, s)
    data = s.getvalue()
    shown = data.hex() if len(data) <= 40 else "%s... %d bytes crc %d" % (data[:4].hex(), len(data), binascii.crc32(data))
    s.seek(0)
    back = unpack(s)
    if isinstance(back, msgpack.ExtType):
        back = ("ext", back.code, back.data)
    print(shown, type(back).__name__, back if len(data) <= 40 else len(back))

s = io.BytesIO(bytes.fromhex("92c403616263cb3ff8000000000000"))
print(unpack(s, use_list=False))
