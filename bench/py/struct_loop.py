# struct.pack and struct.unpack of small records in a loop.
import struct

total = 0
buf = bytearray(16)
for i in range(1800000):
    b = struct.pack("<hIf", i % 30000, i, 0.5)
    a, c, d = struct.unpack("<hIf", b)
    struct.pack_into(">HH", buf, 4, a, i & 0xffff)
    total += a + c + struct.unpack_from(">H", buf, 6)[0]
print(total)
