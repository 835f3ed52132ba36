"""EPaperDisplay over FourWire into the epaper model: what the panel took
(its command log) for a refresh (start sequence in the two-byte length form,
window, counters and RAM passes, activation, and the stop sequence only once
the panel's busy time has passed), the two passes of a colour-RAM panel, the
cleaning cycle of a seven-colour panel, the minimum interval, the splash
refreshed by the wait after a run once that interval has passed, the
models' protocol errors, and the bad-input table."""
from board import check, main, mput
from test_i2cdisplaybus import check_error_table
from test_pins import Repl


def hardware(colors="bw", rows=48):
    return {"buses": [{"kind": "spi", "name": "spi0"}],
            "parts": [{"model": "epaper", "name": "paper", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                       "busy": "P1_05", "reset": "P1_06", "colors": colors, "ram": [64, rows], "size": [64, 48],
                       "refresh_ms": 20}]}


SETUP = ("import board, displayio, fourwire, epaperdisplay, microcontroller, time\r"
         "pin = microcontroller.pin\r"
         "bus = fourwire.FourWire(board.SPI(), command=pin.P1_04, chip_select=pin.P1_03, reset=pin.P1_06)\r"
         "W = dict(width=64, height=48, ram_width=64, ram_height=48, set_column_window_command=0x44, "
         "set_row_window_command=0x45, set_current_column_command=0x4E, set_current_row_command=0x4F, "
         "write_black_ram_command=0x24, refresh_display_command=0x20, busy_pin=pin.P1_05)")


def paper_repl(env, colors="bw"):
    r = Repl(env, hardware=hardware(colors))
    out = r(SETUP)
    check(out == "", "setup", out)
    return r


def panel_log(r):
    """(command, first data bytes, data count, t_ns) of what the panel took."""
    reply = r.c.call("display", display="paper", log=True)
    return [(e["command"], bytes(e["data"]), e["count"], e["t_ns"]) for e in reply["log"]]


def commands(log):
    return [c for c, _, _, _ in log]


def case_refresh_sequence(env):
    r = paper_repl(env)
    # Two-byte length form: 0x11 with one byte, 0x3C with one byte and a 10 ms delay.
    out = r("d = epaperdisplay.EPaperDisplay(bus, b'\\x11\\x00\\x01\\x03\\x3c\\x80\\x01\\x05\\x0a', "
            "b'\\x10\\x00\\x01\\x01', two_byte_sequence_length=True, seconds_per_frame=0, **W)\r"
            "g = displayio.Group()\rp = displayio.Palette(1)\rp[0] = 0xFFFFFF\r"
            "g.append(displayio.TileGrid(displayio.Bitmap(4, 4, 1), pixel_shader=p))\r"
            "d.root_group = g\rprint(d.refresh())\rwhile d.busy: time.sleep(0.001)\r")
    check(out == "None\r\n", "refresh", out)
    log = panel_log(r)
    check(commands(log) == [0x11, 0x3C, 0x44, 0x4E, 0x45, 0x4F, 0x24, 0x20, 0x10], "commands", log)
    byname = {c: (data, n, t) for c, data, n, t in log}
    check(byname[0x11][:2] == (b"\x03", 1) and byname[0x3C][:2] == (b"\x05", 1), "start data", log)
    check(byname[0x44][0] == b"\x00\x07" and byname[0x45][0] == b"\x00\x2f", "windows in bytes and rows", log)
    check(byname[0x24][1] == 8 * 48, "the black RAM, 8 bytes a row", log)
    check(byname[0x44][2] - byname[0x3C][2] >= 10000000, "the 10 ms delay", log)
    check(byname[0x24][0][:2] == b"\xf0\x00", "a white 4 x 4 block in the top left", log)
    # The stop sequence waits for the panel's 20 ms of busy time.
    check(byname[0x10][2] - byname[0x20][2] >= 20000000, "stop after busy", log)
    state = r.c.call("display", display="paper")
    check(state["sleeping"] and state["activations"] == 1 and state["protocol_errors"] == 0, "asleep", state)


def case_colour_ram_passes(env):
    """Each pass sets the window and counters anew and writes its own RAM."""
    r = paper_repl(env, "bwr")
    r("d = epaperdisplay.EPaperDisplay(bus, b'', b'', write_color_ram_command=0x26, highlight_color=0xFF0000, "
      "seconds_per_frame=0, **W)\rd.root_group = displayio.Group()\rd.refresh()\rwhile d.busy: time.sleep(0.001)\r")
    got = commands(panel_log(r))
    check(got == [0x44, 0x4E, 0x45, 0x4F, 0x24, 0x44, 0x4E, 0x45, 0x4F, 0x26, 0x20], "two passes", got)


def case_cleaning_cycle(env):
    """A seven-colour panel is first cleaned: every pixel 7, redrawn, then the picture."""
    r = paper_repl(env, "seven")
    r("d = epaperdisplay.EPaperDisplay(bus, b'', b'', advanced_color_epaper=True, seconds_per_frame=0, **W)\r"
      "d.root_group = displayio.Group()\rd.refresh()\rwhile d.busy: time.sleep(0.001)\r")
    log = panel_log(r)
    check(commands(log)[:3] == [0x24, 0x20, 0x44], "clean, activate, then the picture's window", log)
    check(log[0][1] == b"\x77" * 16 and log[0][2] == 32 * 48, "0x77 into every byte", log[0])
    check(commands(log).count(0x20) == 2, "two activations", log)


def case_minimum_interval(env):
    r = paper_repl(env)
    # One line, so that no idle between REPL lines moves the unpaced clock on.
    out = r("d = epaperdisplay.EPaperDisplay(bus, b'', b'', seconds_per_frame=5, **W)\r"
            "d.root_group = displayio.Group(); d.refresh(); print(d.time_to_refresh > 4); d.refresh()")
    check(out.startswith("True\r\n") and out.endswith("RuntimeError: Refresh too soon\r\n"), "too soon", out)
    # Accepted now; the glass does not change, so the panel is not busy.
    out = r("time.sleep(d.time_to_refresh + 0.1)\rd.refresh()\rprint(d.busy)")
    check(out == "False\r\n", "after the interval", out)


def case_splash_after_the_run(env):
    """A primary e-paper display survives the run; the wait after it redraws
    the splash once the minimum interval has passed."""
    env.fresh_drive()
    mput(env.flash, "code.py", (SETUP.replace("\r", "\n") + "\nimport supervisor\n"
                                "d = epaperdisplay.EPaperDisplay(bus, b'', b'', seconds_per_frame=3, **W)\n"
                                "supervisor.runtime.display = d\nd.root_group = displayio.Group()\n"
                                "d.refresh()\nprint('refreshed')\n").encode())
    # On a held clock: up to 20 s of simulated time for the second activation.
    b = env.board(hardware=hardware(), control=True, hold=True)
    pos = b.control.run_until_console("refreshed")
    b.control.run_until_console("Press any key", pos, limit_ns=20000000000)
    log = []
    for _ in range(200):
        state = b.control.call("display", display="paper", log=True)
        log += [(e["command"], e["t_ns"]) for e in state["log"] if e["command"] == 0x20]
        if state["activations"] >= 2:
            break
        b.control.call("wait", for_ns=100000000)
    check(len(log) == 2 and log[1][1] - log[0][1] >= 3000000000, "splash redrawn after the interval", log)
    b.kill()


def case_model_protocol_errors(env):
    r = paper_repl(env)
    r("bus.send(0x99, b'')\rbus.send(0x44, b'\\x00\\x09')\rbus.send(0x20, b'\\x01')")
    errors = [e["message"] for e in r.c.call("display", display="paper")["errors"]]
    check(errors == ["unknown command 0x99", "column window end 9 outside the RAM's 8",
                     "data byte 0x01 outside a command that takes it"], "errors", errors)


ERRORS = [
    ("epaperdisplay.EPaperDisplay(bus, b'\\x11\\x05\\x01', b'', **W)", "ValueError: Invalid start_sequence"),
    ("epaperdisplay.EPaperDisplay(bus, b'', b'\\x10', **W)", "ValueError: Invalid stop_sequence"),
    ("W['refresh_display_command'] = b'\\x20\\x81'\repaperdisplay.EPaperDisplay(bus, b'', b'', **W)",
     "ValueError: Invalid refresh_display_command"),
    ("W['refresh_display_command'] = 0x20\repaperdisplay.EPaperDisplay(bus, b'', b'', seconds_per_frame=-1, **W)",
     "ValueError: seconds_per_frame must be >= 0"),
    ("epaperdisplay.EPaperDisplay(bus, b'', b'', refresh_time=float('nan'), **W)",
     "ValueError: refresh_time must be >= 0"),
    ("epaperdisplay.EPaperDisplay(bus, b'', b'', start_up_time=-0.5, **W)", "ValueError: start_up_time must be >= 0"),
    ("epaperdisplay.EPaperDisplay(5, b'', b'', **W)", "ValueError: Unsupported display bus type"),
    ("displayio.release_displays()\rbus = fourwire.FourWire(board.SPI(), command=pin.P1_04, chip_select=pin.P1_03)\r"
     "d = epaperdisplay.EPaperDisplay(bus, b'', b'', **W)\rg = displayio.Group()\r"
     "displayio.Group().append(g)\rd.root_group = g", "ValueError: Group already used"),
    ("d.root_group = 5", "ValueError: Must be a Group subclass."),
    # The busy pin is checked before the slot.
    ("epaperdisplay.EPaperDisplay(bus, b'', b'', **W)", "ValueError: P1_05 in use"),
    ("del W['busy_pin']\repaperdisplay.EPaperDisplay(bus, b'', b'', **W)", "RuntimeError: Too many displays"),
    ("d.show(g)", "AttributeError: .show(x) removed. Use .root_group = x"),
    ("epaperdisplay.EPaperDisplay.refresh(5)", "TypeError: self must be of type EPaperDisplay, not int"),
]


def case_bad_input(env):
    check_error_table(paper_repl(env), ERRORS)


if __name__ == "__main__":
    main([(n, f) for n, f in globals().items() if n.startswith("case_")])
