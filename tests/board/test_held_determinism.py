"""A held session repeats byte for byte: one client script of pins, an I2C
sensor, an SPI display, a key matrix and console lines, run 20 times (ten
boards at once, which loads the machine) on copies of one drive, gives the
same reply lines (every t_ns included), the same console output, the same
--trace file and the same --frames pictures every time; such a board runs
without the host's address randomisation, which could reach the collector's
stack scan."""
import json
import os
import shutil
import subprocess
import sys
import threading

from board import Board, check, main, mput

MS = 1_000_000
RUNS = 20
AT_ONCE = 10
ADDR_NO_RANDOMIZE = 0x0040000

HARDWARE = {
    "buses": [{"kind": "i2c", "name": "i2c0"}, {"kind": "spi", "name": "spi0"}],
    "parts": [
        {"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 0x3C, "init": [0x10, 0x20, 0x30, 0x40]},
        {"model": "dcs-panel", "name": "tft", "bus": "spi0", "cs": "P1_03", "dc": "P1_04", "reset": "P1_05",
         "size": [64, 48]},
        {"model": "key_matrix", "name": "K1", "rows": ["P1_06", "P1_07"], "columns": ["P1_08", "P1_09"]},
        {"model": "led", "name": "D1", "pin": "P1_10", "to": "gnd"},
        {"model": "button", "name": "B1", "pin": "P1_11", "to": "gnd"},
    ],
}

# Software reset, sleep out, 16-bit pixels, no mirroring, display on.
INIT = "b'\\x01\\x80\\x96\\x11\\x80\\xff\\x3a\\x01\\x55\\x36\\x01\\x00\\x29\\x00'"
PROGRAM = """import board, busdisplay, digitalio, displayio, fourwire, keypad, os, random, supervisor, sys, time
import microcontroller as mc
i2c = board.I2C()
i2c.try_lock()
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_05,
                       baudrate=32000000)
d = busdisplay.BusDisplay(fw, %s, width=64, height=48, auto_refresh=False)
pal = displayio.Palette(3)
pal[0], pal[1], pal[2] = 0x000000, 0xFF8000, 0x0040FF
bmp = displayio.Bitmap(64, 48, 3)
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
km = keypad.KeyMatrix([mc.pin.P1_06, mc.pin.P1_07], [mc.pin.P1_08, mc.pin.P1_09])
led = digitalio.DigitalInOut(mc.pin.P1_10)
led.switch_to_output()
btn = digitalio.DigitalInOut(mc.pin.P1_11)
btn.pull = digitalio.Pull.UP
objs = [object() for _ in range(4)]
print('random', random.random(), os.urandom(4), [id(o) %% 100000 for o in objs], repr(objs[0]))
print('set', [objs.index(o) for o in set(objs)])
print('ready')
buf = bytearray(2)
n = 0
colour = 1
while True:
    e = km.events.get()
    if e:
        print('key', e.key_number, e.pressed, e.timestamp)
        colour = 1 + e.key_number %% 2
    if supervisor.runtime.serial_bytes_available:
        line = input()
        print('line', repr(line), time.monotonic_ns())
        if line == 'end':
            break
    i2c.writeto_then_readfrom(0x3C, bytes([n %% 4]), buf)
    bmp[n %% 64, (n // 64) %% 48] = colour
    led.value = not btn.value
    n += 1
    if n %% 25 == 0:
        d.refresh()
        print('frame', n, buf[0], time.monotonic_ns())
    time.sleep(0.004)
print('done', n)
""" % INIT

# The script: at each time (ms after the program said ready) the requests.
STEPS = [
    (50, [{"op": "press", "part": "K1", "row": 0, "column": 1}]),
    (90, [{"op": "read", "net": "P1_10"}, {"op": "press", "part": "B1"}]),
    (120, [{"op": "read", "net": "P1_10"}, {"op": "release", "part": "K1", "key": 1},
           {"op": "console", "send": "first line\r"}]),
    (180, [{"op": "release", "part": "B1"}, {"op": "press", "part": "K1", "key": 2},
           {"op": "regs", "part": "S1", "at": 2, "values": [0x77, 0x88]}]),
    (230, [{"op": "read", "net": "P1_10"}, {"op": "release", "part": "K1", "key": 2},
           {"op": "console", "send": list(b"second \x7f line\r"), "take": True}]),
    (300, [{"op": "frame", "display": "tft"}, {"op": "display", "display": "tft", "log": True}]),
    (340, [{"op": "bus_log", "bus": "i2c0"}, {"op": "bus_log", "bus": "spi0"}, {"op": "part", "name": "K1"},
           {"op": "gpio_log", "pins": ["P1_10"]}, {"op": "console", "send": "end\r", "take": True}]),
]


class Session:
    """One board of the run and what it gave."""

    def __init__(self, exe, tmp, index, drive):
        here = os.path.join(tmp, "run%02d" % index)
        os.mkdir(here)
        flash = os.path.join(here, "flash.bin")
        shutil.copyfile(drive, flash)
        self.trace = os.path.join(here, "trace.vcd")
        self.frames = os.path.join(here, "frames")
        self.board = Board(exe, flash, hardware=HARDWARE, control=True, hold=True, trace=self.trace,
                           extra=["--frames=" + self.frames])
        self.replies = []
        self.error = None

    def call(self, request):
        c = self.board.control
        c.send_raw((json.dumps(request) + "\n").encode())
        line = c.read_reply_line()
        self.replies.append(line)
        reply = json.loads(line)
        check(reply["ok"], "%r answered" % request, line)
        return reply

    def console(self):
        taken = bytes(self.call({"op": "console", "take": True})["taken"])
        self.board.control.console_out += taken
        return self.board.control.console_out

    def run_until(self, text, step_ns=5 * MS, limit_ns=20000 * MS):
        spent = 0
        while text not in self.console():
            check(spent < limit_ns, "%r on the console" % text, bytes(self.board.control.console_out))
            self.call({"op": "wait", "for_ns": step_ns})
            spent += step_ns

    def run(self):
        try:
            self.run_until(b"ready\r\n")
            with open("/proc/%d/personality" % self.board.proc.pid) as f:
                self.personality = int(f.read(), 16)
            t0 = self.call({"op": "read", "net": "P1_10"})["t_ns"]
            for ms, requests in STEPS:
                self.call({"op": "wait", "until_ns": t0 + ms * MS})
                for r in requests:
                    self.call(r)
            self.run_until(b"Press any key")
            # Ended where it stopped: the trace runs to that time. (Standard
            # input's end would reach the board at the start of whichever
            # interval follows it on the wall clock.)
            self.board.proc.terminate()
            self.status = self.board.wait(timeout=60)
        except Exception as e:  # reported by the case
            self.error = e
        finally:
            self.board.kill()

    def results(self):
        frames = {}
        for name in sorted(os.listdir(self.frames)):
            with open(os.path.join(self.frames, name), "rb") as f:
                frames[name] = f.read()
        with open(self.trace, "rb") as f:
            trace = f.read()
        return {"replies": self.replies, "console": bytes(self.board.out), "trace": trace, "frames": frames}


def randomisation_can_be_off():
    # Asked in a child of its own, which the switch then leaves as it was.
    probe = ("import ctypes, sys; sys.exit(ctypes.CDLL(None, use_errno=True).personality(%d) == -1)" %
             ADDR_NO_RANDOMIZE)
    return subprocess.run([sys.executable, "-c", probe]).returncode == 0


def same_bytes_every_run(env):
    env.fresh_drive()
    mput(env.flash, "code.py", PROGRAM)
    results = []
    for first in range(0, RUNS, AT_ONCE):
        sessions = [Session(env.exe, env.tmp, i, env.flash) for i in range(first, first + AT_ONCE)]
        env.boards += [s.board for s in sessions]
        threads = [threading.Thread(target=s.run) for s in sessions]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in sessions:
            check(s.error is None, "run %d: %s" % (len(results), s.error), s.board.text())
            check(s.status == -15, "run %d ends at SIGTERM" % len(results), s.board.text() + bytes(s.board.err))
            # Host addresses that move from run to run would reach the stack scan
            # (a host that refuses to switch randomisation off keeps it).
            check(s.personality & ADDR_NO_RANDOMIZE or not randomisation_can_be_off(),
                  "run %d without address randomisation" % len(results), hex(s.personality))
            results.append(s.results())
    first = results[0]
    # The session did what it was for: keys, lines, frames, the button's LED.
    text = first["console"]
    for want in (b"key 1 True", b"key 2 False", b"line 'first line'", b"line 'second line'", b"frame 25",
                 b"done"):
        check(want in text, "the session shows %r" % want, text)
    levels = [l for l in first["replies"] if b'"level":' in l]
    # The first read is the start's; then before, during and after the press.
    check(len(levels) == 4 and [b'"level":1' in l for l in levels[1:]] == [False, True, False], "the LED follows B1",
          b"\n".join(levels))
    check(len(first["frames"]) >= 3 and len(first["trace"]) > 10000, "frames and a trace were written",
          str(sorted(first["frames"])))
    for i, r in enumerate(results[1:], 1):
        for what in ("replies", "console", "trace", "frames"):
            if r[what] != first[what]:
                detail = ""
                if what == "replies":
                    diff = [(a, b) for a, b in zip(first[what], r[what]) if a != b][:1]
                    detail = repr(diff)[:2000]
                elif what == "frames":
                    detail = "%s\n%s" % (sorted(first[what]), sorted(r[what]))
                check(False, "run %d gives other %s than run 0" % (i, what), detail)
    print("     %d runs alike: %d replies, %d console bytes, %d trace bytes, %d frames" %
          (len(results), len(first["replies"]), len(first["console"]), len(first["trace"]), len(first["frames"])))


CASES = [
    ("same_bytes_every_run", same_bytes_every_run),
]

if __name__ == "__main__":
    main(CASES)
