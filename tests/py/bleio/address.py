# Addresses: construction and its checks, properties, constants, equality,
# hash and the printed form.
from _bleio import Address

a = Address(bytes([1, 2, 3, 4, 5, 6]))
print(a, a.address_bytes, a.type)
print(Address(b"\xab\x00\x00\x00\x00\x00"))
print(Address(b"123456", 1) == Address(b"123456", address_type=1))
print(Address(b"123456", Address.RANDOM_STATIC) == Address(b"123456", 1))
x, y = Address(b"123456", 0), Address(b"123456", 3)
print(x == y, hash(x) ^ hash(y), x == x.address_bytes, x != y)
print(Address.PUBLIC, Address.RANDOM_STATIC, Address.RANDOM_PRIVATE_RESOLVABLE, Address.RANDOM_PRIVATE_NON_RESOLVABLE)
import array
print(Address(bytearray(6)), Address(memoryview(b"abcdef")), Address(array.array("B", [9] * 6)))
for args, kw in (((b"12345",), {}), ((b"1234567",), {}), ((5,), {}), ((b"123456", 4), {}),
                 ((b"123456", -1), {}), ((b"123456", "x"), {}), ((), {}), ((b"123456",), {"kind": 1})):
    try:
        Address(*args, **kw)
        print("accepted")
    except Exception as e:
        print(type(e).__name__, e)
for attr in ("type", "address_bytes"):
    try:
        setattr(a, attr, 1)
    except AttributeError as e:
        print("AttributeError", e)
