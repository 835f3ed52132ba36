"""The simulated hardware's test interface: hardware files refused with a
message naming the entry, control lines answered with errors while the board
runs on, parts and nets seen over the socket, the trace read back and decoded
by sigrok-cli, the socket's bounds on lines not yet served and on batches
scheduled ahead, the socket paths kept and removed, and its handoff and idle
cost (its round-trip rate is a figure of bench/hardware_figures.py)."""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from board import Board, Failure, check, main
from control import Control
from vcd import Trace

BIT_115200_NS = 1e9 / 115200


def run_refused(env, args):
    """Runs the board with [args]; returns (status, stderr)."""
    p = subprocess.run([env.exe, "--flash=" + env.flash, "--no-pacing"] + args, input=b"",
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    return p.returncode, p.stderr.decode("utf-8", "replace")


# Each row: the hardware file's text (a dict is written as JSON) and what
# the message must hold after "Error: hardware file '...': ".
BAD_FILES = [
    ("{", "not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 2"),
    ("[]", "the file holds no JSON object"),
    ({"parts": [], "wires": []}, 'unknown key "wires"'),
    ({"parts": {}}, "parts: a list is expected"),
    ({"parts": [5]}, "parts[0]: an object is expected"),
    ({"parts": [{"name": "B1"}]}, 'parts[0]: "model" (a string) is missing'),
    ({"parts": [{"model": "button", "pin": "P1_00", "to": "gnd"}]}, 'parts[0] (button): "name" (a string) is missing'),
    ({"parts": [{"model": "relay", "name": "K1"}]}, 'parts[0] (relay "K1"): unknown model "relay"'),
    ({"parts": [{"model": "led", "name": "D1", "pin": "P1_00", "to": "gnd"},
                {"model": "led", "name": "D2", "pin": "P1_01", "to": "gnd"},
                {"model": "wire", "name": "W1", "pins": ["P1_02", "P1_03"]},
                {"model": "button", "name": "B1", "pin": "P3_00", "to": "gnd"}]},
     'parts[3] (button "B1"): unknown net "P3_00"'),
    ({"parts": [{"model": "led", "name": "D1", "pin": "P1_00", "to": "gnd"},
                {"model": "led", "name": "D1", "pin": "P1_01", "to": "gnd"}]}, 'parts[1] (led "D1"): duplicate name "D1"'),
    ({"parts": [{"model": "led", "name": "D1", "pin": "P1_00", "to": "gnd", "colour": "red"}]},
     'parts[0] (led "D1"): unknown key "colour"'),
    ({"parts": [{"model": "resistor", "name": "R1", "pin": "P1_00", "to": "vdd", "ohms": "10k"}]},
     'parts[0] (resistor "R1"): ohms: a number is expected'),
    ({"parts": [{"model": "resistor", "name": "R1", "pin": "P1_00", "to": "vdd", "ohms": 0}]},
     'parts[0] (resistor "R1"): ohms: out of range'),
    ({"parts": [{"model": "resistor", "name": "R1", "pin": "P1_00", "to": "vcc", "ohms": 10}]},
     'parts[0] (resistor "R1"): unknown net "vcc"'),
    ({"parts": [{"model": "button", "name": "B1", "pin": 5, "to": "gnd"}]},
     'parts[0] (button "B1"): pin: a net name (a string) is expected'),
    ({"parts": [{"model": "button", "name": "B1", "pin": "P1_00", "to": "gnd", "pressed": 1}]},
     'parts[0] (button "B1"): pressed: true or false is expected'),
    ({"parts": [{"model": "wire", "name": "W1", "pins": ["P1_00"]}]},
     'parts[0] (wire "W1"): pins: a list of at least 2 nets is expected'),
    ({"parts": [{"model": "touch_pad", "name": "T1", "pin": "P1_00", "to": "P1_01"}]},
     'parts[0] (touch_pad "T1"): to: "gnd" or "vdd" is expected'),
    ({"parts": [{"model": "led", "name": "D1", "to": "gnd"}]}, 'parts[0] (led "D1"): missing "pin"'),
    ({"gpio": {"gpio3": {}}}, 'gpio: unknown key "gpio3"'),
    ({"gpio": {"gpio1": {"open_drain": "no"}}}, "gpio.gpio1: open_drain: true or false is expected"),
    ({"gpio": {"gpio1": {"pull": True}}}, 'gpio.gpio1: unknown key "pull"'),
    ({"gpio": {"cost_ns": {"toggle": 5}}}, 'gpio.cost_ns: unknown call "toggle"'),
    ({"gpio": {"cost_ns": {"get": -1}}}, "gpio.cost_ns.get: nanoseconds from 0 to 1000000000 are expected"),
    # Names with a NUL: the whole string is the name.
    ({"gpio": {"gpio1\0": {}}}, 'gpio: unknown key "gpio1\\u0000"'),
    ({"gpio": {"cost_ns": {"get\0": 5}}}, 'gpio.cost_ns: unknown call "get\\u0000"'),
    ({"parts": [{"model": "led", "name": "D1", "pin": "P1_00\0", "to": "gnd"}]},
     'parts[0] (led "D1"): unknown net "P1_00\\u0000"'),
    ("\xff\xfe", "not valid JSON"),
    ({"buses": [{"kind": "i2c", "name": "i2c7"}]}, 'buses[0] (i2c "i2c7"): no i2c controller "i2c7"'),
    ({"buses": [{"kind": "i2c", "name": "i2c0"}],
      "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 60},
                {"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 60}]},
     'parts[1] (eeprom "E1"): address 60 is taken on i2c0'),
]


def case_bad_hardware_files(env):
    path = os.path.join(env.tmp, "hw.json")
    for text, expected in BAD_FILES:
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text if isinstance(text, str) else json.dumps(text))
        status, err = run_refused(env, ["--hardware=" + path])
        head = "Error: hardware file '%s': " % path
        check(status == 2 and err.startswith(head) and expected in err,
              "hardware file %r: status %d, %r" % (text, status, err))
    # The other refused starts of the same options.
    for args, expected in [(["--hardware=" + os.path.join(env.tmp, "none.json")], "cannot be read"),
                           (["--trace-nets=P1_00"], "--trace-nets needs --trace=FILE"),
                           (["--trace=" + os.path.join(env.tmp, "t.vcd"), "--trace-nets=P1_00,Q"],
                            "--trace-nets: unknown net 'Q'"),
                           (["--reset-cause=watchdog"], "--reset-cause: power-on or software, not 'watchdog'"),
                           # An empty socket path binds no file a client could find.
                           (["--control="], "Error: control socket '': No such file or directory"),
                           (["--ble="], "Error: cannot serve the Bluetooth LE link '': No such file or directory")]:
        status, err = run_refused(env, args)
        check(status == 2 and expected in err, "%s: status %d, %r" % (args, status, err))


# Each row: a line as sent (bytes) and what the error reply says.
BAD_LINES = [
    (b"not json", "not JSON"),
    (b"", "not JSON"),
    (b"[1, 2]", "a request is a JSON object"),
    (b'{"id": 1}', "op: a request names its op (a string)"),
    (b'{"id": 2, "op": 7}', "op: a request names its op (a string)"),
    (b'{"id": 3, "op": "fly"}', 'unknown op "fly"'),
    (b'{"id": {"a": 1}, "op": "hello"}', "id: a number or a string is expected"),
    (b'{"id": 4, "op": "hello", "extra": 1}', 'unknown key "extra" for hello'),
    (b'{"id": 5, "op": "read"}', 'missing "net"'),
    (b'{"id": 6, "op": "read", "net": "P9_99"}', 'unknown net "P9_99"'),
    (b'{"id": 7, "op": "read", "net": 12}', "net: a net name (a string) is expected"),
    (b'{"id": 8, "op": "drive", "net": "P1_00", "level": 2}', "level: 0, 1, true or false is expected"),
    (b'{"id": 9, "op": "drive", "net": "P1_00", "level": 1, "strength": "medium"}',
     'strength: "strong" or "weak" is expected'),
    (b'{"id": 10, "op": "drive", "net": "P1_00", "level": 1, "ohms": -5}', "ohms: out of range"),
    (b'{"id": 11, "op": "drive", "net": "P1_00", "level": 1, "ohms": 5, "strength": "weak"}', "not both"),
    (b'{"id": 12, "op": "wait", "for_ns": 5, "until_ns": 5}', 'wait takes "until_ns" or "for_ns"'),
    (b'{"id": 13, "op": "wait", "for_ns": -5}', "for_ns: an integer from 0 to"),
    (b'{"id": 14, "op": "wait", "for_ns": 1.5}', "for_ns: an integer from 0 to"),
    (b'{"id": 15, "op": "batch", "requests": 3}', "requests: a list is expected"),
    (b'{"id": 16, "op": "batch", "requests": [{"op": "read", "net": "P1_00"}]}',
     'requests[0]: op "read" cannot stand in a batch'),
    (b'{"id": 17, "op": "batch", "requests": [{"op": "drive", "net": "P1_00", "level": 1}, '
     b'{"op": "drive", "net": "X", "level": 1}]}', 'requests[1]: unknown net "X"'),
    (b'{"id": 18, "op": "batch", "requests": [{"op": "drive", "net": "P1_00", "level": 1, "after_ns": -1}]}',
     "requests[0]: after_ns: an integer"),
    (b'{"id": 19, "op": "press", "part": "B9"}', 'unknown part "B9"'),
    (b'{"id": 20, "op": "press", "part": "D1"}', 'part "D1" (led) cannot be pressed'),
    (b'{"id": 21, "op": "touch", "pad": "B1"}', 'part "B1" (button) cannot be touched'),
    (b'{"id": 22, "op": "release"}', 'release takes "net" (the test\'s drive) or "part" (a button)'),
    (b'{"id": 23, "op": "gpio_fault", "pin": "P1_00", "call": "toggle", "result": -5}', "call: one of configure"),
    (b'{"id": 24, "op": "gpio_fault", "pin": "P1_00", "call": "set", "result": 5}', "result: an integer from -4095 to 0"),
    (b'{"id": 25, "op": "gpio_fault", "pin": "D1.a", "call": "set", "result": -5}', 'not a board pin: "D1.a"'),
    (b'{"id": 26, "op": "gpio_log", "pins": "P1_00"}', "pins: a list of board pins is expected"),
    (b'{"id": 27, "op": "trace", "on": true}', "no trace: start the board with --trace=FILE"),
    (b'{"id": 28, "op": "part", "name": "\xff\xfe"}', "not JSON"),
    (b'{"id": 29, "op": "wait", "for_ns": 99999999999999999999999}', "for_ns: an integer from 0 to"),
    (b'{"id": 30, "op": "drive", "net": "P1_00", "level": 1}' + b" " * (64 * 1024), "request line over 64 KiB"),
    # A name is the whole string: what follows a NUL or another control
    # character is part of it, and a known name before it does not match.
    (b'{"id": 31, "op": "read", "net": "P1_08\\u0000xyz"}', 'unknown net "P1_08\\u0000xyz"'),
    (b'{"id": 32, "op": "drive", "net": "P1_08\\u0000", "level": 1}', 'unknown net "P1_08\\u0000"'),
    (b'{"id": 33, "op": "release", "net": "P1_08\\u001f"}', 'unknown net "P1_08\\u001f"'),
    (b'{"id": 34, "op": "part", "name": "D1\\u0000zzz"}', 'unknown part "D1\\u0000zzz"'),
    (b'{"id": 35, "op": "press", "part": "B1\\u0000"}', 'unknown part "B1\\u0000"'),
    (b'{"id": 36, "op": "release", "part": "B1\\u0000"}', 'unknown part "B1\\u0000"'),
    (b'{"id": 37, "op": "touch", "pad": "T1\\u0000"}', 'unknown part "T1\\u0000"'),
    (b'{"id": 38, "op": "regs", "part": "D1\\u0000", "count": 1}', 'unknown part "D1\\u0000"'),
    (b'{"id": 39, "op": "gpio_log", "pins": ["P1_08\\u0000"]}', 'not a board pin: "P1_08\\u0000"'),
    (b'{"id": 40, "op": "gpio_fault", "pin": "P1_08\\u0000", "call": "set", "result": -5}',
     'not a board pin: "P1_08\\u0000"'),
    (b'{"id": 41, "op": "gpio_fault", "pin": "P1_08", "call": "set\\u0000", "result": -5}', "call: one of configure"),
    (b'{"id": 42, "op": "read", "net": ""}', 'unknown net ""'),
    # A batch carries no reply: a take in it would lose what it took.
    (b'{"id": 43, "op": "batch", "requests": [{"op": "console", "send": "a", "take": true}]}',
     "requests[0]: take: a batch has no reply to carry what it takes"),
    # Values nest at most 32 deep below the request: the board writes them out
    # again by recursion (a batch's requests, a value an error names).
    (b'{"id": 44, "op": "gpio_log", "pins": ' + b"[" * 32 + b"]" * 32 + b"}", "not a board pin: [[[[[[[["),
    (b'{"id": 45, "op": "gpio_log", "pins": ' + b"[" * 33 + b"]" * 33 + b"}", "request nested over 32 deep"),
    (b'{"op": "batch", "requests": [{"op": "drive", "net": "P1_00", "level": 1, "after_ns": 5, "id": ' +
     b"[" * 32000 + b"]" * 32000 + b"}]}", "request nested over 32 deep"),
    (b'{"op": "gpio_fault", "call": "set", "result": -5, "pin": ' + b'{"a":' * 10000 + b"0" + b"}" * 10000 + b"}",
     "request nested over 32 deep"),
]

PARTS = {"parts": [{"model": "button", "name": "B1", "pin": "P1_07", "to": "gnd"},
                   {"model": "resistor", "name": "R1", "pin": "P1_07", "to": "vdd", "ohms": 10000},
                   {"model": "led", "name": "D1", "pin": "P1_08", "to": "gnd"},
                   {"model": "touch_pad", "name": "T1", "pin": "P1_09"},
                   {"model": "wire", "name": "W1", "pins": ["P1_10", "P1_11"]}]}


def case_bad_control_lines(env):
    b = env.board(hardware=PARTS, control=True)
    c = b.control
    for line, expected in BAD_LINES:
        c.send_raw(line + b"\n")
        reply = c.read_reply()
        check(reply["ok"] is False and expected in reply["error"] and isinstance(reply["t_ns"], int),
              "line %r: %r" % (line[:80], reply))
    # The board runs on and answers; a second client is refused meanwhile.
    check(c.call("hello")["board"] == "native_nrf54lm20bsim", "hello after the bad lines")
    other = Control(b.socket_path)
    reply = other.read_reply()
    check(reply["ok"] is False and reply["error"] == "another client is connected", "second client: %r" % reply)
    other.close()
    b.send("1+1\r")
    b.expect(">>> ")
    b.send("6*7\r")
    b.expect("42")
    c.close()
    b.control = None
    # Once the first has gone, a new client is served, also one that came
    # before the board had read the last lines of the one before and seen it
    # hang up (the board stopped meanwhile, so that it sees them at once).
    c2 = Control(b.socket_path)
    for lines in (0, 1, 3):
        check(c2.call("read", net="P1_07")["level"] == 1, "a later client")
        time.sleep(0.05)
        os.kill(b.proc.pid, signal.SIGSTOP)
        c2.send_raw(b'{"op": "hello"}\n' * lines)
        c2.close()
        c2 = Control(b.socket_path)
        os.kill(b.proc.pid, signal.SIGCONT)
    check(c2.call("read", net="P1_07")["level"] == 1, "the last client")
    c2.close()


def case_parts_over_the_socket(env):
    trace = os.path.join(env.tmp, "t.vcd")
    b = env.board(hardware=PARTS, control=True, trace=trace, start=False)
    c = b.control
    hello = c.call("hello")
    check(hello["started"] is False and len(hello["nets"]) == 53 and
          [p["name"] for p in hello["parts"]] == ["B1", "R1", "D1", "T1", "W1"], "hello: %r" % hello)
    # The pull-up holds the button's pin high; pressed, it reads low.
    r = c.call("read", net="P1_07")
    check(r["level"] == 1 and r["drivers"]["parts"] == ["R1"] and r["drivers"]["test"] is None and
          r["drivers"]["board"]["direction"] == "disconnected", "pulled-up pin: %r" % r)
    c.call("press", part="B1")
    r = c.call("read", net="P1_07")
    check(r["level"] == 0 and r["volts"] < 0.01 and sorted(r["drivers"]["parts"]) == ["B1", "R1"], "pressed: %r" % r)
    check(c.call("part", name="B1")["pressed"] is True, "button state")
    c.call("release", part="B1")
    c.call("wait", for_ns=10000)
    check(c.call("read", net="P1_07")["level"] == 1, "released button")
    # The LED lights while its pin is driven high.
    check(c.call("part", name="D1")["lit"] is False, "LED dark")
    c.call("drive", net="P1_08", level=1)
    check(c.call("part", name="D1")["lit"] is True, "LED lit")
    # A wire joins its nets; opposing strong drives contend.
    c.call("drive", net="P1_10", level=1, strength="weak")
    c.call("wait", for_ns=10000)
    check(c.call("read", net="P1_11")["level"] == 1, "wired net")
    c.call("drive", net="P1_10", level=1)
    c.call("drive", net="P1_11", level=0, ohms=40)
    r = c.call("read", net="P1_10")
    # 50 ohms high against 40 low: 1.47 V, between the thresholds, so the
    # net keeps reading 1.
    check(r["contention"] is True and r["level"] == 1 and abs(r["volts"] - 3.3 * 40 / 90) < 1e-9,
          "contention: %r" % r)
    # A wait ends at its exact simulated time.
    t = c.call("hello")["t_ns"]
    check(c.call("wait", until_ns=t + 123457)["t_ns"] == t + 123457, "wait until")
    c.call("touch", pad="T1")
    check(c.call("part", name="T1")["touched"] is True, "pad touched")
    c.start()
    b.expect("Press any key")
    b.close_input()
    check(b.wait() == 0, "board ends with its input")
    tr = Trace(trace)
    check(tr.timescale == "1 ns" and len(tr.nets()) == 53, "trace header")
    check(tr.value_at("P1_10", 0) == "z" and "x" in [v for _, v in tr.changes["P1_10"]], "z and x in the trace")
    # The pull-up raises the pin from 0 V in its RC time, the button pulls it down.
    check([lvl for _, lvl in tr.edges("P1_07")] == [1, 0, 1], "button edges: %r" % tr.edges("P1_07"))
    check(any(err for err in [b"nets: contention on P1_10" in bytes(b.err)]), "contention line", b.err)


def uart_frames(text, start_ns):
    """Drive requests drawing [text] as 8N1 frames at 115200 baud."""
    reqs = [{"op": "drive", "net": "P1_05", "level": 1, "after_ns": 0}]
    t = start_ns
    for ch in text:
        bits = [0] + [(ch >> i) & 1 for i in range(8)] + [1]
        for i, bit in enumerate(bits):
            reqs.append({"op": "drive", "net": "P1_05", "level": bit, "after_ns": round(t + i * BIT_115200_NS)})
        t += 10 * BIT_115200_NS
    return reqs, t


def case_uart_batch_decoded_by_sigrok(env):
    trace = os.path.join(env.tmp, "uart.vcd")
    b = env.board(control=True, trace=trace, extra=["--trace-nets=P1_05,P1_06"])
    c = b.control
    text = b"Ferrolite UART \x00\xff\x55 ok"
    reqs, end = uart_frames(text, 20 * BIT_115200_NS)
    t0 = c.call("batch", requests=reqs)["t_ns"]
    c.call("wait", until_ns=t0 + round(end + 20 * BIT_115200_NS))
    b.close_input()
    b.wait()
    tr = Trace(trace)
    edges = tr.edges("P1_05")
    # Every edge lies at its frame's exact time (the first bit's fall at 20 bits).
    check(edges[0] == (t0 + round(20 * BIT_115200_NS), 0), "first start bit at %r" % (edges[:2],))
    # Sampled at 10 MHz (the trace's 1 ns steps thinned 100 times): 87 samples a bit.
    # Stretches without an edge longer than 2000 samples (23 bits, more than a
    # frame holds) are compressed: the trace runs on the unpaced board clock
    # until the board ends, the longer the more loaded the machine.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=2000", "-i", trace, "-P",
                        "uart:rx=P1_05:baudrate=115200", "-A", "uart=rx-data"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    got = bytes(int(line.split()[-1], 16) for line in p.stdout.decode().splitlines() if line.startswith("uart"))
    check(got == text, "sigrok decoded %r" % got, p.stderr)


# One read in several spellings: the plain ones are answered on a quick
# path, the others by the full parser; all must give the same reply text
# after the id and the time. Each row: the line and the id it must echo.
READ_SPELLINGS = [
    (b'{"id":1,"op":"read","net":"%s"}', 1),
    (b' { "net" : "%s" ,\t"op" : "read" , "id" : "a b" } ', "a b"),
    (b'{"op":"read","net":"%s"}', None),
    (b'{"id":null,"op":"read","net":"%s"}', None),
    (b'{"id":1.5,"op":"read","net":"%s"}', 1.5),
    (b'{"id":-0,"op":"read","net":"%s"}', 0),
    (b'{"id":"caf\\u00e9","op":"read","net":"%s"}', "caf\u00e9"),
    (b'{"id":12345678901234567890,"op":"read","net":"%s"}', 12345678901234567890),
    (b'{"id":-123456789012345678,"op":"read","net":"%s"}', -123456789012345678),
]


def case_read_spellings(env):
    b = env.board(hardware=PARTS, control=True)
    c = b.control
    c.call("drive", net="P1_11", level=1, ohms=123.456)
    b.expect("Press any key")
    b.send("\r")
    b.expect(">>> ")
    b.send("import digitalio, microcontroller\r")
    b.send("o = digitalio.DigitalInOut(microcontroller.pin.P1_08); o.switch_to_output(True)\r")
    b.expect(">>> ", start=b.expect("switch_to_output"))
    # Parts and a pull (P1_07), a board output and an LED (P1_08), the
    # test's drive through a wire (P1_10, P1_11), a floating pin (P0_00).
    for net in ["P1_07", "P1_08", "P1_10", "P1_11", "P0_00"]:
        tails = set()
        for line, want_id in READ_SPELLINGS:
            c.send_raw(line % net.encode() + b"\n")
            while b"\n" not in c.buf:
                c.buf += c.sock.recv(65536)
            text, c.buf = c.buf.split(b"\n", 1)
            reply = json.loads(text)
            check(reply["ok"] is True and reply["id"] == want_id and type(reply["id"]) is type(want_id),
                  "%r: %r" % (line, text))
            tails.add(text.split(b'"t_ns":', 1)[1].split(b",", 1)[1])
        check(len(tails) == 1, "%s read in several spellings: %r" % (net, tails))
        check(reply["drivers"]["board"]["direction"] == ("output" if net == "P1_08" else "disconnected") and
              (reply["drivers"]["test"] is not None) == (net == "P1_11") and reply["level"] == (net != "P0_00"),
              "%s: %r" % (net, reply))


# A reply not come within this long is a request whose wake-up was lost.
HANDOFF_TIMEOUT = 2.0


def reads_back_to_back(c, first, n, gaps, what):
    """[n] reads of P1_07, each sent after the next pause of [gaps] (seconds,
    cycled); every reply must come within HANDOFF_TIMEOUT with its id."""
    sock = c.sock
    sock.settimeout(HANDOFF_TIMEOUT)
    worst = 0.0
    start = time.monotonic()
    for i in range(first, first + n):
        gap = gaps[i % len(gaps)]
        if gap:
            time.sleep(gap)
        t0 = time.monotonic()
        sock.sendall(b'{"id":%d,"op":"read","net":"P1_07"}\n' % i)
        try:
            while b"\n" not in c.buf:
                c.buf += sock.recv(65536)
        except socket.timeout:
            raise Failure("%s: read %d of %d had no reply within %.0f s" % (what, i - first + 1, n, HANDOFF_TIMEOUT))
        line, c.buf = c.buf.split(b"\n", 1)
        check(line.startswith(b'{"id":%d,"ok":true,' % i), "%s: reply %r to read %d" % (what, line[:60], i))
        worst = max(worst, time.monotonic() - t0)
    print("     %s: %d reads in %.2f s, slowest %.1f ms" % (what, n, time.monotonic() - start, worst * 1e3))
    return first + n


def case_control_handoff(env):
    """Reads back to back and after pauses that let the board fall asleep:
    before start (the board waits with nothing scheduled), at the idle
    REPL, in a busy-waiting loop and in a sleeping loop."""
    b = env.board(hardware=PARTS, control=True, start=False, paced=True)
    c = b.control
    gaps = [0, 0, 0, 0.0001, 0, 0.0005, 0, 0.003]
    i = reads_back_to_back(c, 1, 800, gaps, "before start")
    c.start()
    b.expect("Press any key")
    b.send("\r")
    b.expect(">>> ")
    i = reads_back_to_back(c, i, 800, gaps, "idle REPL")
    b.send("import microcontroller, time\r")
    b.expect(">>> ", start=b.expect("import microcontroller"))
    for what, loop in [("busy wait", "microcontroller.delay_us(200)"), ("sleep loop", "time.sleep(0.002)")]:
        at = len(b.out)
        b.send("while True: %s\r\r" % loop)
        # The block's closing empty line echoed: the loop runs.
        b.expect("\r\n... \r\n", start=at)
        time.sleep(0.05)
        i = reads_back_to_back(c, i, 800, gaps, what)
        b.send("\x03")
        b.expect(">>> ", start=b.expect("KeyboardInterrupt", start=at))


def case_lines_past_the_reader_bound(env):
    """The board keeps up to 1 MiB of lines it has not served; past that it
    reads no more of the socket until it has served them, and it still sees
    the client leave."""
    # A client that reads no replies until it has sent them all: the board
    # stops on its replies, then the reader on the lines; once the client
    # reads, every reply comes, in order.
    b = env.board(hardware=PARTS, control=True)
    c = b.control
    n = 3000
    sender = threading.Thread(target=lambda: [c.sock.sendall(b'{"op":"hello","id":%d}%s\n' % (i, b" " * 2000))
                                              for i in range(n)], daemon=True)
    sender.start()
    sender.join(2.0)
    ids = [c.read_reply()["id"] for _ in range(n)]
    sender.join()
    check(ids == list(range(n)), "every reply in order")
    b.kill()
    # Lines held behind a wait: the socket takes no more once they fill the
    # bound (the rest of the wait's time would take days), and the client
    # that leaves then is seen to go.
    b = env.board(hardware=PARTS, control=True, hold=True)
    c = b.control
    c.send_raw(b'{"op": "wait", "for_ns": 2305843009213693951}\n')
    c.sock.setblocking(False)
    chunk = (b'{"op": "hello"}' + b" " * 4000 + b"\n") * 16
    sent = 0
    while sent < 64 << 20:
        try:
            sent += c.sock.send(chunk)
        except BlockingIOError:
            if not select.select([], [c.sock], [], 1.0)[1]:
                break
    check(sent < 4 << 20, "the board stops reading (%d bytes sent)" % sent)
    c.close()
    b.control = c2 = Control(b.socket_path)
    t = c2.call("hello")["t_ns"]
    check(c2.wait(for_ns=1000)["t_ns"] == t + 1000, "the next client holds the clock")


# Far enough ahead that nothing scheduled comes due while the case runs.
FAR_NS = 10**15
SCHEDULED_MAX = 1 << 16
SCHEDULED_TEXT_MAX = 16 << 20


def batch_bound_error(waiting):
    return ("requests: %d requests of batches wait for their time; over %d requests or %d bytes of their text "
            "would wait" % (waiting, SCHEDULED_MAX, SCHEDULED_TEXT_MAX))


def fill_batches(c, entry, per_batch):
    """Sends batches of [per_batch] copies of [entry] until one is refused:
    (the requests scheduled, the refusal)."""
    scheduled = 0
    while True:
        r = c.request("batch", requests=[entry] * per_batch)
        if not r["ok"]:
            return scheduled, r
        scheduled += r["scheduled"]


# Each row: a request scheduled far ahead, how many a batch holds, how many
# fit under the bounds (the count's, or the text's for long sends), and how
# many of those fail when they come due (the console line holds 1 MiB).
LONG_SEND = {"op": "console", "send": "z" * 60000, "after_ns": FAR_NS}
TEXT_FIT = SCHEDULED_TEXT_MAX // len(json.dumps(LONG_SEND, separators=(",", ":")))
BOUNDED_BATCHES = [
    ({"op": "drive", "net": "P1_00", "level": 1, "after_ns": FAR_NS}, 700, SCHEDULED_MAX, 0),
    (LONG_SEND, 1, TEXT_FIT, TEXT_FIT - (1 << 20) // 60000),
]


def case_batches_past_their_bound(env):
    """Requests scheduled far ahead are bounded in number and in text: a
    batch past either bound is refused whole; what falls due makes room, and
    what fails then says so on standard error."""
    for entry, per_batch, fit, failing in BOUNDED_BATCHES:
        b = env.board(hardware=PARTS, control=True, start=False)
        c = b.control
        t0 = c.call("hello")["t_ns"]
        scheduled, r = fill_batches(c, entry, per_batch)
        check(scheduled == fit - fit % per_batch and r["error"] == batch_bound_error(scheduled),
              "%s: %d scheduled, then %r" % (entry["op"], scheduled, r))
        # Nothing of the refused batch was scheduled: the room left takes
        # exactly as many as fit, one more is refused.
        left = fit - scheduled
        if left:
            check(c.call("batch", requests=[entry] * left)["scheduled"] == left, "%s: the room left" % entry["op"])
        r = c.request("batch", requests=[entry])
        check(not r["ok"] and r["error"] == batch_bound_error(fit), "%s: full" % entry["op"], str(r))
        # Before the start nothing moves but for waits, which get there at
        # once: all came due together. What came due was applied, and a send
        # that found the console line full says so.
        c.wait(for_ns=FAR_NS + 1)
        check(c.call("batch", requests=[entry])["scheduled"] == 1, "%s: room again" % entry["op"])
        failed = [l for l in bytes(b.err).decode().splitlines() if l.startswith("control: ")]
        check(failed == ["control: a batch's console at %d ns failed: send: the console line already holds bytes "
                         "the board has not taken; over 1048576 bytes would wait" % (t0 + FAR_NS)] * failing,
              "%s: %d of %d failed when due" % (entry["op"], len(failed), failing), "\n".join(failed[:3]))
        b.kill()


def err_line(b, text, timeout=10.0):
    """Waits for a line of standard error holding [text]; returns that line."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for line in bytes(b.err).decode("utf-8", "replace").splitlines():
            if text in line:
                return line
        time.sleep(0.02)
    raise Failure("no line %r on standard error\n%s" % (text, bytes(b.err).decode("utf-8", "replace")))


def case_waiting_for_a_client(env):
    """A board that waits for its control client or Bluetooth LE peer says so
    on standard error, naming the socket, before anything connects; the
    console stays silent until then."""
    for opt, what, sock in (("control", "waiting for a control client on ", "c.sock"),
                            ("ble", "waiting for a Bluetooth LE peer on ", "b.sock")):
        path = os.path.join(env.tmp, sock)
        b = env.board(extra=["--%s=%s" % (opt, path)])
        line = err_line(b, what)
        check(line.startswith(what + path + ": the board boots on its "), "--%s: the line names the socket" % opt,
              line)
        time.sleep(0.2)
        check(b.text() == b"", "--%s: nothing boots before the client" % opt, b.text())
        b.kill()


# Each row: the option, and a file other than a socket found at its path.
NOT_SOCKETS = [(opt, kind) for opt in ("control", "ble") for kind in ("file", "link")]
REFUSED_PATH = {"control": "Error: control socket '%s': a file that is not a socket is there",
                "ble": "Error: cannot serve the Bluetooth LE link '%s': File exists"}
# Each row: what stands at the control socket's path when its board ends
# (its own socket, another board's that took the path over, a file put
# there), and how the board ends (the end of its input, SIGTERM).
AT_EXIT = [("own", "input"), ("board", "input"), ("board", "signal"), ("file", "signal")]


def case_socket_paths(env):
    """A board replaces a socket left at its path but keeps any other file;
    at exit it removes the path only while its own socket is there."""
    target = os.path.join(env.tmp, "keep.txt")
    with open(target, "w") as f:
        f.write("kept")
    for opt, kind in NOT_SOCKETS:
        path = os.path.join(env.tmp, "%s-%s.sock" % (opt, kind))
        if kind == "link":
            os.symlink(target, path)
        else:
            shutil.copyfile(target, path)
        status, err = run_refused(env, ["--%s=%s" % (opt, path)])
        check(status == 2 and REFUSED_PATH[opt] % path in err, "--%s at a %s: status %d" % (opt, kind, status), err)
        check(os.path.islink(path) == (kind == "link") and open(path).read() == "kept",
              "--%s: the %s kept" % (opt, kind))
    os.mkdir(os.path.join(env.tmp, "other"))
    for there, end in AT_EXIT:
        what = "%s at the path, %s" % (there, end)
        b = env.board(control=True)
        path = b.socket_path
        other = None
        if there == "board":
            other = Board(env.exe, os.path.join(env.tmp, "other", "flash.bin"), extra=["--control=" + path])
            env.boards.append(other)
            err_line(other, "waiting for a control client on " + path)
        elif there == "file":
            os.unlink(path)
            shutil.copyfile(target, path)
        if end == "input":
            b.close_input()
        else:
            b.proc.send_signal(signal.SIGTERM)
        b.wait()
        b.kill()
        if there == "own":
            check(not os.path.lexists(path), "%s: the path removed" % what)
        elif there == "file":
            check(open(path).read() == "kept", "%s: the file kept" % what)
            os.unlink(path)
        else:
            check(Control(path).call("hello")["started"] is False, "%s: the other board is served" % what)
            other.kill()


def case_command_line_client(env):
    """python3 -m tests.board.control PATH: each line of standard input sent
    as it is (blank lines skipped), each reply printed as the board sent it,
    status 0 at the end of input; status 1 and a message when the board goes
    away before a reply."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    b = env.board(hardware=PARTS, extra=["--control=" + os.path.join(env.tmp, "c.sock")])
    client = [sys.executable, "-m", "tests.board.control", os.path.join(env.tmp, "c.sock")]
    lines = b'{"op": "start"}\n\n{"op": "read", "net": "P1_10", "id": 7}\nnot json\n'
    p = subprocess.run(client, input=lines, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    replies = [json.loads(r) for r in p.stdout.splitlines()]
    check(p.returncode == 0 and len(replies) == 3, "three replies, status 0", p.stdout + p.stderr)
    check(replies[0]["ok"] and replies[0]["started"] and replies[1]["id"] == 7 and "level" in replies[1]
          and replies[2] == {"id": None, "ok": False, "t_ns": replies[2]["t_ns"], "error": "not JSON"},
          "the replies in order", p.stdout)
    b.kill()
    # A board whose input has ended ends in the wait after its program,
    # before the wait's reply; then there is no board at all.
    b = env.board(hardware=PARTS, extra=["--control=" + os.path.join(env.tmp, "c.sock")])
    b.close_input()
    for lines, what in ((b'{"op": "start"}\n{"op": "wait", "for_ns": 1000000000000}\n', "the board ends"),
                        (b'{"op": "hello"}\n', "no board")):
        p = subprocess.run(client + ["--connect-within", "0.5"], input=lines, cwd=root, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        check(p.returncode == 1 and p.stderr.startswith(b"control: ") and b"Traceback" not in p.stderr,
              "%s: status 1 and a message" % what, p.stdout + p.stderr)
        b.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_idle_cpu_with_hardware_and_socket(env):
    """The REPL waiting for a key, with and without the hardware and socket."""
    used = []
    for kw in [{}, {"hardware": PARTS, "control": True}]:
        b = env.board(paced=True, **kw)
        b.expect("Press any key")
        b.send("\r")
        b.expect(">>> ")
        time.sleep(0.2)
        before = cpu_seconds(b.proc.pid)
        time.sleep(1.0)
        used.append(cpu_seconds(b.proc.pid) - before)
        b.kill()
    print("     idle CPU over 1 s: bare %.3f s, with hardware and socket %.3f s" % tuple(used))
    check(used[1] <= used[0] + 0.05, "idle CPU: %r" % used)


CASES = [
    ("bad_hardware_files", case_bad_hardware_files),
    ("bad_control_lines", case_bad_control_lines),
    ("parts_over_the_socket", case_parts_over_the_socket),
    ("uart_batch_decoded_by_sigrok", case_uart_batch_decoded_by_sigrok),
    ("read_spellings", case_read_spellings),
    ("control_handoff", case_control_handoff),
    ("lines_past_the_reader_bound", case_lines_past_the_reader_bound),
    ("batches_past_their_bound", case_batches_past_their_bound),
    ("waiting_for_a_client", case_waiting_for_a_client),
    ("socket_paths", case_socket_paths),
    ("command_line_client", case_command_line_client),
    ("idle_cpu_with_hardware_and_socket", case_idle_cpu_with_hardware_and_socket),
]

if __name__ == "__main__":
    main(CASES)
