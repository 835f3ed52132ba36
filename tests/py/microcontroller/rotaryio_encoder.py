# rotaryio.IncrementalEncoder on bare pins: arguments, the stored divisor's
# low 8 bits, position writes, the same pin twice (OSError 16, pin free
# again), deinit twice, with, printing and the deinitialised errors.
import rotaryio
from digitalio import DigitalInOut
from microcontroller import pin
from outcome import show

print([k for k in dir(rotaryio) if not k.startswith("__")])
IE = rotaryio.IncrementalEncoder
show(lambda: IE())
show(lambda: IE(pin.P1_05))
show(lambda: IE(5, pin.P1_06))
show(lambda: IE(pin.P1_05, None))
show(lambda: IE(pin.P1_05, pin.P1_06, "4"))
show(lambda: IE(pin.P1_05, pin.P1_05))
DigitalInOut(pin.P1_05).deinit()
held = DigitalInOut(pin.P1_06)
show(lambda: IE(pin.P1_05, pin.P1_06))
held.deinit()

e = IE(pin.P1_05, pin_b=pin.P1_06, divisor=2)
print(e, e.position, e.divisor)
for d in (200, 4, -1, 256, 0, 127, 128):
    e.divisor = d
    print(d, e.divisor)
e.position = 10
print(e.position)
e.position = -5
print(e.position)
show(lambda: setattr(e, "position", 2**31))
show(lambda: setattr(e, "position", "1"))
show(lambda: setattr(e, "divisor", None))
show(lambda: DigitalInOut(pin.P1_05))
print(e.deinit(), e.deinit())
for f in (lambda: e.position, lambda: e.divisor, lambda: setattr(e, "position", 1),
          lambda: setattr(e, "divisor", 1)):
    show(f)
with IE(pin.P1_05, pin.P1_06) as e:
    print(e.divisor)
DigitalInOut(pin.P1_05).deinit()
DigitalInOut(pin.P1_06).deinit()
print("free")
