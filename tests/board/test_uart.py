"""busio.UART on the board's default UART (uart1): the class defaults, read,
readline and time-out tables with bytes sent over the control socket, the
65th byte dropped by the 64-byte queue, select.poll, writes taken from the
line, Ctrl-C ending an endless read, the test's sends refused past 1 MiB
waiting on the line, takes that count what they dropped past 1 MiB, the
constructor's refusals from pins,
and the transmit line decoded by sigrok-cli to exactly the bytes written."""
import os
import subprocess

from board import check, main
from test_i2c import last_line_errors
from test_pins import Repl
from vcd import Trace

HARDWARE = {"buses": [{"kind": "uart", "name": "uart1"}]}
SETUP = "import board, busio, time, select\ru = board.UART()\rprint(u.baudrate, u.timeout, u.in_waiting)"


def uart_repl(env, **kw):
    r = Repl(env, hardware=HARDWARE, **kw)
    out = r(SETUP)
    check(out == "9600 1.0 0\r\n", "the class defaults", out)
    return r


def timed(r, expr):
    """Runs [expr] on the board; returns (what it printed, the simulated seconds it took, rounded to 0.1)."""
    # One line: no typing time between the clock readings.
    out = r("t0 = time.monotonic_ns(); v = %s; dt = time.monotonic_ns() - t0; print(repr(v)); print(dt)" % expr)
    text, dt = out.rstrip("\r\n").rsplit("\r\n", 1)
    return text, round(int(dt) / 1e9, 1)


def case_reads_and_time_outs(env):
    r = uart_repl(env)
    # (bytes sent first, expression, its value, simulated seconds)
    table = [
        (None, "u.read(0)", "b''", 0.0),
        (None, "u.read(10)", "b''", 1.0),
        (b"abc", "u.read(10)", "b'abc'", 2.0),  # the port's read ends at the first time-out, the stream asks again
        (b"abc", "u.read(3)", "b'abc'", 0.0),
        (b"ab\ncd", "(u.readline(), u.readline())", "(b'ab\\n', b'cd')", 1.0),
        (b"xyz", "u.readinto(bytearray(2))", "2", 0.0),
        (None, "u.read()", "b'z'", 2.0),  # pieces until one brings nothing
        (None, "u.readline()", "b''", 1.0),
    ]
    for send, expr, value, seconds in table:
        if send is not None:
            r.c.call("uart", send=list(send))
            r.c.call("wait", for_ns=20000000)  # 2 ms a byte at 9600 baud
        got, dt = timed(r, expr)
        check((got, dt) == (value, seconds), expr, (got, dt))
    # Time-outs of the property: 0.1 s, 0 (only what waits), -0.5 reads back -1.0.
    out = r("u.timeout = 0.1\rprint(u.timeout)\ru.timeout = 0\rprint(u.timeout, u.read(4))\r"
            "u.timeout = -0.5\rprint(u.timeout)\ru.timeout = 2.5\rprint(u.timeout)")
    check(out == "0.1\r\n0.0 b''\r\n-1.0\r\n2.5\r\n", "timeout property", out)
    for bad in ("101", "-1", "float('nan')"):
        out = last_line_errors(r("u.timeout = %s" % bad))
        check(out == "ValueError: timeout must be 0-100", "timeout " + bad, out)


def case_queue_drops_the_65th_byte(env):
    r = uart_repl(env)
    data = bytes(range(70))
    r.c.call("uart", send=list(data))
    r.c.call("wait", for_ns=100000000)
    out = r("print(u.in_waiting)\rprint(u.read(100) == bytes(range(64)))")
    check(out == "64\r\nTrue\r\n", "64 queued, the rest dropped", out)
    # The driver's FIFO never overran: the queue dropped them.
    reply = r.c.call("uart")
    check(reply["overruns"] == 0, "no overrun", reply)
    # After a read, bytes are queued again.
    r.c.call("uart", send=[1, 2])
    r.c.call("wait", for_ns=10000000)
    out = r("print(u.read(2))")
    check(out == "b'\\x01\\x02'\r\n", "queued again", out)
    # reset_input_buffer drops what waits; after the run ends, the board resets the queue too.
    r.c.call("uart", send="zz")
    r.c.call("wait", for_ns=10000000)
    out = r("print(u.in_waiting)\ru.reset_input_buffer()\rprint(u.in_waiting)")
    check(out == "2\r\n0\r\n", "reset_input_buffer", out)


def case_poll_and_write(env):
    r = uart_repl(env)
    out = r("p = select.poll()\rp.register(u, select.POLLIN)\rprint(p.poll(0))")
    check(out == "[]\r\n", "nothing to read", out)
    r.c.call("uart", send="q")
    r.c.call("wait", for_ns=5000000)
    out = r("print(p.poll(0) == [(u, select.POLLIN)])\rprint(u.read(1))")
    check(out == "True\r\nb'q'\r\n", "readable", out)
    # A write returns once the driver holds every byte; the line then carries them at 9600 baud.
    got, dt = timed(r, "u.write(b'hello, line')")
    check(got == "11" and dt == 0.0, "write", (got, dt))
    r.c.call("wait", for_ns=20000000)
    reply = r.c.call("uart", take=True)
    check(bytes(reply["taken"]) == b"hello, line", "taken", reply)
    out = r("u.baudrate = 115200\rprint(u.baudrate)\ru.baudrate = 100\rprint(u.baudrate)")
    check(out == "115200\r\n115200\r\n", "a refused rate leaves the rate", out)


def case_ctrl_c_ends_an_endless_read(env):
    # On a held clock: the Ctrl-C comes 0.5 s of simulated time into the read.
    r = uart_repl(env, held=True)
    r("u.timeout = -0.5")
    r.type("u.read(1)\r")
    r.c.wait(for_ns=500_000_000)
    r.c.console()
    check(r.c.console_out.endswith(b"u.read(1)\r\n"), "the read waits", bytes(r.c.console_out[r.pos:]))
    r.type("\x03")
    kind, text = r._prompt()
    check(b"KeyboardInterrupt" in text, "read interrupted", text)
    out = r("print(u.read(0))")
    check(out == "b''\r\n", "the UART works on", out)


# (statement, the last line it prints)
REFUSALS = [
    ("busio.UART()", "ValueError: tx and rx cannot both be None"),
    ("busio.UART(pin.P1_02, pin.P1_02)", "ValueError: Invalid pins"),
    ("busio.UART(pin.P1_02, rts=pin.P1_02)", "ValueError: Invalid pins"),
    ("busio.UART(pin.P1_02, cts=pin.P1_03, rs485_dir=pin.P1_03)", "ValueError: Invalid pins"),
    ("busio.UART('a', 'b')", "TypeError: rx must be of type Pin, not str"),
    ("busio.UART(pin.P1_02, bits=4)", "ValueError: bits must be 5-9"),
    ("busio.UART(pin.P1_02, bits=7)", "ValueError: bits must be 8"),
    ("busio.UART(pin.P1_02, bits=7, rs485_dir=pin.P1_04)", "NotImplementedError: RS485"),
    ("busio.UART(pin.P1_02, receiver_buffer_size=0)", "ValueError: receiver_buffer_size must be 1-65535"),
    ("busio.UART(pin.P1_02, stop=3)", "ValueError: stop must be 1-2"),
    ("busio.UART(pin.P1_02, timeout=101)", "ValueError: timeout must be 0-100"),
    ("busio.UART(pin.P1_02, timeout=None)", "TypeError: can't convert NoneType to float"),
    ("busio.UART(pin.P1_02, pin.P1_03, 9600)", "TypeError: extra positional arguments given"),
    ("busio.UART(pin.P1_02, timeout=100.9, parity=5)", "NotImplementedError: Use device tree to define UART devices"),
    ("print(busio.UART.Parity.EVEN, repr(busio.UART.Parity.ODD))", "busio.UART.Parity.EVEN busio.UART.Parity.ODD"),
    ("busio.UART.Parity()", "TypeError: can't create 'Parity' instances"),
    ("u.in_waiting = 3", "AttributeError: can't set attribute 'in_waiting'"),
    ("u.deinit()\ru.deinit()\rprint(u.baudrate)", "9600"),  # the board's UART stays live
    ("d = DigitalInOut(pin.P1_02)\rd.deinit()\rprint('pins free')", "pins free"),
]


def case_refusals_from_pins(env):
    r = uart_repl(env)
    r("from microcontroller import pin\rfrom digitalio import DigitalInOut")
    for code, expected in REFUSALS:
        out = last_line_errors(r(code))
        check(out.split("\r\n")[-1] == expected, code, out)


# 8N1 at 115200 baud, the line's rate before a program sets one.
FRAME_115200_NS = 86806


def case_line_backlog_and_names(env):
    # On a held clock the line moves only in the granted time: what is sent
    # waits on it up to 1 MiB, and a send past that is refused whole.
    b = env.board(hardware=HARDWARE, control=True, hold=True)
    c = b.control
    for _ in range(17):
        c.call("uart", send="u" * 60000)
    c.call("uart", send="v" * ((1 << 20) - 17 * 60000))
    for fields in ({"send": "w"}, {"send": [1], "take": True}):
        r = c.request("uart", **fields)
        check(not r["ok"] and r["error"] == "send: the line already carries bytes the board has not received; "
              "over 1048576 bytes would wait", "a send past 1 MiB waiting: %r" % fields, r)
    # Bytes that reached the board make room for as many.
    c.wait(for_ns=1000 * FRAME_115200_NS)
    c.call("uart", send="x" * 1000)
    r = c.request("uart", send="y")
    check(not r["ok"] and "would wait" in r["error"], "room for the 1000 bytes received", r)
    # A bus's name is the whole string, a NUL and what follows it included.
    for op, fields, error in [("uart", {"bus": "uart1\0"}, 'no UART bus "uart1\\u0000" is declared'),
                              ("bus_log", {"bus": "uart1\0x"}, 'no bus "uart1\\u0000x" is declared'),
                              ("bus_fault", {"bus": "uart1\0", "result": -5}, 'no bus "uart1\\u0000" is declared'),
                              # A batch carries no reply: a take in it would lose what it took.
                              ("batch", {"requests": [{"op": "uart", "take": True, "after_ns": 5}]},
                               "requests[0]: take: a batch has no reply to carry what it takes")]:
        r = c.request(op, **fields)
        check(not r["ok"] and r["error"] == error, "%s %r" % (op, fields), r)


# (bytes the board writes between two takes, bytes taken, bytes dropped):
# after a take the line's first 1 MiB is kept for the next, the rest counted.
TAKES = [
    (4096, 4096, 0),
    (1 << 20, 1 << 20, 0),
    ((1 << 20) + 5000, 1 << 20, 5000),
    (100, 100, 0),  # the count starts again at each take
]


def case_take_counts_what_it_dropped(env):
    r = uart_repl(env)
    r("u.baudrate = 1000000\rbuf = bytes(range(256)) * 16\r"
      "def w(n):\r    for i in range(n // 4096):\r        u.write(buf)\r    u.write(buf[:n % 4096])\r")
    for written, kept, dropped in TAKES:
        r("w(%d)" % written)
        r.c.call("wait", for_ns=1_000_000)  # the last bytes leave the FIFO
        reply = r.c.call("uart", take=True)
        taken = bytes(reply["taken"])
        check(taken == (bytes(range(256)) * 4097)[:kept] and reply["dropped"] == dropped,
              "%d bytes written: %d taken, %d dropped" % (written, len(taken), reply["dropped"]))


def case_line_decoded_by_sigrok(env):
    trace = os.path.join(env.tmp, "uart.vcd")
    r = uart_repl(env, trace=trace, extra=["--trace-nets=uart1.tx,uart1.rx"])
    r.c.call("bus_log", bus="uart1")
    out = r("u.baudrate = 19200\rprint(u.write(bytes([0x48, 0x69, 0x00, 0xFF, 0x55, 0x0A])))")
    check(out == "6\r\n", "write", out)
    r.c.call("uart", send=[0x31, 0xC3])
    r.c.call("wait", for_ns=5000000)
    log = r.c.call("bus_log", bus="uart1")["transactions"]
    r.b.close_input()
    r.b.wait()
    # 52 samples a bit; stretches without an edge past 1000 samples (19 bits,
    # longer than a frame) are compressed: the trace runs on the unpaced board
    # clock until the board ends, the longer the more loaded the machine.
    for line, direction in (("tx", "tx"), ("rx", "rx")):
        p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=1000:compress=1000", "-i", trace, "-P",
                            "uart:rx=uart1.%s:baudrate=19200" % line, "-A", "uart=rx-data"],
                           capture_output=True, timeout=60)
        check(p.returncode == 0, "sigrok-cli", p.stderr)
        got = [int(ln.split(": ")[-1], 16) for ln in p.stdout.decode().split("\n") if ln.strip()]
        want = [e["byte"] for e in log if e["dir"] == direction]
        check(got == want and want, "uart1.%s decoded" % line, (got, want))
    tr = Trace(trace)
    first = [e for e in log if e["dir"] == "tx"][0]
    check(tr.value_at("uart1.tx", first["t_ns"]) == "0", "start bit at the logged time")


CASES = [
    ("reads_and_time_outs", case_reads_and_time_outs),
    ("queue_drops_the_65th_byte", case_queue_drops_the_65th_byte),
    ("poll_and_write", case_poll_and_write),
    ("ctrl_c_ends_an_endless_read", case_ctrl_c_ends_an_endless_read),
    ("line_backlog_and_names", case_line_backlog_and_names),
    ("take_counts_what_it_dropped", case_take_counts_what_it_dropped),
    ("refusals_from_pins", case_refusals_from_pins),
    ("line_decoded_by_sigrok", case_line_decoded_by_sigrok),
]

if __name__ == "__main__":
    main(CASES)
