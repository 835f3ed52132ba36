# The four key scanners on bare pins: constructor checks in their order and
# nothing claimed after any refusal, key counts, the mapping methods with and
# without transpose, deinit twice, with, printing and the deinitialised errors.
import keypad
import keypad_demux
from digitalio import DigitalInOut
from microcontroller import pin
from outcome import show

P = pin
free_pins = [P.P1_05, P.P1_06, P.P1_07, P.P1_08, P.P1_09, P.P1_10, P.P1_11, P.P1_12]


def all_free():
    # Claims and frees each pin: an exception names a pin left claimed.
    for p in free_pins:
        DigitalInOut(p).deinit()
    return "free"


print("--- Keys")
show(lambda: keypad.Keys())
show(lambda: keypad.Keys([P.P1_05]))
show(lambda: keypad.Keys([P.P1_05], True))
show(lambda: keypad.Keys(5, value_when_pressed=True))
show(lambda: keypad.Keys([P.P1_05, 3], value_when_pressed=True))
show(lambda: keypad.Keys([P.P1_05, P.P1_05], value_when_pressed=True))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, interval=None))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, interval=-0.1))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, interval="1"))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, max_events=0))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, debounce_threshold=0))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, debounce_threshold=128))
show(lambda: keypad.Keys([P.P1_05], value_when_pressed=True, max_events="x"))
held = DigitalInOut(P.P1_06)
show(lambda: keypad.Keys([P.P1_05, P.P1_06], value_when_pressed=True))
held.deinit()
print(all_free())
k = keypad.Keys([P.P1_05, P.P1_06, P.P1_07], value_when_pressed=False, interval=0, debounce_threshold=127)
print(k, k.key_count)
show(lambda: DigitalInOut(P.P1_06))
print(k.deinit(), k.deinit())
show(lambda: k.key_count)
show(lambda: k.events)
show(lambda: k.reset())
print(all_free())
with keypad.Keys([], value_when_pressed=True, interval=1) as k:
    print(k.key_count, len(k.events), k.reset())
show(lambda: k.key_count)

print("--- KeyMatrix")
KM = keypad.KeyMatrix
show(lambda: KM([P.P1_05], [P.P1_06], [P.P1_07]))
show(lambda: KM([P.P1_05]))
show(lambda: KM([P.P1_05], [P.P1_06], columns=1))
show(lambda: KM(5, [P.P1_06]))
show(lambda: KM([P.P1_05], [P.P1_06], interval="x"))
show(lambda: KM([P.P1_05], [P.P1_06], interval=-0.5))
show(lambda: KM([P.P1_05], [P.P1_06], max_events=1.5))
show(lambda: KM([P.P1_05], [P.P1_06], max_events=0))
show(lambda: KM([P.P1_05], [P.P1_06], debounce_threshold=128))
show(lambda: KM([P.P1_05, "x"], [P.P1_06]))
show(lambda: KM([P.P1_05, P.P1_05], [P.P1_06]))
show(lambda: KM([P.P1_05], [P.P1_06, P.P1_06]))
show(lambda: KM([P.P1_05, P.P1_07], [P.P1_06, P.P1_07]))
held = DigitalInOut(P.P1_08)
show(lambda: KM([P.P1_05, P.P1_06], [P.P1_07, P.P1_08]))
held.deinit()
print(all_free())
m = KM([P.P1_05, P.P1_06, P.P1_07], [P.P1_08, P.P1_09, P.P1_10, P.P1_11], interval=1, debounce_threshold=1)
print(m, m.key_count, m.key_number_to_row_column(7), m.row_column_to_key_number(2, 0))
show(lambda: m.key_number_to_row_column(12))
show(lambda: m.key_number_to_row_column(-1))
show(lambda: m.row_column_to_key_number(3, 0))
show(lambda: m.row_column_to_key_number(0, 4))
show(lambda: m.row_column_to_key_number(3, "x"))
show(lambda: m.key_number_to_row_column("7"))
m.deinit()
for f in (lambda: m.key_count, lambda: m.events, lambda: m.reset(), lambda: m.key_number_to_row_column(0),
          lambda: m.row_column_to_key_number(0, 0)):
    show(f)
print(m.deinit(), all_free())
with KM([], [P.P1_05], interval=0) as m:
    print(m.key_count)
    show(lambda: m.key_number_to_row_column(0))
print(all_free())

print("--- DemuxKeyMatrix")
DK = keypad_demux.DemuxKeyMatrix
print([k for k in dir(keypad_demux) if not k.startswith("__")])
show(lambda: DK([P.P1_05], [P.P1_06], transpose=1, columns_to_anodes=0, x=1))
show(lambda: DK([P.P1_05, P.P1_06], [P.P1_06]))
held = DigitalInOut(P.P1_10)
show(lambda: DK([P.P1_05, P.P1_06, P.P1_07], [P.P1_08, P.P1_10]))
held.deinit()
print(all_free())
rows = [P.P1_05, P.P1_06, P.P1_07]
cols = [P.P1_08, P.P1_09, P.P1_10, P.P1_11]
d = DK(rows, cols, interval=1)
print(d, d.key_count, d.key_number_to_row_column(22), d.row_column_to_key_number(7, 3))
show(lambda: d.row_column_to_key_number(8, 0))
show(lambda: d.row_column_to_key_number(0, 4))
d.deinit()
d = DK(rows, cols, transpose=True, interval=1)
print(d.key_count, d.key_number_to_row_column(21), d.row_column_to_key_number(3, 7))
show(lambda: d.row_column_to_key_number(4, 0))
show(lambda: d.row_column_to_key_number(0, 8))
d.deinit()
d.deinit()
show(lambda: d.reset())
with DK([], [P.P1_05, P.P1_06], interval=1) as d:
    print(d.key_count, d.key_number_to_row_column(1))
print(all_free())

print("--- ShiftRegisterKeys")
SR = keypad.ShiftRegisterKeys
show(lambda: SR(P.P1_05))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=8))
show(lambda: SR(clock=P.P1_05, data=5, latch=P.P1_07, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=[P.P1_06, 5], latch=P.P1_07, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=[P.P1_06, P.P1_08], latch=P.P1_07, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=0, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=[8, 8], value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count="8", value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=40000, value_when_pressed=False))
show(lambda: SR(clock=5, data=P.P1_06, latch=P.P1_07, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=None, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_05, key_count=8, value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=[P.P1_06, P.P1_06], latch=P.P1_07, key_count=[4, 4], value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=[P.P1_06, P.P1_05], latch=P.P1_07, key_count=[4, 4], value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=[P.P1_06, P.P1_07], latch=P.P1_07, key_count=[4, 4], value_when_pressed=False))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=8, value_when_pressed=False, interval=None))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=8, value_when_pressed=False, max_events=0))
show(lambda: SR(clock=P.P1_05, data=P.P1_06, latch=P.P1_07, key_count=8, value_when_pressed=False,
                debounce_threshold=0))
print(all_free())
s = SR(clock=P.P1_05, data=[P.P1_06, P.P1_07], latch=P.P1_08, key_count=(8, 4), value_when_pressed=False)
print(s, s.key_count)
s.deinit()
s.deinit()
show(lambda: s.key_count)
with SR(clock=P.P1_05, data=[], latch=P.P1_08, key_count=[], value_when_pressed=False) as s:
    print(s.key_count)
print(all_free())
