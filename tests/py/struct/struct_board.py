# The board's own struct rules: 8-byte items aligned to 4 under "@", a zero
# count adds no padding, and the exact errors of each function.
import struct


def attempt(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__, e)


for fmt in ("bq", "<bq", "bd", "b0i", "b3si", "", "<", "xxx", "@xxx", ">xxx", "!xxx"):
    print(repr(fmt), struct.calcsize(fmt))
print(struct.pack("bq", 1, -1).hex())

# Format errors: second prefix, blanks, unknown codes (also with count 0), a
# trailing count, "=" refusing numeric items, counts past the machine word.
for fmt in ("<<h", "h h", "z", "0z", "3", "=h", "=3s", "99999999999h", "\x80"):
    attempt(struct.calcsize, fmt)

# Value errors.
for fmt, value in (("B", 256), ("b", -129), ("I", -1), ("q", 2 ** 63), ("Q", 2 ** 64), ("i", 1.5), ("f", "x"),
                   ("s", 5)):
    attempt(struct.pack, fmt, value)
attempt(struct.pack, "hh", 1)
attempt(struct.pack, "hh", 1, 2, 3)
attempt(struct.calcsize, 1)
attempt(struct.calcsize, "b", "b")

# Buffer and offset errors, and what pack_into leaves behind.
buf = bytearray(b"\xaa" * 8)
attempt(struct.pack_into, "<hhh", buf, 0, 1, 2)
print(buf.hex())
buf = bytearray(b"\xaa" * 8)
struct.pack_into("bi", buf, 0, 1, 2)
print(buf.hex())
for offset in (-9, 6, 9):
    attempt(struct.pack_into, "<i", buf, offset, 1)
attempt(struct.pack_into, "<i", b"abcd", 0, 1)
attempt(struct.unpack_from, "<i", buf, 6)
attempt(struct.unpack_from, "<i", buf, 9)
attempt(struct.unpack_from, "<i", buf, -9)
attempt(struct.unpack, "<h", b"abc")
attempt(struct.unpack, "<h", b"a")
print(struct.unpack("<h", b"ab", "ignored"))
print(struct.pack("5s", "ab"), struct.unpack("xx"[:2], b"\x00\x00"), struct.pack(b"<h", 1))
# An empty bytearray or view packed into an 's' field: zeros (its storage is null).
print(struct.pack("3s", bytearray()), struct.pack("2sh", memoryview(bytearray()), 1), struct.pack("0s", bytearray()))
# Huge repeat counts are measured at once and refused past the small-int range.
for fmt in ("1073741823x", "1073741824x", "2147483647x", "2147483647q", "536870912i"):
    attempt(struct.calcsize, fmt)
attempt(struct.unpack_from, "1073741823x", b"")
