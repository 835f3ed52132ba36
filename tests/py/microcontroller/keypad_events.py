# keypad.Event and the EventQueue of a Keys scanner on bare pins: the
# Event's arguments, equality, hash and printing; the queue's refusal to be
# made, get and get_into on an empty queue, len and bool, poll through select.
import keypad
import select
import supervisor
from keypad import Event
from microcontroller import pin
from outcome import show

print([k for k in dir(keypad) if not k.startswith("__")])

# Event arguments: defaults, 16-bit key numbers, timestamps kept as given.
e = Event()
print(e, e.key_number, e.pressed, e.released, type(e.timestamp))
print(abs(e.timestamp - supervisor.ticks_ms()) < 5)
print(Event(65536 + 5).key_number, Event(3, False), repr(Event(7, True)))
print(Event(timestamp=True).timestamp, Event(key_number=2, pressed=0, timestamp=-7).timestamp)
show(lambda: Event(-1))
show(lambda: Event(timestamp=1.5))
show(lambda: Event("1"))
show(lambda: Event(1, True, 5, 6))
show(lambda: setattr(e, "pressed", False))

# Equality ignores the timestamp; the hash is key_number + 32768 for a press.
print(Event(3) == Event(3, True, 999), Event(3) == Event(3, False), Event(3) == 3, Event(3) != Event(4))
print(hash(Event(3, True)), hash(Event(3, False)), len({Event(3), Event(3, True, 1), Event(3, False)}))
show(lambda: Event(3) < Event(4))
show(lambda: -Event(3))

show(lambda: keypad.EventQueue())

# A scanner on bare pins with pull-downs and value_when_pressed False: every
# key reads released; the queue stays empty.
k = keypad.Keys([pin.P1_05, pin.P1_06], value_when_pressed=True, max_events=1)
q = k.events
print(q, k.events is q, len(q), bool(q), q.overflowed, q.get())
e = Event(9, False, 42)
print(q.get_into(e), e, e.timestamp)
show(lambda: q.get_into(5))
show(lambda: q.get_into(keypad))
p = select.poll()
p.register(q, select.POLLIN)
print(p.poll(0))
q.clear()
print(len(q), q.overflowed)
k.deinit()
print(q.get(), len(q))
