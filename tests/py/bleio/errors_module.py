# The module's table, its exception types and their print forms, Attribute's
# constants, and set_adapter.
import _bleio

names = ["__name__", "Adapter", "Address", "Attribute", "Connection", "Characteristic",
         "CharacteristicBuffer", "Descriptor", "PacketBuffer", "ScanEntry", "ScanResults",
         "Service", "UUID", "adapter", "set_adapter", "BluetoothError", "RoleError",
         "SecurityError", "__init__"]
print([n for n in names if not hasattr(_bleio, n)])
print(_bleio.__name__)

print(issubclass(_bleio.BluetoothError, Exception))
print(isinstance(_bleio.SecurityError(), _bleio.BluetoothError), isinstance(_bleio.RoleError(), _bleio.BluetoothError))
try:
    raise _bleio.SecurityError("Insufficient encryption")
except _bleio.BluetoothError as e:
    print(e, repr(e), str(e))

for name in ("NO_ACCESS", "OPEN", "ENCRYPT_NO_MITM", "ENCRYPT_WITH_MITM", "LESC_ENCRYPT_WITH_MITM",
             "SIGNED_NO_MITM", "SIGNED_WITH_MITM"):
    print(name, getattr(_bleio.Attribute, name))

for make in (lambda: _bleio.Attribute(), lambda: _bleio.Connection(), lambda: _bleio.Characteristic(),
             lambda: _bleio.Descriptor(), lambda: _bleio.ScanEntry(), lambda: _bleio.ScanResults(),
             lambda: _bleio.Adapter()):
    try:
        make()
    except Exception as e:
        print(type(e).__name__, e)

for arg in (None, _bleio.adapter):
    try:
        _bleio.set_adapter(arg)
    except NotImplementedError as e:
        print("NotImplementedError", e)
print(_bleio.adapter is _bleio.adapter, type(_bleio.adapter).__name__, _bleio.adapter)
