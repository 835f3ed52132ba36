# The adapter without a peer: its constructor, switching on, address and name,
# advertising and its checks, scans that hear nothing, connect's checks and
# its initiation time-out, bonds.
import _bleio
from _bleio import Address

ad = _bleio.adapter
print(ad.enabled, type(ad.address).__name__, ad.address.type, ad.connected, ad.connections)
# The default name ends in the address's last four hex digits.
print(ad.name == "FERROLODE" + "%02x%02x" % (ad.address.address_bytes[1], ad.address.address_bytes[0]))
ad.name = "x" * 30
print(ad.name, len(ad.name))
ad.name = b"Sensor"
print(ad.name)
try:
    ad.name = 5
except TypeError as e:
    print("TypeError")
try:
    ad.address = Address(b"123456")
except NotImplementedError as e:
    print("NotImplementedError", repr(str(e)))
try:
    ad.advertising = True
except AttributeError as e:
    print("AttributeError", e)

FLAGS = b"\x02\x01\x06"
ad.start_advertising(FLAGS + b"\x05\x09Test")
print(ad.advertising)
try:
    ad.start_advertising(FLAGS)
except OSError as e:
    print("OSError", e.errno)
ad.stop_advertising()
ad.stop_advertising()
print(ad.advertising)

cases = [
    ((FLAGS,), {"interval": 0.02}), ((FLAGS,), {"interval": 10.24}), ((FLAGS,), {"interval": 0.019}),
    ((FLAGS,), {"interval": None}), ((FLAGS,), {"timeout": -1}), ((FLAGS,), {"timeout": 5}),
    ((FLAGS,), {"anonymous": True}), ((bytes(32),), {"scan_response": FLAGS}),
    ((bytes(32),), {"scan_response": FLAGS, "connectable": False}), ((bytes(31),), {"scan_response": FLAGS}),
    ((b"",), {}), ((b"\x00\x00\x00",), {}), ((b"\x05\xff\x01\x02",), {}),
    ((b"\x02\x01\x06\x00\x03\x03\x0f\x18",), {}), ((FLAGS,), {"directed_to": 5, "connectable": False}),
    ((FLAGS,), {"directed_to": 5}), ((5,), {}), ((FLAGS,), {"scan_response": b"\x05\x09ab"}),
    ((FLAGS,), {"connectable": False, "scan_response": FLAGS, "tx_power": 200}),
]
for args, kw in cases:
    try:
        ad.start_advertising(*args, **kw)
        print("advertising", ad.advertising)
        ad.stop_advertising()
    except Exception as e:
        print(type(e).__name__, e)

scan_cases = [
    {"interval": 0.05}, {"interval": 0.05, "window": 0.05}, {"timeout": 0.05}, {"timeout": 0},
    {"interval": 0.0025, "window": 0.0025}, {"interval": 41}, {"interval": 40.959375, "window": 0.1},
    {"prefixes": None}, {"prefixes": b""}, {"prefixes": b"\x02\x09T"}, {"buffer_size": 0}, {"timeout": -1},
    {"timeout": 0.001}, {"timeout": 656}, {"minimum_rssi": 5000},
]
for kw in scan_cases:
    try:
        r = ad.start_scan(**kw)
        print("scanning", type(r).__name__)
        ad.stop_scan()
        print(list(r))
    except Exception as e:
        print(type(e).__name__, e)
try:
    ad.start_scan(b"")
except TypeError as e:
    print("TypeError")
# A scan with a time-out ends by itself; nothing is heard without a peer.
print(list(ad.start_scan(timeout=0.5)), ad.connections)

for args, kw in (((Address(b"123456"),), {}), ((Address(b"123456"),), {"timeout": -1}),
                 ((Address(b"123456"),), {"timeout": None}), ((b"123456",), {"timeout": 1})):
    try:
        ad.connect(*args, **kw)
    except Exception as e:
        print(type(e).__name__, e)
try:
    ad.connect(Address(b"123456", 1), timeout=0.5)
except _bleio.BluetoothError as e:
    print("BluetoothError", e)

ad.erase_bonding()
ad.enabled = False
print(ad.enabled, ad.advertising, ad.connected, ad.connections)
ad.enabled = True
print(ad.enabled)
