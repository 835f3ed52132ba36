# digitalio.DigitalInOut on a bare pin: construction, every property and
# switch with its errors, the constant classes, deinit and the context manager.
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull
from microcontroller import pin
from outcome import show


print([k for k in dir(digitalio) if not k.startswith("__")])
print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, repr(DriveMode.OPEN_DRAIN), Pull.UP, Pull.DOWN)
show(lambda: Direction())
show(lambda: DigitalInOut())
show(lambda: DigitalInOut(pin.P0_01, pin.P0_02))
show(lambda: DigitalInOut(pin=pin.P0_01))

d = DigitalInOut(pin.P1_05)
print(d, d.direction, d.pull)
show(lambda: d.drive_mode)
show(lambda: setattr(d, "value", True))
show(lambda: setattr(d, "drive_mode", "x"))          # the AttributeError comes first
show(lambda: d.switch_to_input(pull=1))
show(lambda: d.switch_to_input(Pull.UP))
print(d.pull)
show(lambda: setattr(d, "pull", Pull.DOWN))
print(d.pull)
show(lambda: setattr(d, "pull", None))
print(d.pull)
show(lambda: setattr(d, "pull", "UP"))

d.switch_to_output()
print(d.direction, d.value, d.drive_mode)
show(lambda: d.pull)
show(lambda: setattr(d, "pull", Pull.UP))
d.value = 1
print(d.value)
d.value = []
print(d.value)
show(lambda: d.switch_to_output(drive_mode=1))
show(lambda: d.switch_to_output(True, "open"))
show(lambda: setattr(d, "drive_mode", "x"))
d.switch_to_output(True, DriveMode.OPEN_DRAIN)
print(d.value, d.drive_mode)
d.drive_mode = DriveMode.PUSH_PULL
print(d.value, d.drive_mode)
d.switch_to_output(value=True, drive_mode=DriveMode.OPEN_DRAIN)
d.direction = Direction.OUTPUT                          # output low, push-pull, whatever was set
print(d.value, d.drive_mode)
show(lambda: setattr(d, "direction", 1))
d.direction = Direction.INPUT
print(d.direction, d.pull)

# A deinitialised object refuses everything but deinit and the context pair.
d.deinit()
d.deinit()
for f in (lambda: d.value, lambda: d.direction, lambda: d.pull, lambda: d.drive_mode,
          lambda: setattr(d, "value", 1), lambda: d.switch_to_output(), lambda: d.switch_to_input(pull=5)):
    show(f)
print(d.__enter__() is d, d.__exit__(None, None, None))

# with releases the pin at the end of the block, also when an exception leaves it.
with DigitalInOut(pin.P1_06) as e:
    show(lambda: DigitalInOut(pin.P1_06))
DigitalInOut(pin.P1_06).deinit()
try:
    with DigitalInOut(pin.P1_07) as e:
        raise RuntimeError("inside")
except RuntimeError as x:
    print("RuntimeError", x)
f = DigitalInOut(pin.P1_07)
print(f.direction)
