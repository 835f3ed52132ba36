# UUIDs: the three written forms, their parts, packing, equality, hash and
# the printed form, and every refusal.
from _bleio import UUID

u = UUID(0x180F)
print(u, u.size, u.uuid16, hasattr(u, "uuid128"))
for v in (0, 65535):
    print(UUID(v))
t = UUID("0000180F-0000-1000-8000-00805F9B34FB")
print(t, t.size, hex(t.uuid16))
print(UUID("1234abcd-0000-0000-0000-000000000000").uuid16 == 0xABCD)
print(t.uuid128 == bytes(reversed(bytes.fromhex("0000180F00001000800000805F9B34FB"))))
b = UUID(bytearray(16))
print(b, b.uuid16, b.uuid128)
raw = bytes(range(16))
print(UUID(raw).uuid128 == raw)

# A 16-bit UUID is the 128-bit one with only its two bytes set.
z = UUID("0000180f-0000-0000-0000-000000000000")
print(u == z, hash(u), hash(z), u == t, u == 0x180F, u == "x", u != z)
print(UUID(5) == UUID(5), {UUID(5): 1}[UUID(5)])

bad = [65536, -1, "0000180F-0000-1000-8000-00805F9B34F", "0000180F0-000-1000-8000-00805F9B34FB",
       "0000180G-0000-1000-8000-00805F9B34FB", "0000180F00001000800000805F9B34FB0000",
       True, 1.5, None, u, bytes(15), b"0000180F-0000-1000-8000-00805F9B34FB", 2**40]
for v in bad:
    try:
        UUID(v)
        print("accepted", v)
    except Exception as e:
        print(type(e).__name__, e)
for args in ((), (1, 2)):
    try:
        UUID(*args)
    except TypeError as e:
        print("TypeError", e)
try:
    UUID(value=1)
except TypeError as e:
    print("TypeError", e)
try:
    u.uuid128
except AttributeError as e:
    print("AttributeError", e)

buf = bytearray(b"\xee\xee\xee")
u.pack_into(buf)
print(buf)
u.pack_into(buf, offset=1)
print(buf)
big = bytearray(17)
t.pack_into(big, offset=1)
print(big[1:] == t.uuid128, big[0])
for call in (lambda: u.pack_into(bytearray(2), offset=1), lambda: u.pack_into(bytearray(2), offset=3),
             lambda: u.pack_into(bytes(2)), lambda: u.pack_into(bytearray(2), 0),
             lambda: t.pack_into(bytearray(15))):
    try:
        call()
    except Exception as e:
        print(type(e).__name__, e)
