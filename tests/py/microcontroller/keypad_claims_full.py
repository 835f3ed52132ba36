# The broker's 32 claims all but one taken: each scanner's second claim is
# refused, the construction ends in ValueError 'Pin in use' and every pin it
# had claimed is free again; the encoder ends in OSError 12 the same way.
import keypad
import keypad_demux
import rotaryio
from digitalio import DigitalInOut
from microcontroller import pin
from outcome import show

spare = [pin.P2_00, pin.P2_01, pin.P2_02, pin.P2_03, pin.P2_04, pin.P2_05]
held = []
for name in [n for n in dir(pin) if n.startswith("P")]:
    p = getattr(pin, name)
    if len(held) == 31 or p in spare:
        continue
    try:
        held.append(DigitalInOut(p))
    except ValueError:
        pass  # a pad the board reserves
print(len(held))
a, b, c, d = spare[:4]
show(lambda: keypad.Keys([a, b], value_when_pressed=True))
show(lambda: keypad.KeyMatrix([a], [b, c]))
show(lambda: keypad_demux.DemuxKeyMatrix([a], [b]))
show(lambda: keypad.ShiftRegisterKeys(clock=a, data=b, latch=c, key_count=8, value_when_pressed=False))
show(lambda: rotaryio.IncrementalEncoder(a, b))
# The one claim left is free again after every refusal.
k = keypad.Keys([a], value_when_pressed=True)
print(k.key_count)
show(lambda: DigitalInOut(b))
k.deinit()
for h in held:
    h.deinit()
for p in spare:
    DigitalInOut(p).deinit()
print("free")
