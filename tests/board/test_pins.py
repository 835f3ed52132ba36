"""Pins seen from outside the board: digitalio's levels, drivers and
configuration words read over the control socket, open drain native and
emulated, the controller's refusals and injected faults; touchio on a
touch-pad model against an RC model of the measurement; and a 300-baud
serial line bit-banged with DigitalInOut and delay_us, traced and decoded
by sigrok-cli."""
import math
import os
import re
import subprocess
import time

from board import check, main, plain

PROMPT = re.compile(rb"\r\n(>>> |\.\.\. )")
# A held REPL's steps of simulated time while it waits for a prompt, and
# how long it waits at most.
HELD_STEP_NS = 5_000_000
HELD_PROMPT_NS = 60_000_000_000

# A pull-up resistor for open drain, and a touch pad with its bleed resistor.
HARDWARE = {"parts": [
    {"model": "resistor", "name": "R1", "pin": "P1_06", "to": "vdd", "ohms": 10000},
    {"model": "touch_pad", "name": "T1", "pin": "P1_08", "ohms": 1000000, "to": "gnd", "pad_pf": 10,
     "finger_pf": 20},
]}


class Repl:
    """The board's REPL after the start-up program, one line at a time. With
    [held] the client holds the clock and the REPL goes over the console
    request: every line is typed, and every prompt found, at a simulated
    time that is the same on every run."""

    def __init__(self, env, hardware=HARDWARE, held=False, **kw):
        self.held = held
        self.b = env.board(hardware=hardware, control=True, hold=held, **kw)
        self.c = self.b.control
        if held:
            self.pos = self.c.run_until_console("Press any key")
            self.type("x")
            self.pos = self.c.run_until_console(">>> ", self.pos)
        else:
            self.b.expect("Press any key")
            self.b.send("x")
            self.pos = self.b.expect(">>> ")

    def type(self, data):
        """Types [data] on the console (over the socket when held)."""
        if self.held:
            self.c.console(data)
        else:
            self.b.send(data)

    def expect(self, pattern):
        """Waits until the console shows [pattern] after self.pos; the position after it."""
        if self.held:
            return self.c.run_until_console(pattern, self.pos)
        return self.b.expect(pattern, start=self.pos, timeout=10)

    def _found(self, out):
        """The first prompt in [out] after self.pos, as (its kind, the text
        before it), self.pos moved past it; None when there is none."""
        m = PROMPT.search(out, self.pos)
        if not m:
            return None
        text = out[self.pos:m.start()]
        self.pos = m.end()
        return m.group(1), text

    def _prompt(self):
        """Waits for the next prompt after self.pos; returns (its kind, the text before it)."""
        if self.held:
            spent = 0
            while not (found := self._found(bytes(self.c.console_out))):
                check(spent < HELD_PROMPT_NS, "no prompt", bytes(self.c.console_out))
                self.c.wait(for_ns=HELD_STEP_NS)
                spent += HELD_STEP_NS
                self.c.console()
            return found
        deadline = time.monotonic() + 10
        with self.b.lock:
            while not (found := self._found(bytes(self.b.out))):
                left = deadline - time.monotonic()
                check(left > 0 and not self.b.eof, "no prompt", self.b.text())
                self.b.lock.wait(min(left, 0.2))
            return found

    def __call__(self, code):
        """Runs the lines of [code] (a block is ended with an empty line);
        returns what they printed, each printed line ending in CR LF."""
        out = b""
        lines = code.split("\r")
        kind = b">>> "
        while lines or kind == b"... ":
            line = lines.pop(0) if lines else ""
            self.type(line + "\r")
            kind, text = self._prompt()
            text = plain(text)
            # The echo of the line, then what it printed.
            out += text.split(b"\r\n", 1)[1] + b"\r\n" if b"\r\n" in text else b""
        return out.decode()

    def board_side(self, net):
        r = self.c.read(net)
        return r["level"], r["drivers"]["board"]

    def words(self, net):
        """The controller's calls on [net] since the last look: "configure 0xA0000", "set 1"."""
        out = []
        for e in self.c.call("gpio_log", pins=[net])["calls"]:
            out.append("%s %s%s" % (e["call"], hex(e["word"]).upper().replace("0X", "0x") if e["call"] != "set"
                                    else e["word"], "" if e["result"] == 0 else " (%d)" % e["result"]))
        return out


# (statement, level of P1_05 afterwards, what the board drives: direction, pull)
LEVELS = [
    ("d = DigitalInOut(pin.P1_05)", 0, "input", None),
    ("d.switch_to_input(Pull.UP)", 1, "input", "up"),
    ("d.pull = Pull.DOWN", 0, "input", "down"),
    ("d.switch_to_output(True)", 1, "output", None),
    ("d.value = False", 0, "output", None),
    ("d.direction = Direction.INPUT", 0, "input", None),
]


def digitalio_levels(env):
    r = Repl(env)
    r("from digitalio import DigitalInOut, Direction, DriveMode, Pull\rfrom microcontroller import pin")
    for stmt, level, direction, pull in LEVELS:
        check(r(stmt) == "", stmt + ": runs", r.b.text())
        got, board = r.board_side("P1_05")
        check(got == level and board["direction"] == direction and board["pull"] == pull and board["claimed"],
              "%s: level %r, board %r" % (stmt, got, board))
    # An input reads its net, driven from outside.
    for level in (1, 0):
        r.c.drive("P1_05", level, strength="strong")
        check(r("print(d.value)") == "%s\r\n" % bool(level), "input reads %d" % level, r.b.text())
    r.c.release("P1_05")
    # An output reads back what was set, whatever holds the line.
    r("d.switch_to_output(False)")
    r.c.drive("P1_05", 1, strength="strong")
    check(r.c.read("P1_05")["contention"], "a 50-ohm drive against the output is contention")
    check(r("print(d.value)") == "False\r\n", "an output reads the value last set", r.b.text())
    r.c.release("P1_05")
    r("d.deinit()")
    level, board = r.board_side("P1_05")
    check(board["direction"] == "disconnected" and not board["claimed"], "deinit leaves it disconnected: %r" % board)


def configuration_words(env):
    r = Repl(env)
    r("from digitalio import DigitalInOut, DriveMode\rfrom microcontroller import pin\r"
      "d = DigitalInOut(pin.P1_05)")
    check(r.words("P1_05") == ["configure 0x10000"], "construct: input")
    for stmt, words in [("d.switch_to_output(True)", ["configure 0xA0000", "set 1"]),
                        ("d.switch_to_output(False)", ["configure 0x60000", "set 0"]),
                        ("d.drive_mode = DriveMode.OPEN_DRAIN", ["configure 0x60006"]),
                        ("d.switch_to_input()", ["configure 0x10000"])]:
        r(stmt)
        check(r.words("P1_05") == words, "%s: %r" % (stmt, r.words("P1_05")))


# (the gpio1 switch, the calls of d.switch_to_output(True, OPEN_DRAIN), of d.value = False, of d.deinit())
OPEN_DRAIN = [
    ({}, ["configure 0xA0006", "set 1"], ["set 0"], ["configure 0x0"]),
    ({"open_drain": False}, ["configure 0xA0006 (-95)", "configure 0x10000", "configure 0x10000"],
     ["configure 0x60000"], ["configure 0x0"]),
    ({"disconnect": False}, ["configure 0xA0006", "set 1"], ["set 0"], ["configure 0x0 (-95)", "configure 0x10000"]),
]


def open_drain_native_and_emulated(env):
    for switch, on, low, release in OPEN_DRAIN:
        hw = dict(HARDWARE, gpio={"gpio1": switch})
        r = Repl(env, hardware=hw)
        r("from digitalio import DigitalInOut, DriveMode\rfrom microcontroller import pin\r"
          "d = DigitalInOut(pin.P1_06)")
        r.words("P1_06")
        r("d.switch_to_output(True, DriveMode.OPEN_DRAIN)")
        check(r.words("P1_06") == on, "%r: on %r" % (switch, r.words("P1_06")))
        check(r.c.read("P1_06")["level"] == 1, "%r: released, the resistor pulls it up" % switch)
        check(r("print(d.value, d.drive_mode)") == "True digitalio.DriveMode.OPEN_DRAIN\r\n", "%r: reads" % switch)
        r("d.value = False")
        check(r.words("P1_06") == low, "%r: low %r" % (switch, r.words("P1_06")))
        check(r.c.read("P1_06")["level"] == 0, "%r: driven low" % switch)
        r("d.deinit()")
        check(r.words("P1_06") == release, "%r: release %r" % (switch, r.words("P1_06")))
        r.b.close_input()
        r.b.wait()


def injected_faults(env):
    r = Repl(env)
    r("from digitalio import DigitalInOut, DriveMode\rfrom microcontroller import pin")
    # Construction refused by the controller: the pin is left free.
    r.c.call("gpio_fault", pin="P1_07", call="configure", result=-5, count=1)
    check(r("DigitalInOut(pin.P1_07)").endswith("ValueError: Pin in use\r\n"), "refused input", r.b.text())
    check(not r.c.read("P1_07")["drivers"]["board"]["claimed"], "nothing stays claimed")
    r("d = DigitalInOut(pin.P1_07)\rd.switch_to_output()")
    r.c.call("gpio_fault", pin="P1_07", call="configure", result=-5, count=1)
    check(r("d.drive_mode = DriveMode.OPEN_DRAIN").endswith("ValueError: Pin in use\r\n"), "refused drive mode",
          r.b.text())
    r.c.call("gpio_fault", pin="P1_07", call="set", result=-5, count=1)
    check(r("d.value = True\rprint(d.value)") == "True\r\n", "a refused level is recorded all the same", r.b.text())
    # A refused pull: ValueError "Invalid pull"; the pull stays what it was.
    r("from digitalio import Pull\rd.switch_to_input(Pull.DOWN)")
    r.c.call("gpio_fault", pin="P1_07", call="configure", result=-22, count=1)
    check(r("d.pull = Pull.UP").endswith("ValueError: Invalid pull\r\n"), "refused pull", r.b.text())
    check(r("print(d.pull)") == "digitalio.Pull.DOWN\r\n", "the pull is unchanged", r.b.text())
    r.b.close_input()
    r.b.wait()
    err = bytes(r.b.err).decode()
    check("Failed to set drive mode -5\n" in err and "Failed to set value -5\n" in err,
          "the driver's console lines", err)


def with_releases_on_exception(env):
    r = Repl(env)
    r("from digitalio import DigitalInOut\rfrom microcontroller import pin")
    out = r("try:\r with DigitalInOut(pin.P1_09) as d:\r  d.switch_to_output(True)\r  raise OSError(5)\r"
            "except OSError:\r print('left')\r")
    check("left" in out, "the block is left by the exception", out)
    check(not r.c.read("P1_09")["drivers"]["board"]["claimed"], "and the pin is released")


# --- touchio ---------------------------------------------------------------------------------

VDD_FRACTION_LOW = 0.3       # a falling net reads 0 at 0.3 Vdd
NET_PF = 10.0                # every net's own capacitance
OUTPUT_OHMS = 200.0          # the board's output driver
CONFIGURE_US, GET_US = 0.5, 0.25


def rc_model_count(ohms, pad_pf):
    """The measurement's count on a pad of [pad_pf] with [ohms] to ground:
    each of the 10 cycles releases the charged pad, pays the configuration,
    then reads (each read sampling before it pays) until the net falls to
    0.3 Vdd."""
    tau_us = ohms * (NET_PF + pad_pf) * 1e-6
    v0 = ohms / (ohms + OUTPUT_OHMS)
    t_cross = tau_us * math.log(v0 / VDD_FRACTION_LOW)
    per_cycle = 0 if t_cross <= CONFIGURE_US else math.ceil((t_cross - CONFIGURE_US) / GET_US)
    return min(10 * per_cycle, 10000)


def touchin_on_a_pad(env):
    r = Repl(env)
    r("import touchio\rfrom microcontroller import pin\rt = touchio.TouchIn(pin.P1_08)")
    raw = int(r("print(t.raw_value)"))
    expect = rc_model_count(1e6, 10)
    check(abs(raw - expect) <= 10, "untouched raw_value %d, the RC model %d" % (raw, expect))
    threshold = int(r("print(t.threshold)"))
    check(abs(threshold - (expect * 1.05 + 100)) <= 20, "threshold %d above the baseline" % threshold)
    check(r("print(t.value)") == "False\r\n", "untouched reads False")
    r.c.call("touch", pad="T1", on=True)
    raw = int(r("print(t.raw_value)"))
    expect = rc_model_count(1e6, 30)
    check(abs(raw - expect) <= 10, "touched raw_value %d, the RC model %d" % (raw, expect))
    check(r("print(t.value)") == "True\r\n", "touched reads True")
    for value, shown in [("65535", "ok 65535"), ("0", "ok 0"), ("-1", "ValueError threshold must be 0-65535"),
                         ("65536", "ValueError threshold must be 0-65535"), ("'5'", "TypeError")]:
        out = r("try:\r t.threshold = %s\r print('ok', t.threshold)\rexcept Exception as e:\r"
                " print(type(e).__name__, e)\r" % value)
        check(out.startswith(shown), "threshold = %s: %r" % (value, out))
    check(r("t.threshold = 65535\rprint(t.value)") == "False\r\n", "threshold 65535: never touched")
    r.c.call("touch", pad="T1", on=False)
    # A pad held at the charge level from outside reads the limit.
    r.c.drive("P1_08", 1, strength="strong")
    check(r("print(t.raw_value)") == "10000\r\n", "a stuck pad reads 10000")
    check(r("t.threshold = 9999\rprint(t.value)") == "True\r\n", "a timed-out measurement reads touched")
    r.c.release("P1_08")
    r("t.deinit()")
    check(not r.c.read("P1_08")["drivers"]["board"]["claimed"], "deinit releases the pad")


# --- a serial line bit-banged with DigitalInOut -----------------------------------------------

BAUD = 300
BIT_US = 1000000 // BAUD
TEXT = "Ferrolite 300!"

# The loop of one bit costs simulated time beside its delay (a background pass
# at each jump and call, the level set): calibrated once by timing 100 bits.
BITBANG = """import digitalio, microcontroller, time
from microcontroller import pin
tx = digitalio.DigitalInOut(pin.P1_10)
tx.switch_to_output(True)
delay = microcontroller.delay_us
def bits(n, us):
    for i in range(n):
        tx.value = True
        delay(us)
t0 = time.monotonic_ns()
bits(100, 0)
cost = (time.monotonic_ns() - t0) // 100000
us = %d - cost
def send(data):
    for c in data:
        levels = [False] + [bool(c >> i & 1) for i in range(8)] + [True, True]
        for v in levels:
            tx.value = v
            delay(us)
delay(20 * %d)
send(%r)
print('sent', cost)
"""


def bitbang_uart_decoded_by_sigrok(env):
    from board import mput
    env.fresh_drive()
    mput(env.flash, "code.py", BITBANG % (BIT_US, BIT_US, TEXT.encode()))
    trace = os.path.join(env.tmp, "bitbang.vcd")
    # The line idles high through a pull-up, as a UART line does, so the
    # release of the pin at the end of the run draws no start bit.
    pull_up = {"parts": [{"model": "resistor", "name": "R9", "pin": "P1_10", "to": "vdd", "ohms": 10000}]}
    b = env.board(hardware=pull_up, control=True, trace=trace, extra=["--trace-nets=P1_10"])
    b.expect("sent")
    b.close_input()
    b.wait(timeout=30)
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=10000", "-i", trace, "-P",
                        "uart:rx=P1_10:baudrate=%d" % BAUD, "-A", "uart=rx-data"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    got = bytes(int(line.split()[-1], 16) for line in p.stdout.decode().splitlines() if line.startswith("uart"))
    check(got == TEXT.encode(), "sigrok decoded %r" % got, p.stderr + b.text())


CASES = [
    ("digitalio_levels", digitalio_levels),
    ("configuration_words", configuration_words),
    ("open_drain_native_and_emulated", open_drain_native_and_emulated),
    ("injected_faults", injected_faults),
    ("with_releases_on_exception", with_releases_on_exception),
    ("touchin_on_a_pad", touchin_on_a_pad),
    ("bitbang_uart_decoded_by_sigrok", bitbang_uart_decoded_by_sigrok),
]

if __name__ == "__main__":
    main(CASES)
