"""Key scanners against modelled parts, over the control socket: presses
scheduled at exact simulated times in a batch before the board starts, the
events a program prints, and the parts' logs and the trace read afterwards.
Keys on buttons (bouncing presses, keys held at construction and at reset(),
timestamps and their wrap, a full queue, get_into without allocating);
KeyMatrix on a key matrix with and without diodes (ghosting, the row
drive sequence); DemuxKeyMatrix on a 74HC138 (the address sequence in the
trace, transpose); ShiftRegisterKeys on chained 74HC165s (SPI decoded from
the trace by sigrok-cli, key counts per chain, an active-low latch)."""
import os
import re
import subprocess

from board import check, main, mput
from vcd import Trace

MS = 1_000_000
BUTTONS = {"parts": [
    {"model": "button", "name": "B1", "pin": "P1_05", "to": "gnd"},
    {"model": "button", "name": "B2", "pin": "P1_06", "to": "gnd"},
    {"model": "button", "name": "B3", "pin": "P1_07", "to": "vdd", "pressed": True},
    {"model": "button", "name": "B4", "pin": "P1_08", "to": "gnd"},
]}

# The program waits for the test's go (P2_10 driven high in the batch's
# first request) and counts its times from it: until(ms) sleeps until [ms]
# after the go, at 1 ms steps. A batch's times count from when it is served,
# which the go marks within 10 us.
PRELUDE = """import gc, keypad, supervisor, time
from digitalio import DigitalInOut, Pull
from microcontroller import pin, delay_us
go = DigitalInOut(pin.P2_10)
go.pull = Pull.DOWN
def until(ms):
    while time.monotonic_ns() < T0 + ms * 1000000:
        time.sleep(0.001)
def hold():
    print('hold')
    while go.value:
        delay_us(10)
def show(q, label):
    e = q.get()
    while e:
        print(label, e.key_number, e.pressed, e.timestamp)
        e = q.get()
"""
WAIT_FOR_GO = """print('ready')
while not go.value:
    delay_us(10)
T0 = time.monotonic_ns()
"""


def run(env, hardware, code, batch=(), trace=None, extra=(), timeout=60, setup="", on_hold=None):
    """Runs [setup] then, from the go, [code] as code.py, with the requests
    of [batch] ([(ns after the go, request)]) sent in one batch with the go;
    the board, the printed lines up to 'done' and the go's simulated time.
    A program that calls hold() waits there while [on_hold](board) runs."""
    env.fresh_drive()
    mput(env.flash, "code.py", (PRELUDE + setup + WAIT_FOR_GO + code + "\nprint('done')\n").encode())
    b = env.board(hardware=hardware, control=True, trace=trace, extra=list(extra))
    b.expect("ready", timeout=timeout)
    requests = [{"op": "drive", "net": "P2_10", "level": 1}] + [dict(r, after_ns=t) for t, r in batch]
    base = b.control.call("batch", requests=requests)["t_ns"]
    if on_hold:
        b.expect("hold", timeout=timeout)
        on_hold(b)
        b.control.drive("P2_10", 0)
    b.expect("done", timeout=timeout)
    text = b.text().decode(errors="replace")
    body = text.split("code.py output:", 1)[1].split("done", 1)[0]
    lines = [re.sub(r"\x1b\][^\x1b]*\x1b\\", "", line).strip() for line in body.splitlines() if line.strip()]
    b.base = base
    return b, [line for line in lines if line and line not in ("ready", "hold")]


def events(lines, label):
    """(key, pressed, timestamp) of the printed events labelled [label]."""
    out = []
    for line in lines:
        f = line.split()
        if f and f[0] == label:
            out.append((int(f[1]), f[2] == "True", int(f[3])))
    return out


def ticks_ms_at(t_ns):
    """supervisor.ticks_ms() at simulated time [t_ns] (raw ticks of 1/1024 s)."""
    raw = t_ns * 1024 // 1_000_000_000
    return (raw * 1000 // 1024 + 0x1FFF0000) & 0x1FFFFFFF


def keys_on_buttons(env):
    # B1 bounces 3 times 1 ms apart on press and release: with N = 3 and a
    # 5-raw-tick interval (4.9 ms) one event each. B2 is clean with N = 1 at
    # every tick. B3 is held at construction: no press; reset() reports it.
    code = """until(2000)
k = keypad.Keys((pin.P1_05, pin.P1_08), value_when_pressed=False, interval=0.005, debounce_threshold=3)
k2 = keypad.Keys([pin.P1_06], value_when_pressed=False, interval=0)
k3 = keypad.Keys([pin.P1_07], value_when_pressed=True, pull=True)
print('claims', k.key_count, k2.key_count, k3.key_count)
until(2100)
show(k3.events, 'held')
k3.reset()
show(k3.events, 'reset')
until(2600)
show(k.events, 'k')
show(k2.events, 'k2')
"""
    bounce = {"count": 3, "ns": 1 * MS}
    batch = [(2200 * MS, {"op": "press", "part": "B1", "bounce": bounce}),
             (2300 * MS, {"op": "release", "part": "B1", "bounce": bounce}),
             (2400 * MS, {"op": "press", "part": "B2"}),
             (2450 * MS, {"op": "release", "part": "B2"}),
             (2500 * MS, {"op": "press", "part": "B4"}),
             (2550 * MS, {"op": "release", "part": "B4"})]
    b, lines = run(env, BUTTONS, code, batch)
    check("claims 2 1 1" in lines, "key counts", lines)
    check(events(lines, "held") == [], "a key held at construction reports nothing", lines)
    reset = events(lines, "reset")
    check([(k, p) for k, p, _ in reset] == [(0, True)], "reset() reports the held key", lines)
    k = events(lines, "k")
    check([(n, p) for n, p, _ in k] == [(0, True), (0, False), (1, True), (1, False)],
          "one event per bouncing press and release", lines)
    k2 = events(lines, "k2")
    check([(n, p) for n, p, _ in k2] == [(0, True), (0, False)], "interval 0: B2's press and release", lines)
    # Interval 0 scans at every 1 ms tick: the event's timestamp is the
    # ticks_ms of the first tick after the change, at most 2 ms later.
    for (_, _, stamp), t in zip(k2, (2400 * MS, 2450 * MS)):
        late = (stamp - ticks_ms_at(b.base + t)) & 0x1FFFFFFF
        check(late <= 2, "timestamp %d for a change at %d ns (%d ms late)" % (stamp, t, late), lines)
    # N = 3 at 4.9 ms: settled within three scans after the bounce ends (6 ms).
    for (_, _, stamp), t in zip(k, (2200 * MS, 2300 * MS)):
        late = (stamp - ticks_ms_at(b.base + t)) & 0x1FFFFFFF
        check(6 <= late <= 6 + 4 * 5, "debounced timestamp %d ms after the change" % late, lines)


def timestamps_wrap(env):
    # ticks_ms wraps to 0 65.536 s after start: a press and a release around
    # it, made by the program through a wire at absolute times.
    code = """k = keypad.Keys([pin.P1_05], value_when_pressed=False, interval=0)
d = DigitalInOut(pin.P1_06)
d.switch_to_output(True)
def at(ms):
    while time.monotonic_ns() < ms * 1000000:
        time.sleep(0.001)
    return time.monotonic_ns()
print('low', at(65400))
d.value = False
print('high', at(65600))
d.value = True
at(65700)
show(k.events, 'k')
"""
    wire = {"parts": [{"model": "wire", "name": "W1", "pins": ["P1_05", "P1_06"]}]}
    b, lines = run(env, wire, code, timeout=120)
    k = events(lines, "k")
    times = [int(line.split()[1]) for line in lines if line.split()[0] in ("low", "high")]
    check(len(k) == 2 and k[0][2] > 0x1FFF0000 and k[1][2] < 200, "timestamps across the wrap: %r" % k, lines)
    for (_, _, stamp), t in zip(k, times):
        check(((stamp - ticks_ms_at(t)) & 0x1FFFFFFF) <= 2, "timestamp %d at %d ns" % (stamp, t), lines)


def full_queue_and_get_into(env):
    # max_events 1: the second event is dropped and overflowed stays set
    # until clear(). Then 1000 events read with get_into allocate nothing.
    code = """k = keypad.Keys([pin.P1_05], value_when_pressed=False, interval=0, max_events=1)
until(1900)
q = k.events
print('full', len(q), q.overflowed, q.get(), q.overflowed, q.get())
q.clear()
print('cleared', q.overflowed)
k.deinit()
k = keypad.Keys([pin.P1_06], value_when_pressed=False, interval=0, max_events=8)
q = k.events
e = keypad.Event()
n = 0
presses = 0
gc.collect()
before = gc.mem_free()
while n < 1000:
    if q.get_into(e):
        n += 1
        presses += e.pressed
    else:
        delay_us(200)
after = gc.mem_free()
print('read', n, presses, before - after, q.overflowed)
"""
    batch = [(1800 * MS, {"op": "press", "part": "B1"}), (1850 * MS, {"op": "release", "part": "B1"})]
    for i in range(500):
        t = 2000 * MS + i * 4 * MS
        batch += [(t, {"op": "press", "part": "B2"}), (t + 2 * MS, {"op": "release", "part": "B2"})]
    b, lines = run(env, BUTTONS, code, batch)
    check("full 1 True <Event: key_number 0 pressed> True None" in lines, "max_events 1 drops the release", lines)
    check("cleared False" in lines, "clear() clears overflowed", lines)
    check("read 1000 500 0 False" in lines, "1000 events read with get_into, no allocation", lines)


ROWS = ["P1_05", "P1_06", "P1_07"]
COLUMNS = ["P1_08", "P1_09", "P1_10", "P1_11"]
MATRICES = {"parts": [
    {"model": "key_matrix", "name": "K1", "rows": ROWS, "columns": COLUMNS},
    {"model": "key_matrix", "name": "K2", "rows": ["P1_12", "P1_13", "P1_14"],
     "columns": ["P1_20", "P1_21", "P1_22", "P1_23"], "diodes": "column_anode"},
]}


def pins(names):
    return "[%s]" % ", ".join("pin." + n for n in names)


def row_sequence_ok(calls, rows):
    """Every row output (low) is set 0, set inactive (1) and made an input
    with the pull-up before any other row becomes an output."""
    expected = ["configure 0x60000", "set 0", "set 1", "configure 0x10010"]
    current, step = None, 0
    for c in calls:
        word = "%s %s" % (c["call"], hex(c["word"]) if c["call"] == "configure" else c["word"])
        if word == "configure 0x0":
            break  # the deinit at the end of the run
        if current is None:
            if word != expected[0]:
                continue  # a scan's tail before the log's first entry
            current, step = c["pin"], 1
            continue
        if c["pin"] != current or word != expected[step]:
            return False
        step += 1
        if step == len(expected):
            current = None
    return current is None


def key_matrix_ghosting(env):
    # Three corners of a rectangle pressed: without diodes the fourth (row
    # 1, column 1: key 5) reads pressed too; with diodes it does not.
    code = """m1 = keypad.KeyMatrix(%s, %s, interval=0)
m2 = keypad.KeyMatrix([pin.P1_12, pin.P1_13, pin.P1_14], [pin.P1_20, pin.P1_21, pin.P1_22, pin.P1_23], interval=0)
until(2100)
show(m1.events, 'm1')
show(m2.events, 'm2')
until(2300)
show(m1.events, 'm1')
show(m2.events, 'm2')
""" % (pins(ROWS), pins(COLUMNS))
    batch = []
    for part in ("K1", "K2"):
        for r, c in ((0, 0), (0, 1), (1, 0)):
            batch.append((2000 * MS, {"op": "press", "part": part, "row": r, "column": c}))
            batch.append((2200 * MS, {"op": "release", "part": part, "key": r * 4 + c}))
    b, lines = run(env, MATRICES, code, batch)
    m1 = [(k, p) for k, p, _ in events(lines, "m1")]
    m2 = [(k, p) for k, p, _ in events(lines, "m2")]
    check(m1 == [(0, True), (1, True), (4, True), (5, True), (0, False), (1, False), (4, False), (5, False)],
          "ghost key 5 without diodes", lines)
    check(m2 == [(0, True), (1, True), (4, True), (0, False), (1, False), (4, False)], "no ghost with diodes",
          lines)
    check(b.control.call("part", name="K1")["pressed"] == [], "all keys released")
    calls = b.control.call("gpio_log", pins=ROWS)["calls"]
    check(len(calls) > 100 and row_sequence_ok(calls, ROWS), "row drive sequence", calls[:40])


def key_matrix_rows_driven_against_each_other(env):
    # A program drives two rows against each other through two keys on one
    # column: contention without diodes, none with.
    code = """from digitalio import DigitalInOut
a, b = DigitalInOut(pin.P1_05), DigitalInOut(pin.P1_06)
a.switch_to_output(True)
b.switch_to_output(False)
c, d = DigitalInOut(pin.P1_12), DigitalInOut(pin.P1_13)
c.switch_to_output(True)
d.switch_to_output(False)
until(100)
hold()
"""
    batch = [(50 * MS, {"op": "press", "part": p, "row": r, "column": 0}) for p in ("K1", "K2") for r in (0, 1)]
    seen = {}

    def look(b):
        seen["plain"] = b.control.read("P1_05")["contention"]
        seen["diodes"] = b.control.read("P1_12")["contention"]
    run(env, MATRICES, code, batch, on_hold=look)
    check(seen["plain"], "rows driven against each other through keys contend")
    check(not seen["diodes"], "no contention through diodes")


DEMUX = {"parts": [
    {"model": "74hc138", "name": "U1", "a0": "P1_05", "a1": "P1_06", "a2": "P1_07"},
    {"model": "key_matrix", "name": "K", "rows": ["U1.Y%d" % i for i in range(8)], "columns": COLUMNS,
     "diodes": "column_anode"},
]}


def address_segments(trace, nets, t0, t1):
    """[(address, start, length)] of the address on [nets] between t0 and t1."""
    times = sorted({t for n in nets for t, _ in trace.changes[n] if t0 <= t <= t1} | {t0})
    out = []
    for i, t in enumerate(times):
        a = sum((trace.value_at(n, t) == "1") << k for k, n in enumerate(nets))
        end = times[i + 1] if i + 1 < len(times) else t1
        if out and out[-1][0] == a:
            out[-1] = (a, out[-1][1], end - out[-1][1])
        else:
            out.append((a, t, end - t))
    return out


def demux_key_matrix(env):
    code = """import keypad_demux
d = keypad_demux.DemuxKeyMatrix([pin.P1_05, pin.P1_06, pin.P1_07], %s)
until(2100)
show(d.events, 'd')
d.deinit()
d = keypad_demux.DemuxKeyMatrix([pin.P1_05, pin.P1_06, pin.P1_07], %s, transpose=True)
show(d.events, 'dt')
until(2300)
""" % (pins(COLUMNS), pins(COLUMNS))
    trace = os.path.join(env.tmp, "demux.vcd")
    batch = [(2000 * MS, {"op": "press", "part": "K", "row": 5, "column": 2})]
    b, lines = run(env, DEMUX, code, batch, trace=trace, extra=["--trace-nets=P1_05,P1_06,P1_07"])
    check([(k, p) for k, p, _ in events(lines, "d")] == [(22, True)], "output 5 on column 2 is key 22", lines)
    # Held at construction: the transposed scanner records nothing for it yet.
    check(events(lines, "dt") == [], "held at construction", lines)
    check(b.control.call("part", name="U1")["address"] == 7, "the address rests at 7")
    b.close_input()
    b.wait()
    t = Trace(trace)
    segs = address_segments(t, ["P1_05", "P1_06", "P1_07"], b.base + 2040 * MS, b.base + 2100 * MS)
    held = [a for a, _, length in segs if length >= 5000]
    check(len(held) >= 16 and all(a == i % 8 for i, a in enumerate(held[held.index(0):held.index(0) + 16])),
          "addresses 0..7 each held 5 us: %r" % held[:20])
    check(segs[-1][0] == 7 and segs[-1][2] > 1 * MS, "held at 7 between scans")


def demux_transpose_numbering(env):
    code = """import keypad_demux
d = keypad_demux.DemuxKeyMatrix([pin.P1_05, pin.P1_06, pin.P1_07], %s, transpose=True, interval=0)
until(2100)
show(d.events, 'dt')
""" % pins(COLUMNS)
    b, lines = run(env, DEMUX, code, [(2000 * MS, {"op": "press", "part": "K", "row": 5, "column": 2})])
    check([(k, p) for k, p, _ in events(lines, "dt")] == [(21, True)], "transposed: key 2 x 8 + 5 = 21", lines)


SHIFT = {"parts": [
    {"model": "74hc165", "name": "U2", "pl": "P1_05", "cp": "P1_06"},
    {"model": "74hc165", "name": "U1", "pl": "P1_05", "cp": "P1_06", "q7": "P1_10", "ds": "U2.Q7"},
    {"model": "74hc165", "name": "U3", "pl": "P1_05", "cp": "P1_06", "q7": "P1_11"},
]}


def sigrok_spi(trace):
    # The trace runs until the board ends: its unpaced clock moves on by
    # seconds in the waits after the program, more the longer the test takes
    # on a loaded machine, and sigrok-cli makes samples of all of it (a
    # minute of decoding). Idle stretches are compressed; the decoder needs
    # only the order of the edges.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=25:compress=1000", "-i", trace, "-P",
                        "spi:clk=P1_06:miso=P1_10:cs=P1_05:cs_polarity=active-high:cpol=0:cpha=0",
                        "-A", "spi=miso-data"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return [int(line.split()[-1], 16) for line in p.stdout.decode().splitlines() if line.startswith("spi")], p


def shift_register_chain(env):
    # 16 keys behind U1 (nearest) and U2: key s is the bit after s clock
    # edges, D7 first. Every byte the chips latched, in order, is what
    # sigrok-cli decodes from the trace.
    code = """s = keypad.ShiftRegisterKeys(clock=pin.P1_06, data=pin.P1_10, latch=pin.P1_05, key_count=16,
                               value_when_pressed=False)
until(200)
show(s.events, 's')
"""
    trace = os.path.join(env.tmp, "shift.vcd")
    batch = [(100 * MS, {"op": "press", "part": "U1", "input": 0}),
             (100 * MS, {"op": "press", "part": "U2", "input": 7}),
             (150 * MS, {"op": "release", "part": "U2", "input": 7})]
    b, lines = run(env, SHIFT, code, batch, trace=trace, extra=["--trace-nets=P1_05,P1_06,P1_10"])
    check([(k, p) for k, p, _ in events(lines, "s")] == [(7, True), (8, True), (8, False)],
          "U1.D0 is key 7, U2.D7 key 8", lines)
    u1 = [l["byte"] for l in b.control.call("part", name="U1")["loads"]]
    u2 = [l["byte"] for l in b.control.call("part", name="U2")["loads"]]
    b.close_input()
    b.wait()
    got, p = sigrok_spi(trace)
    want = [x for pair in zip(u1, u2) for x in pair]
    check(len(want) > 20 and 0xFE in u1 and 0x7F in u2, "the chips latched the presses: %r %r" % (u1[-3:], u2[-3:]))
    check(got[-len(want):] == want, "sigrok decoded %r, chips latched %r" % (got[-8:], want[-8:]), p.stderr)


def shift_register_key_counts(env):
    # Two data pins: (8, 4) numbers U3's first four bits 8 to 11; (4, 8)
    # numbers U1's first four 0 to 3 and U3's eight 4 to 11.
    code = """until(1100)
for counts in ((8, 4), (4, 8)):
    s = keypad.ShiftRegisterKeys(clock=pin.P1_06, data=[pin.P1_10, pin.P1_11], latch=pin.P1_05,
                                 key_count=counts, value_when_pressed=False)
    print('count', s.key_count)
    show(s.events, 'none')
    s.reset()
    show(s.events, 'c%d' % counts[0])
    s.deinit()
"""
    batch = [(1000 * MS, {"op": "press", "part": "U1", "input": i}) for i in (7, 4, 3)] + \
            [(1000 * MS, {"op": "press", "part": "U3", "input": i}) for i in (7, 3, 0)]
    b, lines = run(env, SHIFT, code, batch)
    check(lines.count("count 12") == 2 and events(lines, "none") == [], "12 keys, held at construction", lines)
    # In scan order: bit by bit, each data pin in turn.
    check([k for k, _, _ in events(lines, "c8")] == [0, 8, 3, 4], "(8, 4): U1 0-7, U3 8-11", lines)
    check([k for k, _, _ in events(lines, "c4")] == [0, 4, 3, 8, 11], "(4, 8): U1 0-3, U3 4-11", lines)


def latch_active_low(env):
    # value_to_latch False: the latch is driven high at construction and is
    # low through each scan, high again after it.
    code = """s = keypad.ShiftRegisterKeys(clock=pin.P1_06, data=pin.P1_10, latch=pin.P1_05, key_count=8,
                               value_when_pressed=False, value_to_latch=False)
until(2100)
"""
    trace = os.path.join(env.tmp, "latch.vcd")
    b, lines = run(env, SHIFT, code, [], trace=trace, extra=["--trace-nets=P1_05,P1_06"])
    b.close_input()
    b.wait()
    t = Trace(trace)
    rises = [tt for tt, v in t.edges("P1_06") if v == 1]
    scans = [[rises[0]]]
    for tt in rises[1:]:
        if tt - scans[-1][-1] > 100_000:
            scans.append([])
        scans[-1].append(tt)
    check(len(scans) > 5 and all(len(sc) == 8 for sc in scans), "8 clock edges a scan: %r" % scans[:3])
    for tt in rises:
        check(t.value_at("P1_05", tt) == "0", "latch low during a scan at %d" % tt)
    for a, b2 in zip(scans, scans[1:]):
        check(t.value_at("P1_05", (a[-1] + b2[0]) // 2) == "1", "latch high between scans at %d" % a[-1])
    first_high = next(tt for tt, v in t.changes["P1_05"] if v == "1")
    check(first_high < rises[0], "latch driven high at construction, before the first scan")


CASES = [
    ("keys_on_buttons", keys_on_buttons),
    ("timestamps_wrap", timestamps_wrap),
    ("full_queue_and_get_into", full_queue_and_get_into),
    ("key_matrix_ghosting", key_matrix_ghosting),
    ("key_matrix_rows_driven_against_each_other", key_matrix_rows_driven_against_each_other),
    ("demux_key_matrix", demux_key_matrix),
    ("demux_transpose_numbering", demux_transpose_numbering),
    ("shift_register_chain", shift_register_chain),
    ("shift_register_key_counts", shift_register_key_counts),
    ("latch_active_low", latch_active_low),
]

if __name__ == "__main__":
    main(CASES)
