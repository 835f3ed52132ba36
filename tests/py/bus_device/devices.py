# I2CDevice and SPIDevice over buses written in Python that record every call:
# the calls and keywords each method makes, lock waits, extra clocks, chip
# select levels, argument errors, and the lock given back when a bus method
# raises while it is held.
import digitalio
import microcontroller
from tindrel_bus_device import i2c_device, spi_device
import tindrel_bus_device.i2c_device as dotted_i2c
import tindrel_bus_device.spi_device

print(i2c_device.__name__, spi_device.__name__, dotted_i2c is i2c_device,
      tindrel_bus_device.spi_device.SPIDevice is spi_device.SPIDevice)


class Bus:
    def __init__(self, refusals=0, present=(0x50,), fail=None):
        self.calls = []
        self.refusals = refusals
        self.present = present
        self.fail = fail
        self.locked = False

    def _note(self, name, *args, **kw):
        self.calls.append((name, args, sorted(kw.items())))
        if self.fail == name:
            raise OSError(5)

    def try_lock(self):
        self.calls.append(("try_lock",))
        if self.refusals:
            self.refusals -= 1
            return False
        self.locked = True
        return True

    def unlock(self):
        self.calls.append(("unlock",))
        self.locked = False

    def probe(self, address):
        self._note("probe", address)
        return address in self.present

    def readfrom_into(self, *args, **kw):
        self._note("readfrom_into", *args, **kw)

    def writeto(self, *args, **kw):
        self._note("writeto", *args, **kw)

    def writeto_then_readfrom(self, *args, **kw):
        self._note("writeto_then_readfrom", *args, **kw)

    def configure(self, *args, **kw):
        self.calls.append(("configure", args, sorted(kw.items())))
        if self.fail == "configure":
            raise ValueError("refused")

    def write(self, buf):
        self._note("write", bytes(buf))


def show(bus):
    for c in bus.calls:
        print(" ", c)
    bus.calls.clear()


# --- I2CDevice ---
bus = Bus()
dev = i2c_device.I2CDevice(bus, 0x150)
print("probe at construction, address stored as", hex(0x150 & 0xFF))
show(bus)
dev = i2c_device.I2CDevice(bus, 0x40, probe=False)
show(bus)
try:
    i2c_device.I2CDevice(bus, 0x40)
except ValueError as e:
    print("ValueError", e, "locked:", bus.locked)
show(bus)

bus = Bus(refusals=2)
dev = i2c_device.I2CDevice(bus, 0x50, probe=False)
buf = bytearray(4)
with dev as d:
    print("target is the device:", d is dev)
    dev.readinto(buf)
    dev.readinto(buf, end=4)
    dev.readinto(buf, end=2147483647)
    dev.write(buf, start=1)
    dev.write_then_readinto(buf, buf, in_end=2)
    dev.write_then_readinto(buf, buf, out_start=1, out_end=3, in_start=0, in_end=1)
show(bus)
for bad in [lambda: dev.write(buf, 1), lambda: dev.readinto(), lambda: dev.write(buf, stop=1)]:
    try:
        bad()
    except TypeError as e:
        print("TypeError", e)

# A probe that raises: the exception passes on, the lock is given back.
bus = Bus(fail="probe")
try:
    i2c_device.I2CDevice(bus, 0x50)
except OSError as e:
    print("OSError", e.errno, "locked:", bus.locked)

# --- SPIDevice ---
cs = digitalio.DigitalInOut(microcontroller.pin.P1_05)
bus = Bus(refusals=1)
dev = spi_device.SPIDevice(bus, cs, extra_clocks=9)
print("after construction", cs.direction, cs.value)
with dev as b:
    print("target is the bus:", b is bus, "cs", cs.value)
print("after exit cs", cs.value)
show(bus)

dev = spi_device.SPIDevice(bus, cs, cs_active_value=True, baudrate=5000000, polarity=257, phase=1)
print("active high, after construction", cs.value)
with dev:
    print("inside", cs.value)
print("after", cs.value)
show(bus)

for clocks, writes in [(0, 0), (1, 1), (8, 1), (9, 2), (255, 32), (256, 0)]:
    bus = Bus()
    with spi_device.SPIDevice(bus, extra_clocks=clocks):
        pass
    n = sum(1 for c in bus.calls if c[0] == "write")
    print("extra_clocks", clocks, "writes", n, "expected", writes)

# configure refused on entry: the exception passes on with the lock free and
# the device not selected.
bus = Bus(fail="configure")
dev = spi_device.SPIDevice(bus, cs)
try:
    with dev:
        print("not reached")
except ValueError as e:
    print("ValueError", e, "locked:", bus.locked, "cs", cs.value)
# an extra-clock write that raises on exit
bus = Bus(fail="write")
try:
    with spi_device.SPIDevice(bus, cs, extra_clocks=1):
        pass
except OSError as e:
    print("OSError", e.errno, "locked:", bus.locked, "cs", cs.value)


class SubDIO(digitalio.DigitalInOut):
    pass


for bad in [lambda: spi_device.SPIDevice(bus, 5), lambda: spi_device.SPIDevice(bus, cs, False),
            lambda: spi_device.SPIDevice()]:
    try:
        bad()
    except TypeError as e:
        print("TypeError", e)
cs.deinit()
sub = SubDIO(microcontroller.pin.P1_05)
try:
    spi_device.SPIDevice(bus, sub)
except TypeError as e:
    print("TypeError", e)
