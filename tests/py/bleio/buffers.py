# CharacteristicBuffer and PacketBuffer on local characteristics, without a
# peer: construction checks, time-outs, stream operations, packet lengths,
# writes without a link, deinit.
import time
from _bleio import UUID, Service, Characteristic, CharacteristicBuffer, PacketBuffer, Descriptor

s = Service(UUID(0x1800))
R, W, N = Characteristic.READ, Characteristic.WRITE, Characteristic.NOTIFY
c = Characteristic.add_to_service(s, UUID(0x2A00), properties=R | W, max_length=20)
n = Characteristic.add_to_service(s, UUID(0x2A01), properties=R | N, max_length=512)

b = CharacteristicBuffer(c)
print(b, b.in_waiting)
t0 = time.monotonic()
print(b.read(10), round(time.monotonic() - t0))
print(b.read(0), b.readline())
b2 = CharacteristicBuffer(c, timeout=0)
print(b2.read(1), b2.readinto(bytearray(3)))
b2.reset_input_buffer()
print(list(b2))
for kw in ({"timeout": -0.5}, {"buffer_size": 0}, {"timeout": "x"}, {"buffer_size": 32769}):
    try:
        CharacteristicBuffer(c, **kw)
    except Exception as e:
        print(type(e).__name__, e)
for obj in (5, s):
    try:
        CharacteristicBuffer(obj)
    except TypeError as e:
        print("TypeError", e)
print(hasattr(b, "write"))
b.deinit()
b.deinit()
for call in (lambda: b.read(1), lambda: b.in_waiting, lambda: b.reset_input_buffer()):
    try:
        call()
    except ValueError as e:
        print("ValueError", e)

p = PacketBuffer(c, buffer_size=4)
print(p, p.incoming_packet_length, p.outgoing_packet_length, p.readinto(bytearray(4)))
try:
    p.write(b"x")
except Exception as e:
    print(type(e).__name__, e)
q = PacketBuffer(n, buffer_size=4, max_packet_size=244)
print(q.incoming_packet_length, q.write(b"hello"))
try:
    q.outgoing_packet_length
except ValueError as e:
    print("ValueError", e)
for args, kw in (((c,), {}), ((c,), {"buffer_size": 0}), ((c,), {"buffer_size": 1, "max_packet_size": 0}),
                 ((c,), {"buffer_size": 1, "max_packet_size": "x"}), ((c,), {"buffer_size": 2000, "max_packet_size": 20}),
                 ((c,), {"buffer_size": 1, "max_packet_size": 40000}), ((c,), {"buffer_size": 1365, "max_packet_size": 22}),
                 ((5,), {"buffer_size": 1})):
    try:
        PacketBuffer(*args, **kw).deinit()
        print("made")
    except Exception as e:
        print(type(e).__name__, e)
p.deinit()
p.deinit()
for call in (lambda: p.readinto(bytearray(4)), lambda: p.write(b"x"), lambda: p.incoming_packet_length):
    try:
        call()
    except Exception as e:
        print(type(e).__name__, e)
try:
    p.write(b"x", bogus=1)
except TypeError as e:
    print("TypeError")
