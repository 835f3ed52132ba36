# Local services, characteristics and descriptors without a peer: the class
# methods' checks and defaults, values, descriptors, deinit and printed forms.
import _bleio
from _bleio import UUID, Service, Characteristic, Descriptor, Attribute

s = Service(UUID(0x180F))
print(s, s.secondary, s.remote, s.characteristics, s.uuid == UUID(0x180F))
u = UUID(0x1234)
print(Service(u).uuid is u, Service(u) == Service(u), Service(u, secondary=True).secondary)
print(Service(UUID("12345678-1234-5678-1234-567812345678")))
for args, kw in (((0x180F,), {}), (("12345678-1234-5678-1234-567812345678",), {}), ((u, True), {}), ((), {})):
    try:
        Service(*args, **kw)
    except TypeError as e:
        print("TypeError", e)
s2 = Service(u)
s2.deinit()
s2.deinit()
print(s2.uuid is u, s2.characteristics)

R, W, N = Characteristic.READ, Characteristic.WRITE, Characteristic.NOTIFY
print(Characteristic.BROADCAST, Characteristic.INDICATE, N, R, W, Characteristic.WRITE_NO_RESPONSE)
c = Characteristic.add_to_service(s, UUID(0x2A19), properties=R | N, max_length=4, fixed_length=True)
print(c, c.properties, c.value, c.descriptors, c.uuid)
print(s.characteristics == (c,))
c.value = b"\x01\x02"
print(c.value)
c.value = b"123456789"
print(c.value)

checks = [
    ((5, u), {}), ((s, 5), {}), ((s, u), {"properties": 64}), ((s, u), {"properties": 63}),
    ((s, u), {"read_perm": 18}), ((s, u), {"read_perm": 273}), ((s, u), {"read_perm": 1}),
    ((s, u), {"write_perm": -1}), ((s, u), {"max_length": -1}), ((s, u), {"max_length": 65536}),
    ((s, u), {"max_length": 3, "initial_value": b"1234"}), ((s, u), {"max_length": 4, "fixed_length": True, "initial_value": b"12"}),
    ((s, u), {"initial_value": 5}), ((s, u), {"user_description": 5}), ((s, u), {"user_description": b"bytes ok"}),
    ((s, u), {"max_length": 0, "fixed_length": True}),
]
for args, kw in checks:
    try:
        x = Characteristic.add_to_service(*args, **kw)
        print("made", x.properties, x.value, x.descriptors)
    except Exception as e:
        print(type(e).__name__, e)

d = Characteristic.add_to_service(s, UUID(0x2A00), properties=R, user_description="Level")
desc = d.descriptors[0]
print(desc, desc.value, desc.characteristic is d)
desc.value = b"other"
print(desc.value)
for args, kw in (((c, u), {"max_length": 4, "fixed_length": True}), ((c, u), {"max_length": 4, "fixed_length": True, "initial_value": None}),
                 ((s, u), {}), ((c, 5), {}), ((c, u), {"read_perm": 50}), ((c, u), {"max_length": 2, "initial_value": b"abc"})):
    try:
        x = Descriptor.add_to_characteristic(*args, **kw)
        print("made", x.value)
    except Exception as e:
        print(type(e).__name__, e)
e = Descriptor.add_to_characteristic(c, UUID(0x2904), max_length=8, fixed_length=True, initial_value=bytes(8))
e.value = b"abc"
print(e.value, len(c.descriptors))
e.value = bytes(range(12))
print(e.value)

for call in (lambda: c.set_cccd(True), lambda: c.set_cccd(notify=True)):
    try:
        print(call())
    except Exception as ex:
        print(type(ex).__name__, ex)
c.deinit()
c.deinit()
for call in (lambda: c.value, lambda: c.uuid, lambda: c.properties, lambda: c.descriptors, lambda: c.set_cccd(),
             lambda: setattr(c, "value", b"1")):
    try:
        call()
    except ValueError as ex:
        print("ValueError", ex)
print(Descriptor.add_to_characteristic(c, u).characteristic is c)
big = Characteristic.add_to_service(s, UUID(0x2A01), properties=R | W, max_length=600)
big.value = bytes(600)
print(len(big.value))
