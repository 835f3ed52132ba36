"""rotaryio.IncrementalEncoder on a rotary-encoder model turned over the
control socket at exact simulated times: the decoder's tables for divisors
4, 2, 1 and negative ones, backwards, bouncing contacts, quarter steps from
test drives, a position written mid-step, 40,000 edges each way at 100 kHz,
and the position checked against a Python quadrature decoder fed from the
trace."""
import os

from board import check, main
from test_keypad import MS, run
from vcd import Trace

HARDWARE = {"parts": [
    {"model": "rotary_encoder", "name": "E1", "a": "P1_05", "b": "P1_06"},
    {"model": "rotary_encoder", "name": "E2", "a": "P1_07", "b": "P1_08", "detent": "00", "edges_per_detent": 2},
]}

# Positions printed at checkpoints: 'at MS POSITION'.
ENCODER = """import rotaryio
e = rotaryio.IncrementalEncoder(pin.P1_05, pin.P1_06)
def at(ms):
    until(ms)
    print('at', ms, e.position)
"""


def positions(lines):
    return {int(f[1]): int(f[2]) for f in (line.split() for line in lines) if f and f[0] == "at"}


# Each step: (time in ms, turn request fields or None, code run at that time
# after the turn has ended, expected position after it).
STEPS = [
    (2000, {"detents": 1}, "", 1),
    (2100, {"detents": -2}, "", -1),
    (2200, None, "e.divisor = 2; e.position = 0", 0),
    (2300, {"detents": 1}, "", 2),
    (2400, {"detents": -1}, "", 0),
    (2500, None, "e.divisor = 1", 0),
    (2600, {"detents": 1}, "", 4),
    (2700, None, "e.divisor = -1; e.position = 0", 0),
    (2800, {"detents": 1}, "", 4),
    (2900, {"detents": -2}, "", -4),
    (3000, None, "e.divisor = 200; print('divisor', e.divisor); e.position = 0", 0),
    (3100, {"detents": 2}, "", 8),
    (3200, None, "e.divisor = 4; e.position = 0", 0),
    (3300, {"detents": 3, "bounce": {"count": 2, "ns": 50_000}}, "", 3),
    (3400, {"detents": -5, "edge_ns": 200_000, "bounce": {"count": 1, "ns": 20_000}}, "", -2),
]


def turn_tables(env):
    code = ENCODER + "print('start', e.position, e.divisor)\n"
    batch = []
    for ms, turn, stmt, _ in STEPS:
        if turn:
            batch.append((ms * MS, dict(turn, op="turn", part="E1")))
        code += "until(%d)\n%s\nat(%d)\n" % (ms + 50, stmt, ms + 60)
    trace = os.path.join(env.tmp, "enc.vcd")
    b, lines = run(env, HARDWARE, code, batch, trace=trace, extra=["--trace-nets=P1_05,P1_06"])
    check("start 0 4" in lines, "both pins high at construction: position 0", lines)
    check("divisor -56" in lines, "divisor 200 reads back -56", lines)
    got = positions(lines)
    for ms, _, _, want in STEPS:
        check(got.get(ms + 60) == want, "at %d ms: position %r, expected %d" % (ms + 60, got.get(ms + 60), want),
              lines)
    b.close_input()
    b.wait()
    # The same first two turns through a decoder of our own, fed from the trace.
    t = Trace(trace)
    changes = sorted([(tt, "a", int(v)) for tt, v in t.edges("P1_05")] +
                     [(tt, "b", int(v)) for tt, v in t.edges("P1_06")])
    table = {(0, 2): 1, (2, 3): 1, (3, 1): 1, (1, 0): 1, (2, 0): -1, (3, 2): -1, (1, 3): -1, (0, 1): -1}
    state, quarter = 3, 0
    for tt, which, v in changes:
        if tt > b.base + 2150 * MS:
            break
        new = (v << 1 | (state & 1)) if which == "a" else ((state & 2) | v)
        quarter += table.get((state, new), 0)
        state = new
    check(quarter == -4 and got[2160] == quarter // 4, "trace decoder: %d quarter steps" % quarter, lines)


def quarter_steps_by_drive(env):
    # Test drives on bare pins: three quarter steps forward and one back
    # leave the position, two more forward make +1; a position written with
    # three quarter steps pending gains one at the next forward edge.
    code = """import rotaryio
until(1900)
e = rotaryio.IncrementalEncoder(pin.P1_10, pin.P1_11)
until(2050)
print('after 3+1', e.position)
until(2150)
print('after 2 more', e.position)
until(2350)
e.position = 10
until(2450)
print('set mid-step', e.position)
"""
    seq = []
    # Levels A B in Gray order forward from 11: 01 00 10 11.
    def to(t, a, b):
        seq.extend([(t, {"op": "drive", "net": "P1_10", "level": a}), (t, {"op": "drive", "net": "P1_11", "level": b})])
    to(1800 * MS, 1, 1)
    for i, (a, b) in enumerate([(0, 1), (0, 0), (1, 0), (0, 0)]):
        to((2000 + 5 * i) * MS, a, b)
    to(2100 * MS, 1, 0)
    to(2105 * MS, 1, 1)
    for i, (a, b) in enumerate([(0, 1), (0, 0), (1, 0)]):
        to((2300 + 5 * i) * MS, a, b)
    to(2400 * MS, 1, 1)
    b, lines = run(env, {"parts": []}, code, seq)
    check("after 3+1 0" in lines and "after 2 more 1" in lines and "set mid-step 11" in lines,
          "quarter steps by drive", lines)


def edges_at_100khz(env):
    # 40,000 edges 10 us apart each way on an unpaced board, counted exactly
    # (the program's 100 us waits once ran ahead of the edges' interrupts).
    code = ENCODER + "at(1990)\nat(2440)\nat(2900)\n"
    b, lines = run(env, HARDWARE, code, [(2000 * MS, {"op": "turn", "part": "E1", "detents": 10_000,
                                                      "edge_ns": 10_000}),
                                         (2450 * MS, {"op": "turn", "part": "E1", "detents": -10_000,
                                                      "edge_ns": 10_000})], timeout=300)
    check(positions(lines) == {1990: 0, 2440: 10_000, 2900: 0}, "80,000 edges at 100 kHz", lines)
    check(b.control.call("part", name="E1")["edges"] == 80_000, "the model made 80,000 edges")


def detent_00_two_edges(env):
    # E2 rests at 00 with two edges per detent: divisor 2 counts a detent each.
    code = """import rotaryio
e = rotaryio.IncrementalEncoder(pin.P1_07, pin.P1_08, divisor=2)
print('start', e.position)
until(2100)
print('end', e.position)
"""
    b, lines = run(env, HARDWARE, code, [(2000 * MS, {"op": "turn", "part": "E2", "detents": 3}),
                                         (2050 * MS, {"op": "turn", "part": "E2", "detents": -1})])
    check("start 0" in lines and "end 2" in lines, "detent 00, two edges", lines)
    part = b.control.call("part", name="E2")
    check(part["state"] == "00" and part["edges"] == 8, "model state %r" % part)


CASES = [
    ("turn_tables", turn_tables),
    ("quarter_steps_by_drive", quarter_steps_by_drive),
    ("edges_at_100khz", edges_at_100khz),
    ("detent_00_two_edges", detent_00_two_edges),
]

if __name__ == "__main__":
    main(CASES)
