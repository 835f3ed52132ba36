# Pins: their printed form, the pin table, board, and the pin validation of a
# hardware constructor (type, free, reserved pads, the broker's 32 claims).
import board
import digitalio
import microcontroller
from microcontroller import pin
from outcome import show

print(pin.P2_10, repr(pin.P2_10), str(pin.P0_00), pin.P1_05)
print(type(pin.P1_05), type(pin.P1_05) is microcontroller.Pin)
print(pin.P1_05 is getattr(pin, "P1_05"))
names = [n for n in dir(pin) if n.startswith("P")]
print(len(names), names[0], names[9], names[10], names[41], names[42], names[-1])
print(hasattr(pin, "__name__"), hasattr(pin, "P0_10"), hasattr(pin, "P2_11"))
print(board.board_id, len(board.board_id), board.__name__, type(board.board_id).__name__)


show(lambda: microcontroller.Pin())
show(lambda: digitalio.DigitalInOut(5))
show(lambda: digitalio.DigitalInOut(None))
show(lambda: digitalio.DigitalInOut("P1_05"))
# The board keeps P1_16 to P1_19 for itself.
for p in (pin.P1_16, pin.P1_17, pin.P1_18, pin.P1_19):
    show(lambda: digitalio.DigitalInOut(p))

# A claimed pin is refused until its owner lets go.
a = digitalio.DigitalInOut(pin.P0_03)
show(lambda: digitalio.DigitalInOut(pin.P0_03))
a.deinit()
b = digitalio.DigitalInOut(pin.P0_03)
print(b.direction)
b.deinit()

# 32 claims at once, then the broker is full: the 33rd pin is free but refused.
free = [getattr(pin, n) for n in names if n not in ("P1_16", "P1_17", "P1_18", "P1_19")]
print(len(free))
held = [digitalio.DigitalInOut(p) for p in free[:32]]
show(lambda: digitalio.DigitalInOut(free[32]))
held[5].deinit()
c = digitalio.DigitalInOut(free[32])
print(c.value)
show(lambda: digitalio.DigitalInOut(free[5]))
for d in held:
    d.deinit()
c.deinit()
