"""busio.I2C on the board's default bus: scan and probe against the register
file and EEPROM parts, buffer slices checked against CPython's slicing, the
guard order of the methods, injected driver errors as OSError, the EEPROM's
page wrap and acknowledge polling through its write cycle, and the
controller's lines decoded by sigrok-cli to exactly the logged transactions."""
import array
import os
import subprocess

from board import check, main
from test_pins import Repl
from vcd import Trace

HARDWARE = {
    "buses": [{"kind": "i2c", "name": "i2c0"}],
    "parts": [
        {"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 0x3C, "init": [0x11, 0x22, 0x33, 0x44]},
        {"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 0x50},
    ],
}

SETUP = "import board, busio, array\ri2c = board.I2C()\ri2c.try_lock()"


def i2c_repl(env, **kw):
    r = Repl(env, hardware=HARDWARE, **kw)
    out = r(SETUP)
    check(out == "True\r\n", "setup", out)
    return r


def case_scan_and_probe(env):
    r = i2c_repl(env)
    for code, expected in [
        ("print(i2c.scan())", "[60, 80]"),
        ("print(i2c.probe(0x150), i2c.probe(0x3C), i2c.probe(0x05), i2c.probe(0x7A))", "True True False False"),
        ("print(board.I2C() is i2c, type(i2c) is busio.I2C)", "True True"),
        ("print([n for n in dir(board) if not n.startswith('__')])", "['I2C', 'SPI', 'UART', 'board_id']"),
    ]:
        out = r(code)
        check(out == expected + "\r\n", code, out)
    # probe(0x150) addressed 0x50 with a zero-length write.
    r.c.call("bus_log", bus="i2c0")
    r("i2c.probe(0x150)")
    log = r.c.call("bus_log", bus="i2c0")["transactions"]
    check([(e["op"], e["address"], e["out"], e["result"]) for e in log] == [("write", 0x50, [], 0)], "probe", log)


# (statement, what it prints): the guards come before the arguments.
GUARDS = [
    ("i2c.unlock()\ri2c.unlock()", ""),
    ("i2c.writeto(1)", "RuntimeError: Function requires lock"),
    ("i2c.probe('x')", "RuntimeError: Function requires lock"),
    ("i2c.scan()", "RuntimeError: Function requires lock"),
    ("i2c.try_lock()\ri2c.try_lock()", "True\r\nTrue"),
    ("i2c.unlock()\ri2c.scan()", "RuntimeError: Function requires lock"),
    ("i2c.try_lock()\ri2c.writeto(1)", "True\r\nTypeError: 'buffer' argument required"),
    ("i2c.readfrom_into(0x3C, bytearray(0))", "ValueError: buffer length must be >= 1"),
    ("i2c.readfrom_into(0x3C, bytearray(6), start=10)", "ValueError: buffer length must be >= 1"),
    ("i2c.writeto_then_readfrom(0x3C, b'', bytearray(2), in_end=0)", "ValueError: in_buffer length must be >= 1"),
    ("i2c.writeto(0x3C, 5)", "TypeError: object with buffer protocol required"),
    ("i2c.deinit()\rprint(i2c.scan())", "[60, 80]"),  # a device-tree bus stays live
    ("busio.I2C(board.I2C, 5)", "TypeError: scl must be of type Pin, not function"),
    ("import microcontroller\rbusio.I2C(microcontroller.pin.P1_02, microcontroller.pin.P1_03)",
     "NotImplementedError: Use device tree to define I2C devices"),
]


def last_line_errors(out):
    """The printed lines, tracebacks cut down to their last line."""
    lines = [ln for ln in out.split("\r\n") if ln]
    kept = []
    for ln in lines:
        if ln.startswith("Traceback") or ln.startswith("  "):
            continue
        kept.append(ln)
    return "\r\n".join(kept)


def case_guards_and_refusals(env):
    r = i2c_repl(env)
    for code, expected in GUARDS:
        out = last_line_errors(r(code))
        check(out == expected, code, out)


# (buffer expression, start, end) for writeto; the bytes sent must be CPython's slice.
SLICES = [
    ("bytearray(b'abcdef')", 0, 2147483647),
    ("bytearray(b'abcdef')", 2, -1),
    ("bytearray(b'abcdef')", -4, 5),
    ("bytearray(b'abcdef')", -100, 100),
    ("bytearray(b'abcdef')", 4, 2),
    ("b'abcdef'", 10, 20),
    ("array.array('H', [0x0102, 0x0304, 0x0506, 0x0708])", 1, 3),
    ("array.array('H', [0x0102, 0x0304, 0x0506, 0x0708])", -3, -1),
    ("array.array('h', [-1, 2, -3])", 1, 2147483647),
]


def cpython_slice(expr, start, end):
    value = eval(expr, {"array": array})
    sl = value[start:end]
    return list(sl.tobytes() if isinstance(sl, array.array) else bytes(sl))


def case_slices_against_cpython(env):
    r = i2c_repl(env)
    r.c.call("bus_log", bus="i2c0")
    for expr, start, end in SLICES:
        out = r("i2c.writeto(0x3C, %s, start=%d, end=%d)" % (expr, start, end))
        check(out == "", expr, out)
        log = r.c.call("bus_log", bus="i2c0")["transactions"]
        check(len(log) == 1 and log[0]["out"] == cpython_slice(expr, start, end),
              "writeto %s[%d:%d]" % (expr, start, end), log)
    # Reads fill exactly the slice; write-then-read sends its out slice and fills its in slice.
    r.c.call("regs", part="S1", at=0, values=[0x11, 0x22, 0x33, 0x44, 0x55, 0x66])
    out = r("b = bytearray(6)\ri2c.writeto(0x3C, b'\\x00')\ri2c.readfrom_into(0x3C, b, start=2, end=-1)\rprint(b)")
    check(out == "bytearray(b'\\x00\\x00\\x11\"3\\x00')\r\n", "readfrom_into slice", out)
    out = r("a = array.array('H', [0, 0, 0, 0])\r"
            "i2c.writeto_then_readfrom(0x3C, b'\\x09\\x01\\x09', a, out_start=1, out_end=2, in_start=1, in_end=3)\r"
            "print(a)")
    check(out == "array('H', [0, 13090, 21828, 0])\r\n", "writeto_then_readfrom slices", out)
    log = r.c.call("bus_log", bus="i2c0")["transactions"]
    check([(e["op"], e["out"], e["in"]) for e in log][-1] == ("write_read", [1], [0x22, 0x33, 0x44, 0x55]),
          "write_read log", log)
    # An empty out slice still makes one transaction: the write phase holds no byte.
    r("i2c.writeto_then_readfrom(0x3C, b'', bytearray(1))")
    log = r.c.call("bus_log", bus="i2c0")["transactions"]
    check([(e["op"], e["out"], len(e["in"])) for e in log] == [("write_read", [], 1)], "empty out slice", log)


def case_injected_errors(env):
    r = i2c_repl(env)
    for result in (-16, -95, -5):
        r.c.call("bus_fault", bus="i2c0", result=result, count=1)
        out = last_line_errors(r("i2c.writeto(0x3C, b'\\x00\\x01')"))
        check(out.startswith("OSError: [Errno %d]" % -result), "fault %d" % result, out)
    # Other driver errors become EIO; a NACK too; the lock stays held after a failure.
    r.c.call("bus_fault", bus="i2c0", result=-110, count=1)
    out = last_line_errors(r("i2c.readfrom_into(0x3C, bytearray(2))"))
    check(out.startswith("OSError: [Errno 5]"), "-110 as EIO", out)
    out = last_line_errors(r("i2c.writeto(0x05, b'')\r"))
    check(out.startswith("OSError: [Errno 5]"), "zero-length write to nobody", out)
    out = r("i2c.writeto(0x3C, b'')\rprint(i2c.probe(0x3C))")
    check(out == "True\r\n", "the bus works on with the lock held", out)


def case_eeprom_page_wrap_and_ack_polling(env):
    r = i2c_repl(env)
    # 64-byte pages: eight bytes from 0x013C run over 0x013C..0x013F, then 0x0100..0x0103.
    # One function, so that no typing time passes between the write and the polls.
    code = ("import time\r"
            "def write_and_poll():\r"
            "    i2c.writeto(0x50, bytes([0x01, 0x3C]) + bytes(range(1, 9)))\r"
            "    t0 = time.monotonic_ns()\r"
            "    polls = 0\r"
            "    while True:\r"
            "        try:\r"
            "            i2c.writeto(0x50, b'')\r"
            "            return polls, time.monotonic_ns() - t0\r"
            "        except OSError as e:\r"
            "            polls += 1\r"
            "\r"
            "polls, dt = write_and_poll()\r"
            "print(polls > 10, 4000000 <= dt <= 6000000)\r"
            "buf = bytearray(6)\r"
            "i2c.writeto_then_readfrom(0x50, b'\\x01\\x3A', buf)\r"
            "print(list(buf))\r"
            "i2c.writeto_then_readfrom(0x50, b'\\x01\\x00', buf)\r"
            "print(list(buf))")
    out = r(code)
    check(out == "True True\r\n[255, 255, 1, 2, 3, 4]\r\n[5, 6, 7, 8, 255, 255]\r\n", "page wrap and polling", out)
    mem = r.c.call("regs", part="E1", at=0x100, count=64)["values"]
    check(mem[0:4] == [5, 6, 7, 8] and mem[60:64] == [1, 2, 3, 4] and mem[4:60] == [255] * 56, "memory", mem)
    # The polls during the cycle were NACKs of the address, the first ACK after 5 ms.
    log = r.c.call("bus_log", bus="i2c0")["transactions"]
    write = log[0]
    stop = write["t_ns"] + write["wire_ns"]
    polls = [e for e in log[1:] if e["op"] == "write" and e["out"] == []]
    acked = [e for e in polls if e["result"] == 0]
    check(all(e["nack"] == 0 and e["t_ns"] < stop + 5000000 for e in polls if e["result"] != 0) and
          acked and acked[0]["t_ns"] >= stop + 5000000 - 100000, "polls against the cycle", polls[-3:])


def sigrok_i2c(path, downsample=250):
    # The trace runs until the board ends, seconds of the unpaced REPL's
    # clock after the transactions, the more the longer the test takes on a
    # loaded machine: sigrok-cli compresses the idle stretches instead of
    # making samples of them (past a minute on a loaded core). The decoder
    # needs only the order of the edges.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=%d:compress=1000" % downsample, "-i", path, "-P",
                        "i2c:scl=i2c0.scl:sda=i2c0.sda",
                        "-A", "i2c"], capture_output=True, timeout=60)
    check(p.returncode == 0, "sigrok-cli runs", p.stderr)
    # Bits and the direction word are left out: the rest says what crossed the wire.
    return [ln.split(": ", 1)[1] for ln in p.stdout.decode().splitlines()
            if ln.startswith("i2c-1: ") and ln[7:] not in ("0", "1", "Write", "Read")]


def expected_annotations(log):
    """What the i2c decoder must say for the logged transactions."""
    out = []
    for e in log:
        out.append("Start")
        write = e["op"] in ("write", "write_read")
        out.append("Address %s: %02X" % ("write" if write else "read", e["address"]))
        if e["nack"] == 0:
            out += ["NACK", "Stop"]
            continue
        out.append("ACK")
        if write:
            for b in e["out"]:
                out += ["Data write: %02X" % b, "ACK"]
        if e["op"] == "write_read":
            out += ["Start repeat", "Address read: %02X" % e["address"], "ACK"]
        for i, b in enumerate(e["in"]):
            out += ["Data read: %02X" % b, "NACK" if i == len(e["in"]) - 1 else "ACK"]
        out.append("Stop")
    return out


def case_lines_decoded_by_sigrok(env):
    trace = os.path.join(env.tmp, "i2c.vcd")
    r = i2c_repl(env, trace=trace, extra=["--trace-nets=i2c0.scl,i2c0.sda"])
    r.c.call("bus_log", bus="i2c0")
    out = r("i2c.writeto(0x3C, b'\\x02\\x55\\xAA')\r"
            "b = bytearray(3)\r"
            "i2c.writeto_then_readfrom(0x3C, b'\\x00', b)\r"
            "i2c.readfrom_into(0x50, b)\r"
            "print(i2c.probe(0x05))")
    check(out == "False\r\n", "transactions", out)
    log = r.c.call("bus_log", bus="i2c0")["transactions"]
    r.b.close_input()
    r.b.wait()
    tr = Trace(trace)
    check(sorted(tr.nets()) == ["i2c0.scl", "i2c0.sda"], "traced lines", tr.nets())
    # START of the first transaction at its logged time: SDA falls while SCL is high.
    t0 = log[0]["t_ns"]
    check(tr.value_at("i2c0.sda", t0) == "0" and tr.value_at("i2c0.scl", t0) == "1", "START at the logged time")
    got = sigrok_i2c(trace)
    check(got == expected_annotations(log), "decoded as logged", "%r\n%r" % (got, expected_annotations(log)))


# The I2C-bus standard's least times (ns) at each speed: SCL low and high,
# START hold, repeated START set-up, STOP set-up, bus free between STOP and
# START.
MINIMUM_NS = {
    100000: dict(low=4700, high=4000, hd_sta=4000, su_sta=4700, su_sto=4000, buf=4700),
    400000: dict(low=1300, high=600, hd_sta=600, su_sta=600, su_sto=600, buf=1300),
    1000000: dict(low=500, high=260, hd_sta=260, su_sta=260, su_sto=260, buf=500),
}


def timing_faults(tr, mins):
    """Where the traced lines break [mins]: a list of (what, t_ns, ns)."""
    events = sorted([(t, "scl", v) for t, v in tr.edges("i2c0.scl")] +
                    [(t, "sda", v) for t, v in tr.edges("i2c0.sda")], key=lambda e: e[0])
    scl = sda = 1
    faults = []
    scl_at = stop_at = start_at = None  # the last SCL edge, STOP and START
    for t, line, v in events:
        if line == "scl":
            if scl_at is not None and scl_at[1] == 0 and t - scl_at[0] < mins["low"]:
                faults.append(("SCL low", t, t - scl_at[0]))
            if scl_at is not None and scl_at[1] == 1 and t - scl_at[0] < mins["high"]:
                faults.append(("SCL high", t, t - scl_at[0]))
            if v == 0 and start_at is not None:
                if t - start_at < mins["hd_sta"]:
                    faults.append(("START hold", t, t - start_at))
                start_at = None
            scl, scl_at = v, (t, v)
            continue
        sda = v
        if scl != 1:
            continue
        if v == 0:  # START
            if stop_at is not None and t - stop_at < mins["buf"]:
                faults.append(("bus free", t, t - stop_at))
            if stop_at is None and scl_at is not None and t - scl_at[0] < mins["su_sta"]:
                faults.append(("repeated START set-up", t, t - scl_at[0]))
            start_at, stop_at = t, None
        else:  # STOP
            if t - scl_at[0] < mins["su_sto"]:
                faults.append(("STOP set-up", t, t - scl_at[0]))
            stop_at = t
    return faults


SCAN = "print(i2c.scan())\ri2c.writeto_then_readfrom(0x3C, b'\\x01', b)\ri2c.writeto(0x3C, b'\\x02\\x5A')"


def case_scan_decoded_in_every_mode(env):
    """A scan of 0x08 to 0x77 back to back, then a write with a repeated START
    and a write: sigrok-cli decodes one address per transaction (the part's
    acknowledged) and the lines keep the speed's least times."""
    for hz, mins in MINIMUM_NS.items():
        trace = os.path.join(env.tmp, "scan%d.vcd" % hz)
        hw = dict(HARDWARE, buses=[{"kind": "i2c", "name": "i2c0", "speed": hz}])
        r = Repl(env, hardware=hw, trace=trace, extra=["--trace-nets=i2c0.scl,i2c0.sda"])
        check(r(SETUP + "\rb = bytearray(2)") == "True\r\n", "setup at %d Hz" % hz)
        r.c.call("bus_log", bus="i2c0")
        out = r(SCAN)
        check(out == "[60, 80]\r\n", "scan at %d Hz" % hz, out)
        log = r.c.call("bus_log", bus="i2c0")["transactions"]
        r.b.close_input()
        r.b.wait()
        check([e["address"] for e in log[:112]] == list(range(0x08, 0x78)) and
              all(e["hz"] == hz for e in log), "the scan's transactions at %d Hz" % hz, log[:3])
        got = sigrok_i2c(trace, downsample=50)
        want = expected_annotations(log)
        check(got == want, "sigrok decodes the scan at %d Hz as logged" % hz,
              "%r\n%r" % (got[:40], want[:40]))
        faults = timing_faults(Trace(trace), mins)
        check(not faults, "the least times at %d Hz" % hz, faults[:5])


CASES = [
    ("scan_and_probe", case_scan_and_probe),
    ("guards_and_refusals", case_guards_and_refusals),
    ("slices_against_cpython", case_slices_against_cpython),
    ("injected_errors", case_injected_errors),
    ("eeprom_page_wrap_and_ack_polling", case_eeprom_page_wrap_and_ack_polling),
    ("lines_decoded_by_sigrok", case_lines_decoded_by_sigrok),
    ("scan_decoded_in_every_mode", case_scan_decoded_in_every_mode),
]

if __name__ == "__main__":
    main(CASES)
