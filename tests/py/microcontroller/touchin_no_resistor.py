# touchio.TouchIn on a bare pin (no resistor: the released pin keeps its
# charge): construction fails with the message for the pull and leaves the
# pin free; the argument checks come before anything is claimed.
import touchio
from digitalio import DigitalInOut, Pull
from microcontroller import pin
from outcome import show

print([k for k in dir(touchio) if not k.startswith("__")])
for pull in (None, Pull.DOWN, Pull.UP):
    show(lambda: touchio.TouchIn(pin.P1_05, pull))
    DigitalInOut(pin.P1_05).deinit()
show(lambda: touchio.TouchIn(pin=pin.P1_05, pull=Pull.UP))
show(lambda: touchio.TouchIn(pin.P1_05, pull=1))
show(lambda: touchio.TouchIn(5))
show(lambda: touchio.TouchIn(pin.P1_16))
show(lambda: touchio.TouchIn())
d = DigitalInOut(pin.P1_05)
show(lambda: touchio.TouchIn(pin.P1_05))
d.deinit()

# With the broker's 32 claims taken, a free pin is refused and stays unclaimed.
free = [getattr(pin, n) for n in dir(pin) if n.startswith("P") and n not in ("P1_16", "P1_17", "P1_18", "P1_19")]
held = [DigitalInOut(p) for p in free[:32]]
show(lambda: touchio.TouchIn(free[40]))
held.pop().deinit()
DigitalInOut(free[40]).deinit()
print("pin left free")
