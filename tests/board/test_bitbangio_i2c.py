"""bitbangio.I2C against register-file and EEPROM parts on two of the board's
pins (with pull-up resistors), the parts decoding the wire themselves: the
START and STOP at construction, transactions decoded by sigrok-cli from the
trace to exactly what the program sent and read (a NACK mid-write, an address
above 0x7F, a failed write of writeto_then_readfrom without STOP), half-bit
times from the trace's edges, clock stretching and its time-out, the
refusals of the constructor and methods, and I2CDevice over the bus."""
import os
import subprocess

from board import check, main, mput, plain
from test_pins import Repl
from vcd import Trace

SCL, SDA = "P0_02", "P0_03"
HARDWARE = {
    "parts": [
        {"model": "resistor", "name": "RSCL", "pin": SCL, "to": "vdd", "ohms": 4700},
        {"model": "resistor", "name": "RSDA", "pin": SDA, "to": "vdd", "ohms": 4700},
        {"model": "i2c_regs", "name": "S1", "scl": SCL, "sda": SDA, "address": 0x3C, "init": [0x11, 0x22],
         "nack": [0x11]},
        {"model": "i2c_regs", "name": "S2", "scl": SCL, "sda": SDA, "address": 0x10},
        {"model": "eeprom", "name": "E1", "scl": SCL, "sda": SDA, "address": 0x50},
    ],
}
TRACE_NETS = "--trace-nets=%s,%s" % (SCL, SDA)


def run(env, code, wait_for="done", hardware=HARDWARE, **kw):
    """Runs [code] as code.py; returns the board once [wait_for] was printed."""
    env.fresh_drive()
    mput(env.flash, "code.py", code.encode())
    b = env.board(hardware=hardware, control=True, **kw)
    b.expect(wait_for, timeout=30)
    return b


def finish(b):
    b.close_input()
    b.wait(timeout=30)


def lines(b):
    return plain(b.text()).decode().replace("\r\n", "\n").split("\n")


# The program's transactions: (address, bytes written, bytes read, how it ends).
# Ends: "stop", "nack_address" (then STOP), "nack_data" (the written byte
# refused, then STOP) and "open" (address refused, no STOP: the next START is
# a repeated one).
TRANSACTIONS = """
import bitbangio, microcontroller, time
p = microcontroller.pin
i2c = bitbangio.I2C(p.P0_02, p.P0_03)
i2c.try_lock()
i2c.writeto(0x3C, b'\\x02\\x55\\xAA')
b = bytearray(3)
i2c.writeto_then_readfrom(0x3C, b'\\x00', b)
print("read", list(b))
i2c.writeto(0x90, b'\\x07\\x42')
print("probe", i2c.probe(0x05), i2c.probe(0x90))
for args in ((0x3C, b'\\x10\\x01\\x02\\x03'), (0x05, b'\\x01')):
    try:
        i2c.writeto(*args)
    except OSError as e:
        print("writeto", e.errno)
try:
    i2c.writeto_then_readfrom(0x05, b'\\x01', b)
except OSError as e:
    print("writeto_then_readfrom", e.errno)
i2c.writeto(0x50, b'\\x00\\x10ABCD')
polls = 0
while not i2c.probe(0x50):
    polls += 1
e = bytearray(4)
i2c.writeto_then_readfrom(0x50, b'\\x00\\x10', e)
print("eeprom", polls > 0, bytes(e))
print("done")
"""
PRINTED = ["read [17, 34, 85]", "probe False True", "writeto 5", "writeto 19", "writeto_then_readfrom 19"]


def expected(polls):
    """What sigrok's i2c decoder says of TRANSACTIONS (with [polls] refused probes)."""
    ts = [
        (0x3C, [0x02, 0x55, 0xAA], [], "stop"),
        (0x3C, [0x00], [0x11, 0x22, 0x55], "stop"),
        (0x10, [0x07, 0x42], [], "stop"),
        (0x05, [], [], "nack_address"),
        (0x10, [], [], "stop"),
        (0x3C, [0x10, 0x01, 0x02], [], "nack_data"),
        (0x05, [], [], "nack_address"),
        (0x05, [], [], "open"),
        (0x50, [0x00, 0x10] + list(b"ABCD"), [], "stop"),
    ] + [(0x50, [], [], "nack_address")] * polls + [
        (0x50, [], [], "stop"),
        (0x50, [0x00, 0x10], list(b"ABCD"), "stop"),
    ]
    # The construction's START and STOP, with nothing between them, are
    # checked on the trace: sigrok's decoder reports no such empty frame.
    out = []
    repeated = False
    for address, written, read, end in ts:
        out += ["Start repeat" if repeated else "Start", "Address write: %02X" % address]
        repeated = False
        if end in ("nack_address", "open"):
            out.append("NACK")
            repeated = end == "open"
            if end == "nack_address":
                out.append("Stop")
            continue
        out.append("ACK")
        for i, v in enumerate(written):
            out += ["Data write: %02X" % v, "NACK" if end == "nack_data" and i == len(written) - 1 else "ACK"]
        if read:
            out += ["Start repeat", "Address read: %02X" % address, "ACK"]
            for i, v in enumerate(read):
                out += ["Data read: %02X" % v, "NACK" if i == len(read) - 1 else "ACK"]
        out.append("Stop")
    return out


def sigrok_i2c(path):
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=1000", "-i", path, "-P",
                        "i2c:scl=%s:sda=%s" % (SCL, SDA), "-A", "i2c"], capture_output=True, timeout=120)
    check(p.returncode == 0, "sigrok-cli runs", p.stderr)
    return [ln.split(": ", 1)[1] for ln in p.stdout.decode().splitlines()
            if ln.startswith("i2c-1: ") and ln[7:] not in ("0", "1", "Write", "Read")]


def case_transactions_decoded_by_sigrok(env):
    trace = os.path.join(env.tmp, "i2c.vcd")
    b = run(env, TRANSACTIONS, trace=trace, extra=[TRACE_NETS])
    out = lines(b)
    check(all(p in out for p in PRINTED), "printed", b.text())
    eeprom = [ln for ln in out if ln.startswith("eeprom")]
    check(eeprom == ["eeprom True b'ABCD'"], "EEPROM write, polls, read back", b.text())
    regs = b.control.call("regs", part="S1", at=0, count=4)["values"]
    check(regs == [0x11, 0x22, 0x55, 0xAA], "S1 registers", regs)
    # Register 0x10 took 0x01, 0x11 refused 0x02, and 0x03 was never sent.
    regs = b.control.call("regs", part="S1", at=0x10, count=3)["values"]
    check(regs == [0x01, 0, 0], "the refused byte and the one after it", regs)
    regs = b.control.call("regs", part="S2", at=7, count=1)["values"]
    check(regs == [0x42], "0x90 reached the part at 0x10", regs)
    finish(b)
    got = sigrok_i2c(trace)
    polls = sum(1 for i in range(len(got) - 2) if got[i:i + 3] == ["Address write: 50", "NACK", "Stop"])
    want = expected(polls)
    check(polls > 0 and got == want, "sigrok's decode", "%r\n%r" % (got, want))
    # Construction: SDA falls while SCL is high (START), then rises while it
    # is still high (STOP), and SCL does not move in between.
    tr = Trace(trace)
    # (Both lines rise as the pull-ups charge them at power-up.)
    sda, scl = [e for e in tr.edges(SDA) if e[0] > 1000], [e for e in tr.edges(SCL) if e[0] > 1000]
    check(sda[0][1] == 0 and sda[1][1] == 1 and tr.value_at(SCL, sda[0][0]) == "1" and
          not [t for t, _ in scl if t <= sda[1][0]], "START then STOP at construction", "%r %r" % (sda[:2], scl[:2]))


HALF_BITS = """
import bitbangio, microcontroller
p = microcontroller.pin
for f in (10000, 100000, 400000):
    with bitbangio.I2C(p.P0_02, p.P0_03, frequency=f) as i2c:
        i2c.try_lock()
        i2c.writeto(0x10, b'\\x00\\xFF')
print("done")
"""


def phases(tr, net, t0, t1):
    """The lengths of [net]'s high and low phases that begin and end in [t0, t1]."""
    e = [(t, v) for t, v in tr.edges(net) if t0 <= t <= t1]
    high = [e[i + 1][0] - e[i][0] for i in range(len(e) - 1) if e[i][1] == 1]
    low = [e[i + 1][0] - e[i][0] for i in range(len(e) - 1) if e[i][1] == 0]
    return high, low


def case_half_bit_times(env):
    trace = os.path.join(env.tmp, "half.vcd")
    finish(run(env, HALF_BITS, trace=trace, extra=[TRACE_NETS]))
    tr = Trace(trace)
    # Each bus: a STOP at construction (a START then a STOP), then the write
    # from its START to its STOP.
    sda = tr.edges(SDA)
    starts = [t for t, v in sda if v == 0 and tr.value_at(SCL, t) == "1"]
    stops = [t for t, v in sda if v == 1 and tr.value_at(SCL, t) == "1" and t > starts[0]]
    pairs = [(t, min(u for u in stops if u > t)) for t in starts]
    check(len(pairs) == 6 and len(stops) == 6, "a START and a STOP per construction and per write", sda)
    mins = []
    for k, f in enumerate((10000, 100000, 400000)):
        # 27 clocks (three bytes of nine), and the low phase before STOP.
        high, low = phases(tr, SCL, *pairs[2 * k + 1])
        check(len(high) == 27 and len(low) == 28, "27 clocks at %d Hz" % f, (high, low))
        mins.append((min(high), min(low)))
        delay = max(1, 500000 // f) * 1000
        check(min(high) >= delay and min(low) >= delay, "each phase lasts at least a half bit at %d Hz" % f,
              (high, low))
    # The pin operations cost the same at every rate: the phases differ by the delays alone.
    check(mins[0][0] - mins[1][0] == 45000 and mins[0][1] - mins[1][1] == 45000 and
          mins[1][0] - mins[2][0] == 4000 and mins[1][1] - mins[2][1] == 4000, "phases differ by the delays", mins)


def stretch_repl(env, trace=None):
    r = Repl(env, hardware=HARDWARE, trace=trace, extra=[TRACE_NETS] if trace else [])
    out = r("import bitbangio, microcontroller\rp = microcontroller.pin\r"
            "i2c = bitbangio.I2C(p.P0_02, p.P0_03)\ri2c.try_lock()")
    check(out == "True\r\n", "set-up", out)
    return r


# (stretch ns, timeout polls, what writeto prints): the default timeout allows
# 255 polls of a microsecond each, plus the cost of each read.
STRETCHES = [
    (50000, 255, "ok"),
    (1000000, 255, "TimeoutError timeout too long"),
    (1000000, 2000, "ok"),
    (0, 255, "ok"),
]


def case_clock_stretching(env):
    trace = os.path.join(env.tmp, "stretch.vcd")
    r = stretch_repl(env, trace)
    r("def w(timeout):\r"
      "    global i2c\r"
      "    i2c.deinit()\r"
      "    i2c = bitbangio.I2C(p.P0_02, p.P0_03, timeout=timeout)\r"
      "    i2c.try_lock()\r"
      "    try:\r"
      "        i2c.writeto(0x3C, b'\\x05\\x77')\r"
      "        print('ok')\r"
      "    except Exception as e:\r"
      "        print(type(e).__name__, e)\r")
    for ns, timeout, want in STRETCHES:
        r.c.call("stretch", part="S1", ns=ns)
        t0 = r.c.call("wait", for_ns=0)["t_ns"]
        out = r("w(%d)" % timeout)
        check(out == want + "\r\n", "stretch %d ns, timeout %d" % (ns, timeout), out)
        if ns == 50000:
            t50 = t0
    # After a time-out the caller still holds the lock; the next START starts over.
    out = r("print(i2c.try_lock())\rprint(i2c.readfrom_into(0x3C, bytearray(1)))")
    check(out == "False\r\nNone\r\n", "lock held after the time-out; the bus works on", out)
    regs = r.c.call("regs", part="S1", at=5, count=1)["values"]
    check(regs == [0x77], "written under stretching", regs)
    r.b.close_input()
    r.b.wait()
    # The first stretched write: SCL held low for 50 us before the acknowledge clocks.
    tr = Trace(trace)
    e = [(t, v) for t, v in tr.edges(SCL) if t >= t50]
    lows = [e[i + 1][0] - e[i][0] for i in range(len(e) - 1) if e[i][1] == 0][:27]
    long_lows = [i for i, d in enumerate(lows) if d >= 50000]
    check(long_lows == [8, 17, 26] and max(lows) < 52000, "SCL held 50 us before each acknowledge clock", lows)


# (statement, what it prints last): refusals in the order the methods check.
REFUSALS = [
    ("bitbangio.I2C(p.P0_02, p.P0_03, frequency=0)", "ValueError: frequency must be >= 1"),
    ("bitbangio.I2C(p.P0_02, p.P0_02)", "ValueError: P0_02 in use"),
    ("bitbangio.I2C('x', p.P0_03)", "TypeError: 'str' object does not support 'DigitalInOut'"),
    ("bitbangio.I2C(p.P0_02, 5)", "TypeError: 'int' object does not support 'DigitalInOut'"),
    ("bitbangio.I2C(p.P0_02, p.P0_03, timeout=0)", "TimeoutError: timeout too long"),
    ("i2c = bitbangio.I2C(p.P0_02, p.P0_03)\ri2c.scan()", "RuntimeError: Function requires lock"),
    ("i2c.probe('x')", "RuntimeError: Function requires lock"),
    ("i2c.writeto(0x3C, 5)", "RuntimeError: Function requires lock"),
    ("print(i2c.try_lock(), i2c.try_lock())\ri2c.unlock()\rprint(i2c.try_lock())", "True False\r\nTrue"),
    ("print(i2c.scan(), i2c)", "[16, 60, 80] <I2C>"),
    ("i2c.writeto(0x3C, 5)", "TypeError: object with buffer protocol required"),
    ("i2c.writeto('x', b'')", "TypeError: can't convert str to int"),
    ("i2c.readfrom_into(0x3C, bytearray(0))", "ValueError: buffer length must be >= 1"),
    ("i2c.readfrom_into(0x3C, bytearray(4), start=2, end=2)", "ValueError: buffer length must be >= 1"),
    ("i2c.writeto(0x3C, b'')\rprint(i2c.probe(0x3C))", "True"),
    ("a = array.array('H', [0x0100, 0x0302, 0x0504])\ri2c.writeto(0x3C, a, start=1)\r"
     "i2c.writeto_then_readfrom(0x3C, b'\\x02', a, in_end=1)\rprint(hex(a[0]))", "0x403"),
    ("i2c.writeto(0x05, b'')", "OSError: [Errno 19] No such device"),
    ("i2c.deinit()\ri2c.deinit()\ri2c.try_lock()",
     "ValueError: Object has been deinitialized and can no longer be used. Create a new object."),
    ("i2c.scan()", "ValueError: Object has been deinitialized and can no longer be used. Create a new object."),
    ("with bitbangio.I2C(p.P0_02, p.P0_03) as j:\r    print(j.try_lock())\r\rj.unlock()",
     "True\r\nValueError: Object has been deinitialized and can no longer be used. Create a new object."),
    ("import digitalio\rd = digitalio.DigitalInOut(p.P0_02)\rd.deinit()\rprint('free')", "free"),
]


def last_lines(out):
    kept = [ln for ln in out.split("\r\n") if ln and not ln.startswith("Traceback") and not ln.startswith("  ")]
    return "\r\n".join(kept)


def case_refusals(env):
    r = Repl(env, hardware=HARDWARE)
    r("import bitbangio, microcontroller, array\rp = microcontroller.pin")
    for code, want in REFUSALS:
        out = last_lines(r(code))
        check(out == want, code, out)
    # Every refused construction left both pins free: the last line claimed one.


DEVICES = """
import bitbangio, microcontroller
from tindrel_bus_device.i2c_device import I2CDevice
p = microcontroller.pin
i2c = bitbangio.I2C(p.P0_02, p.P0_03)
dev = I2CDevice(i2c, 0x3C)
with dev as d:
    d.write(b'\\x20\\x01\\x02\\x03')
    b = bytearray(3)
    d.write_then_readinto(b'\\x20', b)
    print("read", list(b))
try:
    I2CDevice(i2c, 0x05)
except ValueError as e:
    print("probe", e)
try:
    with dev as d:
        d.write(b'\\x10\\x01\\x02')
except OSError as e:
    print("raised", e.errno)
print("lock free", i2c.try_lock())
print("done")
"""


def case_i2c_device_over_bitbangio(env):
    b = run(env, DEVICES)
    out = lines(b)
    for want in ("read [1, 2, 3]", "probe No I2C device at address: 0x5", "raised 5", "lock free True"):
        check(want in out, want, b.text())
    finish(b)


# (a part's entry, words its refusal names): each board ends at start with status 2.
REFUSED_PARTS = [
    ({"model": "eeprom", "name": "E2", "scl": SCL, "sda": SDA, "address": 0x3C}, b"address 60 is taken on P0_02/P0_03"),
    ({"model": "eeprom", "name": "E2", "scl": SCL, "sda": SCL, "address": 0x51}, b'sda: the same net as "scl"'),
    ({"model": "eeprom", "name": "E2", "scl": SCL, "address": 0x51}, b"sda"),
    ({"model": "eeprom", "name": "E2", "scl": "P9_99", "sda": SDA, "address": 0x51}, b'unknown net "P9_99"'),
    ({"model": "eeprom", "name": "E2", "scl": SCL, "sda": SDA, "bus": "i2c0", "address": 0x51},
     b"give a bus or pins, not both"),
    ({"model": "eeprom", "name": "E2", "address": 0x51}, b'the pins "scl", "sda", is expected'),
    ({"model": "spi_regs", "name": "R2", "sck": "P1_10", "mosi": "P1_11", "cs": "P1_20"}, b"miso"),
    # Displays take a declared bus only (they once crashed the board on pins).
    ({"model": "dcs-panel", "name": "T2", "sck": "P1_10", "mosi": "P1_11", "miso": "P1_12", "cs": "P1_20", "dc": "P1_21"}, b"attaches to a declared bus"),
    ({"model": "memory-lcd", "name": "M2", "sck": "P1_10", "mosi": "P1_11", "miso": "P1_12", "cs": "P1_20", "size": [400, 240]}, b"attaches to a declared bus"),
    ({"model": "epaper", "name": "P2", "sck": "P1_10", "mosi": "P1_11", "miso": "P1_12", "cs": "P1_20", "dc": "P1_21", "busy": "P1_22", "ram": [64, 48]},
     b"attaches to a declared bus"),
]


def case_refused_parts_on_pins(env):
    env.fresh_drive()
    for part, words in REFUSED_PARTS:
        p = env.board(hardware={"parts": HARDWARE["parts"] + [part]})
        status = p.wait(timeout=20)
        p.err_reader.join(5)
        text = bytes(p.err)
        check(status == 2 and part["name"].encode() in text and words in text, "refused: %r" % part, text)


CASES = [
    ("transactions_decoded_by_sigrok", case_transactions_decoded_by_sigrok),
    ("half_bit_times", case_half_bit_times),
    ("clock_stretching", case_clock_stretching),
    ("refusals", case_refusals),
    ("i2c_device_over_bitbangio", case_i2c_device_over_bitbangio),
    ("refused_parts_on_pins", case_refused_parts_on_pins),
]

if __name__ == "__main__":
    main(CASES)
