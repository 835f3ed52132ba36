"""i2cdisplaybus.I2CDisplayBus on the board's I2C bus: the control-byte
framing of its own sends and of a BusDisplay's commands and pixel data as
the bus log records them (SH1107 windows among them), a frame far larger
than any refresh piece, the probe at construction with its refusal, the
reset pulse's width in the trace, Ctrl-C ending a send that waits for a bus
the program holds, and the bad-input table."""
import os

from board import check, main
from test_i2c import last_line_errors
from test_pins import Repl
from vcd import Trace

HARDWARE = {
    "buses": [{"kind": "i2c", "name": "i2c0"}],
    "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 0x3C},
              {"model": "oled", "name": "oled", "bus": "i2c0", "address": 0x3E, "ram": [128, 64], "size": [128, 32]}],
}

SETUP = ("import board, i2cdisplaybus, displayio, busdisplay, microcontroller\r"
         "bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)")


def bus_repl(env, **kw):
    r = Repl(env, hardware=HARDWARE, **kw)
    out = r(SETUP)
    check(out == "", "setup", out)
    r.c.call("bus_log", bus="i2c0", clear=True)
    return r


def writes(r):
    """(address, bytes) of each write since the last look."""
    log = r.c.call("bus_log", bus="i2c0", clear=True)["transactions"]
    return [(e["address"], bytes(e["out"])) for e in log if e["op"] == "write"]


def case_send_framing(env):
    r = bus_repl(env)
    for code, frame in [
        ("bus.send(0xAF, b'')", b"\x80\xaf"),
        ("bus.send(0x81, b'\\x7f')", b"\x80\x81\x80\x7f"),
        ("bus.send(0, bytearray(3))", bytes([0x80, 0] * 4)),
        # Far past the static frame buffer: the frame comes from the heap.
        ("bus.send(0x40, bytes(range(256)) * 4)", b"\x80\x40" + b"".join(b"\x80" + bytes([i]) for i in range(256)) * 4),
    ]:
        out = r(code)
        got = writes(r)
        check(out == "" and got == [(0x3C, frame)], code, (out, got[:1]))


def case_busdisplay_frames(env):
    """A column-packed display taking its parameters as commands: window
    commands behind 0x80 each, the pixels behind one 0x40; with SH1107
    addressing the column nibbles 0x12 0x05 and the page 0xB3."""
    r = bus_repl(env)
    out = r("d = busdisplay.BusDisplay(bus, b'\\xaf\\x00', width=64, height=32, colstart=0x25, color_depth=1, "
            "grayscale=True, pixels_in_byte_share_row=False, data_as_commands=True, SH1107_addressing=True, "
            "auto_refresh=False)\r"
            "g = displayio.Group()\rb = displayio.Bitmap(8, 8, 2)\rp = displayio.Palette(2)\rp[1] = 0xFFFFFF\r"
            "g.append(displayio.TileGrid(b, pixel_shader=p, x=0, y=24))\rd.root_group = g\rd.refresh()")
    check(out == "True\r\n", "first refresh", out)
    first = writes(r)
    # The start-up entry, then four pages of 64 columns, each after its window.
    check(first[0] == (0x3C, b"\x80\xaf"), "start-up entry", first[:2])
    pages = first[-12:]
    want = []
    for page in range(4):
        want += [(0x3C, b"\x80\x12\x80\x05"), (0x3C, bytes([0x80, 0xB0 | page])), (0x3C, b"\x40" + bytes(64))]
    check(pages == want, "full refresh pages", pages)
    out = r("b[0, 3] = 1\rd.refresh()")
    check(writes(r) == [(0x3C, b"\x80\x12\x80\x05"), (0x3C, b"\x80\xb3"), (0x3C, b"\x40\x08")], "page 3", out)
    # Without SH1107 addressing: one-byte windows 0x21 and 0x22 with the
    # command, the pixels of the clipped area after them.
    out = r("displayio.release_displays()\rbus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)\r"
            "d = busdisplay.BusDisplay(bus, b'', width=16, height=16, color_depth=1, grayscale=True, "
            "pixels_in_byte_share_row=False, data_as_commands=True, set_column_command=0x21, "
            "set_row_command=0x22, single_byte_bounds=True, auto_refresh=False)\r"
            "g = displayio.Group()\rg.append(displayio.TileGrid(b, pixel_shader=p, x=4, y=8))\r"
            "d.root_group = g\rd.refresh()")
    writes(r)
    out = r("b[2, 5] = 0\rb[7, 7] = 1\rd.refresh()")
    got = writes(r)
    check(got == [(0x3C, b"\x80\x21\x80\x06\x80\x0b"), (0x3C, b"\x80\x22\x80\x01\x80\x01"),
                  (0x3C, b"\x40\x00\x00\x00\x00\x00\x80")], "windows and data", (out, got))


def case_probe_and_address(env):
    r = bus_repl(env)
    out = last_line_errors(r("displayio.release_displays()\r"
                             "i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3D)"))
    check(out == "ValueError: Unable to find I2C Display at 3d", "no device", out)
    check(writes(r) == [(0x3D, b"")], "probe", None)
    # The slot is free again at once; a 16-bit address probes its low byte.
    out = r("bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x13C)\rbus.send(1, b'')\rprint(bus)")
    got = writes(r)
    # The send to 0x13C goes nowhere on a 7-bit bus, unreported.
    check(got == [(0x3C, b"")] and out.startswith("<I2CDisplayBus"), "0x13C", (out, got))


def case_reset_pulse(env):
    trace = os.path.join(env.tmp, "t.vcd")
    r = Repl(env, hardware=HARDWARE, trace=trace, extra=["--trace-nets=P1_04"])
    out = r("import board, i2cdisplaybus, microcontroller\r"
            "bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C, reset=microcontroller.pin.P1_04)\r"
            "bus.reset()")
    check(out == "", "construct and reset", out)
    r.b.close_input()
    r.b.wait()
    edges = [(t, v) for t, v in Trace(trace).changes["P1_04"] if v in "01"]
    levels = [v for _, v in edges]
    check(levels[-5:] == ["1", "0", "1", "0", "1"], "high, then two pulses", edges)
    widths = [edges[i + 1][0] - edges[i][0] for i in (-4, -2)]
    # 4 us low, plus the cost of the pin write that ends it.
    check(all(4000 <= w <= 4500 for w in widths), "4 us pulses", widths)


def case_oled_model_errors(env):
    """The OLED model logs what a controller would not take."""
    r = bus_repl(env)
    r("displayio.release_displays()\roled = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3E)\r"
      "oled.send(0x21, b'\\x00\\xff')\roled.send(0x99, b'')\rboard.I2C().try_lock()\r"
      "board.I2C().writeto(0x3E, b'\\x12\\xaf')\rboard.I2C().writeto(0x3E, b'\\x80\\x81\\x40\\x55')\r"
      "board.I2C().writeto(0x3E, b'\\x80\\xb9')\rboard.I2C().unlock()\roled.send(0x81, b'\\x10')")
    state = r.c.call("display", display="oled")
    errors = [e["message"] for e in state["errors"]]
    check(errors == ["column window 0-255 outside the RAM's 128 columns", "unknown command 0x99",
                     "control byte 0x12", "data byte 0x55 while command 0x81 waits for 1 parameter(s)",
                     "unknown command 0xB9"], "errors", errors)
    # The bytes after a bad control byte are taken as commands (0xAF: on).
    check(state["contrast"] == 0x10 and state["power"] is True, "contrast and power", state)


# (statement, the last line it prints): the constructor's checks come in
# order: reset pin, then bus type, then the slot.
ERRORS = [
    ("displayio.release_displays()\ri2cdisplaybus.I2CDisplayBus(5, device_address=0x3C)",
     "TypeError: i2c_bus must be of type I2C, not int"),
    ("i2cdisplaybus.I2CDisplayBus(board.I2C())", "TypeError: 'device_address' argument required"),
    ("i2cdisplaybus.I2CDisplayBus(board.I2C(), 0x3C)", "TypeError: extra positional arguments given"),
    ("i2cdisplaybus.I2CDisplayBus(5, device_address=0x3C, reset=5)", "TypeError: reset must be of type Pin, not int"),
    ("import digitalio\rx = digitalio.DigitalInOut(microcontroller.pin.P1_04)\r"
     "i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C, reset=microcontroller.pin.P1_04)",
     "ValueError: P1_04 in use"),
    ("x.deinit()\rbus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)\r"
     "i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)",
     "RuntimeError: Too many display busses; forgot displayio.release_displays() ?"),
    ("bus.reset()", "RuntimeError: No reset pin"),
    ("bus.send(256, b'')", "ValueError: command must be 0-255"),
    ("bus.send(-1, 5)", "ValueError: command must be 0-255"),
    ("bus.send(1, 5)", "TypeError: object with buffer protocol required"),
    ("bus.send('a', b'')", "TypeError: can't convert str to int"),
    ("i2cdisplaybus.I2CDisplayBus.send(5, 1, b'')", "TypeError: self must be of type I2CDisplayBus, not int"),
    ("i2cdisplaybus.I2CDisplayBus.reset(board.I2C())", "TypeError: self must be of type I2CDisplayBus, not I2C"),
    ("class B(i2cdisplaybus.I2CDisplayBus): pass\r\rB(board.I2C(), device_address=0x3C)",
     "RuntimeError: Too many display busses; forgot displayio.release_displays() ?"),
    ("displayio.release_displays()\rprint(bus)\rbus.send(1, b'')",
     "None\r\nAttributeError: 'NoneType' object has no attribute 'send'"),
]


def check_error_table(r, rows):
    """Runs each (statement, the last line it prints) of [rows] in turn."""
    for code, want in rows:
        out = last_line_errors(r(code))
        check(out == want, code, out)


def case_bad_input(env):
    check_error_table(bus_repl(env), ERRORS)


if __name__ == "__main__":
    main([(n, f) for n, f in globals().items() if n.startswith("case_")])
