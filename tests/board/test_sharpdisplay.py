"""sharpdisplay.SharpMemoryFramebuffer on the board's SPI bus: the buffer as
the panel's wire image (the 10 x 3 examples, monochrome and JDI), frames of
a FramebufferDisplay as the bus log records them (every line first, then
the dirty lines, the VCOM bit alternating, chip select high throughout), a
deinitialised framebuffer that stays typed None and takes no frame, Ctrl-C
in a frame's write dropping chip select and the lock, and the bad-input
table."""
from board import check, main
from test_i2c import last_line_errors
from test_i2cdisplaybus import check_error_table
from test_pins import Repl

HARDWARE = {"buses": [{"kind": "spi", "name": "spi0"}],
            "parts": [{"model": "memory-lcd", "name": "lcd", "bus": "spi0", "cs": "P1_03", "size": [10, 3]}]}

SETUP = ("import board, sharpdisplay, framebufferio, displayio, microcontroller, gc\r"
         "CS = microcontroller.pin.P1_03")


def sharp_repl(env, **kw):
    r = Repl(env, hardware=HARDWARE, **kw)
    out = r(SETUP)
    check(out == "", "setup", out)
    return r


def writes(r):
    log = r.c.call("bus_log", bus="spi0", clear=True)["transactions"]
    return [bytes(e["out"]) for e in log]


def case_buffer_layout(env):
    r = sharp_repl(env)
    for code, want in [
        ("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)",
         "8080000000" "40000000" "c0000000" "00"),
        ("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3, jdi_display=True)",
         "9001" + "00" * 6 + "02" + "00" * 6 + "03" + "00" * 6 + "00"),
        ("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 3, 0)", "8000"),
    ]:
        out = r("displayio.release_displays()\r%s\rprint(bytes(fb).hex())" % code)
        check(out == want + "\r\n", code, out)
    # Line 256 of a tall panel has the address of line 0 (numbers modulo 256).
    out = r("displayio.release_displays()\rfb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 8, 300)\r"
            "m = bytes(fb)\rprint(len(m), m[1], m[1 + 255 * 3], m[1 + 256 * 3])")
    check(out == "902 128 0 128\r\n", "addresses modulo 256", out)


def case_frames(env):
    r = sharp_repl(env)
    out = r("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)\r"
            "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\r"
            "g = displayio.Group()\rb = displayio.Bitmap(10, 3, 2)\rp = displayio.Palette(2)\rp[1] = 0xFFFFFF\r"
            "g.append(displayio.TileGrid(b, pixel_shader=p))\rd.root_group = g\r"
            "print(d.refresh())")
    check(out == "True\r\n", "first frame", out)
    # Every line of the first frame, even with nothing on them.
    got = writes(r)
    check(got == [b"\xc0", b"\x80\x00\x00\x00", b"\x40\x00\x00\x00", b"\xc0\x00\x00\x00", b"\x00"],
          "first frame", got)
    out = r("b[9, 1] = 1\rb[0, 2] = 1\rd.refresh()")
    got = writes(r)
    # The first pixel of a byte is its most significant bit.
    check(got == [b"\x80", b"\x40\x00\x40\x00", b"\xc0\x80\x00\x00", b"\x00"], "dirty lines, VCOM low", got)
    out = r("b[9, 1] = 0\rd.refresh()")
    check(writes(r) == [b"\xc0", b"\x40\x00\x00\x00", b"\x00"], "VCOM high again", out)
    # The frames ran at the default 2 MHz in mode 0.
    r.c.call("bus_log", bus="spi0", clear=True)
    r("b[1, 1] = 1\rd.refresh()")
    log = r.c.call("bus_log", bus="spi0")["transactions"]
    check(all(e["hz"] == 2000000 and e["operation"] == 0x0100 for e in log), "2 MHz, mode 0", log)
    # Chip select is driven high for the frame and low after it.
    calls = r.c.call("gpio_log", pins=["P1_03"])["calls"]
    sets = [c["word"] for c in calls if c["call"] == "set"]
    check(sets[-2:] == [1, 0], "chip select around the frame", calls)
    # The panel saw three frames, its VCOM bit changing at each.
    state = r.c.call("display", display="lcd")
    check(state["frames"] == 4 and state["vcom_changes"] == 3 and state["protocol_errors"] == 0, "panel", state)
    # A JDI panel: command 0x90, plain addresses, 4-bit RGB pixels, two trailer bytes.
    out = r("displayio.release_displays()\r"
            "fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 4, 2, jdi_display=True, baudrate=4000000)\r"
            "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\r"
            "b = displayio.Bitmap(4, 2, 4)\rp = displayio.Palette(4)\rp[1] = 0xFF0000\rp[2] = 0x00FF00\r"
            "p[3] = 0xFFFFFF\rb[1, 0] = 1\rb[2, 1] = 2\rb[3, 1] = 3\r"
            "g = displayio.Group()\rg.append(displayio.TileGrid(b, pixel_shader=p))\rd.root_group = g\r"
            "d.refresh()")
    got = writes(r)
    check(got[-4:] == [b"\xd0", b"\x01\x08\x00\x00", b"\x02\x00\x4e\x00", b"\x00\x00"], "JDI frame", got)


def case_deinit_leaves_none(env):
    r = sharp_repl(env)
    r("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)\r"
      "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\rd.refresh()")
    writes(r)
    out = r("fb.deinit()\rprint(fb, type(fb))\rprint(d.refresh())\rd.root_group = displayio.Group()\r"
            "print(d.refresh())\rgc.collect()\rsharpdisplay.SharpMemoryFramebuffer.deinit(fb)")
    check(last_line_errors(out) == "None <class 'NoneType'>\r\nTrue\r\nTrue\r\n"
          "TypeError: self must be of type SharpMemoryFramebuffer, not NoneType", "typed None", out)
    check(writes(r) == [], "no frame after deinit", None)
    # The pin and the bus slot are free again.
    out = r("import digitalio\rx = digitalio.DigitalInOut(CS)\rx.deinit()\r"
            "fb2 = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)\rprint(len(bytes(fb2)))")
    check(out == "14\r\n", "pin and slot free", out)


def case_ctrl_c_in_a_frame(env):
    """Frames of 4000 lines in a loop: the console is read in the busy waits,
    which are the frames' writes, so Ctrl-C lands in one. It ends the frame
    with chip select low and the bus free, and the next frame sends every line."""
    r = sharp_repl(env, held=True)
    r("fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 8, 4000)\r"
      "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\r"
      "g = displayio.Group()\rtg = displayio.TileGrid(displayio.Bitmap(1, 4000, 2), pixel_shader=displayio.Palette(2))\r"
      "g.append(tg)\rd.root_group = g\rd.refresh()")
    r.type("while True:\r    tg.x ^= 1\r    _ = d.refresh()\r\r")
    # The block's closing empty line echoed: the loop runs (a Ctrl-C at the
    # continuation prompt would only drop the lines typed). On a held clock
    # the Ctrl-C comes 0.5 s of simulated time into the loop's frames.
    r.pos = r.expect("_ = d.refresh()\r\n... \r\n")
    r.c.wait(for_ns=500_000_000)
    r.type("\x03")
    r.pos = r.expect("KeyboardInterrupt")
    r._prompt()
    state = r.c.read("P1_03")
    check(state["level"] == 0, "chip select low", state)
    out = r("print(board.SPI().try_lock())\rboard.SPI().unlock()")
    check(out == "True\r\n", "bus free", out)
    r.c.call("bus_log", bus="spi0", clear=True)
    out = r("tg.bitmap[0, 0] = 1\rd.refresh()")
    got = writes(r)
    check(len(got) == 4002, "the next frame sends every line", (out, len(got)))


def case_memory_lcd_model_errors(env):
    """The memory-LCD model logs frames it cannot take."""
    r = sharp_repl(env)
    r("import digitalio\rcs = digitalio.DigitalInOut(CS)\rcs.switch_to_output(False)\rspi = board.SPI()\r"
      "spi.try_lock()\rcs.value = True\rspi.write(b'\\x55\\x00')\rcs.value = False\r"
      "cs.value = True\rspi.write(b'\\x80\\xff\\x00\\x00\\x00\\x00')\rcs.value = False\r"
      "cs.value = True\rspi.write(b'\\x80\\x80\\x00\\x00\\x07\\x00\\x01')\rcs.value = False\r"
      "cs.value = True\rspi.write(b'\\xc0\\x40\\x00')\rcs.value = False")
    errors = [e["message"] for e in r.c.call("display", display="lcd")["errors"]]
    check(errors == ["unknown command 0x55", "byte 0x00 after the frame's trailer",
                     "line address 255 outside the panel's 3 lines", "trailing byte 0x07 is not 0x00",
                     "byte 0x01 after the frame's trailer", "frame ended before its trailer"], "errors", errors)


ERRORS = [
    ("sharpdisplay.SharpMemoryFramebuffer(5, CS, 10, 3)", "TypeError: spi_bus must be of type SPI, not int"),
    ("sharpdisplay.SharpMemoryFramebuffer(5, 5, 10, 3)", "TypeError: chip_select must be of type Pin, not int"),
    ("sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10)", "TypeError: 'height' argument required"),
    ("sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 'a', 3)", "TypeError: can't convert str to int"),
    ("import digitalio\rx = digitalio.DigitalInOut(CS)\rsharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)",
     "ValueError: P1_03 in use"),
    ("x.deinit()\rfb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)\r"
     "sharpdisplay.SharpMemoryFramebuffer(board.SPI(), microcontroller.pin.P1_04, 10, 3)",
     "RuntimeError: Too many display busses; forgot displayio.release_displays() ?"),
    ("import struct\rstruct.pack_into('B', fb, 0, 1)", "TypeError: object with buffer protocol required"),
    ("sharpdisplay.SharpMemoryFramebuffer.deinit(5)", "TypeError: self must be of type SharpMemoryFramebuffer, not int"),
    # A buffer the port heap cannot hold: the slot stays taken until a release,
    # which gives the pin back.
    ("displayio.release_displays()\rsharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 65535, 65535)",
     "MemoryError: memory allocation failed, allocating 536993792 bytes"),
    ("sharpdisplay.SharpMemoryFramebuffer(board.SPI(), microcontroller.pin.P1_04, 10, 3)",
     "RuntimeError: Too many display busses; forgot displayio.release_displays() ?"),
    ("displayio.release_displays()\rfb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), CS, 10, 3)\rprint(len(bytes(fb)))",
     "14"),
]


def case_bad_input(env):
    check_error_table(sharp_repl(env), ERRORS)


main([(n, f) for n, f in globals().items() if n.startswith("case_")])
