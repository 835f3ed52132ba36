# Packed bytes and unpacked values for a table of formats and values, under
# each byte-order prefix; the expected output is CPython's struct.
import struct

CASES = [
    ("b", (-128,)), ("B", (255,)), ("h", (-32768,)), ("H", (65535,)),
    ("i", (-2147483648,)), ("I", (4294967295,)), ("l", (-1,)), ("L", (123456789,)),
    ("q", (-9223372036854775808,)), ("Q", (18446744073709551615,)), ("q", (2 ** 40,)),
    ("e", (0.5,)), ("e", (65504.0,)), ("e", (-2.0,)), ("e", (float("inf"),)),
    ("f", (1.5,)), ("f", (-0.0,)), ("d", (0.25,)), ("d", (-1024.5,)),
    ("3h", (1, -2, 3)), ("2x", ()), ("bxh", (1, 2)), ("0i", ()), ("5s", (b"abc",)),
    ("5s", (b"abcdefg",)), ("0s", (b"zz",)), ("s", (b"q",)), ("2s3B", (b"hi", 1, 2, 3)),
    ("010b", tuple(range(10))),
]

for prefix in ("<", ">", "!"):
    for fmt, values in CASES:
        if values is None:
            continue
        full = prefix + fmt
        data = struct.pack(full, *values)
        print(full, struct.calcsize(full), data.hex(), struct.unpack(full, data))

# Native alignment where the board and CPython agree (no 8-byte items).
for fmt, values in [("bi", (1, 2)), ("bh", (1, 2)), ("bhb", (1, 2, 3)), ("b3si", (1, b"xyz", 7)),
                    ("bf", (1, 0.5)), ("bbbbi", (1, 2, 3, 4, 5)), ("", ())]:
    for prefix in ("@", ""):
        full = prefix + fmt
        data = struct.pack(full, *values)
        print(repr(full), struct.calcsize(full), data.hex(), struct.unpack(full, data))

# pack_into / unpack_from at offsets, negative ones counting from the end.
buf = bytearray(12)
struct.pack_into("<hh", buf, 2, 0x1234, -1)
struct.pack_into(">I", buf, -4, 0xdeadbeef)
print(buf.hex())
print(struct.unpack_from("<hh", buf, 2), struct.unpack_from(">I", buf, -4), struct.unpack_from("<B", buf))
print(struct.unpack_from("<H", buffer=buf, offset=3))

# Native alignment at every offset inside a buffer: the padding follows the
# format's start, not the buffer's.
for fmt, values in [("bi", (1, -2)), ("bh", (3, -4)), ("bhb", (5, 6, 7)), ("bf", (8, 0.5))]:
    for offset in range(4):
        buf = bytearray(12)  # zeros: the board leaves padding bytes as they were (struct_board.py)
        struct.pack_into(fmt, buf, offset, *values)
        print(fmt, offset, buf.hex(), struct.unpack_from(fmt, buf, offset), struct.unpack_from("@" + fmt, bytes(buf), offset))
print(struct.unpack("<qQ", b"\xff" * 16))
