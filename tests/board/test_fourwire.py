"""FourWire display buses on board.SPI() and the dcs-panel model seen from
outside the board: the bytes on the wire from the bus log (9-bit packing,
window commands with column offsets, start-up sequences and their waits),
reset and chip-select pulses from the trace, the panel's decoding of both
framings (its state, protocol errors, power, inversion and orientation),
frames over the control socket and --frames files read with PIL, and the
FourWire error table."""
import base64
import io
import os
import sys
import tempfile

# PIL and NumPy are Debian's: the checks run on its Python.
if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and __name__ == "__main__":
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

import numpy as np  # noqa: E402
from PIL import BdfFontFile, Image, ImageDraw, ImageFont  # noqa: E402

from board import check, main, mput  # noqa: E402
from vcd import Trace  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "ref"))
import check_displayio_layers as layers  # noqa: E402

# A 16-bit start-up: software reset (150 ms), sleep out (255: 500 ms), 16-bit
# pixels, no mirroring, display on (no delay byte: 10 ms).
INIT = "b'\\x01\\x80\\x96\\x11\\x80\\xff\\x3a\\x01\\x55\\x36\\x01\\x00\\x29\\x00'"


def panel(name="tft", ram=(240, 320), size=None, offset=None, dc="P1_04", reset="P1_05", cs="P1_03"):
    p = {"model": "dcs-panel", "name": name, "bus": "spi0", "cs": cs, "ram": list(ram)}
    if dc:
        p["dc"] = dc
    if reset:
        p["reset"] = reset
    if size:
        p["size"] = list(size)
    if offset:
        p["offset"] = list(offset)
    return p


def hardware(*panels):
    return {"buses": [{"kind": "spi", "name": "spi0"}], "parts": list(panels)}


def run(env, code, hw, wait_for="done", trace=None, extra=(), files=None):
    env.fresh_drive()
    mput(env.flash, "code.py", code.encode())
    for name, data in (files or {}).items():
        mput(env.flash, name, data)
    b = env.board(hardware=hw, control=True, trace=trace, extra=list(extra))
    b.expect(wait_for, timeout=60)
    return b


def finish(b):
    b.close_input()
    b.wait(timeout=60)


def txt(b):
    return b.text().decode("utf-8", "replace")


def frame(b, name="tft"):
    """The panel's glass now, as a PIL image, and the reply."""
    r = b.control.call("frame", display=name)
    img = Image.open(io.BytesIO(base64.b64decode(r["png"])))
    img.load()
    return img.convert("RGB"), r


def settle(b, name="tft"):
    """Lets simulated time pass until the panel made no frame for 200 ms."""
    last = None
    for _ in range(100):
        b.control.call("wait", for_ns=200000000)
        s = b.control.call("display", display=name)
        if not s["pending"] and s["frames"] == last:
            return s
        last = s["frames"]
    check(False, "the panel settles", str(s))


def spi_bytes(b, name="tft"):
    """Bytes sent to [name] since the last call, per transfer."""
    t = b.control.call("bus_log", bus="spi0", clear=True)["transactions"]
    return [x for x in t if x["selected"] == [name]]


def nine_bit(data_type, data):
    """The 9-bit framing written out as bits: the data/command bit, then the
    byte, zero-filled to whole bytes."""
    bits = "".join(("1" if data_type else "0") + format(d, "08b") for d in data)
    bits += "0" * (-len(bits) % 8)
    return [int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)]


# --- 9-bit words ------------------------------------------------------------------------------

NINE_BIT = """
import board, fourwire, microcontroller as mc
fw = fourwire.FourWire(board.SPI(), chip_select=mc.pin.P1_03, baudrate=32000000)
fw.send(0x2A, b"")
fw.send(0x2C, b"\\xA5\\x3C")
fw.send(0x2C, bytes(range(0x81, 0x89)))
# A 2 x 1 window drawn red and green in 16-bit pixels.
for c, d in ((0x11, b""), (0x29, b""), (0x3A, b"\\x55"), (0x2A, b"\\x00\\x01\\x00\\x02"),
             (0x2B, b"\\x00\\x03\\x00\\x03"), (0x2C, b"\\xF8\\x00\\x07\\xE0")):
    fw.send(c, d)
print("done")
"""


def nine_bit_words(env):
    trace = os.path.join(env.tmp, "t.vcd")
    b = run(env, NINE_BIT, hardware(panel(ram=(8, 8), dc=None, reset=None)), trace=trace)
    sent = [bytes(x["out"]) for x in spi_bytes(b)]
    check(all(len(s) == 1 for s in sent), "one SPI write a byte in 9-bit mode", str(sent))
    got = b"".join(sent)
    check(got[:2] == b"\x15\x00", "command 0x2A alone is 0x15 0x00", got[:2].hex())
    check(got[2:7] == b"\x16\x00\xd2\xcf\x00", "0xA5 0x3C after command 0x2C: 0xD2 0xCF 0x00", got[2:7].hex())
    eight = got[9:18]
    check(eight == bytes(nine_bit(1, range(0x81, 0x89))) and len(eight) == 9, "8 data bytes go out as 9",
          eight.hex())
    img, r = frame(b)
    check(img.size == (8, 8), "the glass is the RAM's size", str(img.size))
    check(img.getpixel((1, 3)) == (255, 0, 0) and img.getpixel((2, 3)) == (0, 255, 0),
          "red and green in the window: the words decoded across chip-select pulses",
          str([img.getpixel((x, 3)) for x in range(4)]))
    s = b.control.call("display", display="tft")
    check(s["power"] and s["format"] == "rgb565" and s["window"] == [1, 3, 2, 3], "the panel's state", str(s))
    # The bare 0x2A was cut short by the next command; the 0x2C data before
    # the 16-bit format were 18-bit pixels, taken without complaint.
    check(s["protocol_errors"] == 1 and "0x2A cut short: 0 of 4" in s["errors"][0]["message"],
          "the cut-short window is the one protocol error", str(s["errors"]))
    finish(b)
    # Chip select rises for 1 us after each partial word, not after 8 bytes.
    tr = Trace(trace)
    pulses = []
    edges = tr.edges("P1_03")
    for (t1, v1), (t2, v2) in zip(edges, edges[1:]):
        if v1 == 1 and v2 == 0:
            pulses.append(t2 - t1)
    short = [p for p in pulses if p < 100000]
    # 1 us, and the cost of the write that ends it (250 ns).
    check(short and all(p == 1250 for p in short), "chip-select pulses of 1 us", str(pulses))
    # Command 0x2A, command 0x2C, its 2 data bytes, command 0x2C, (8 bytes:
    # none), then six commands with data of 0, 0, 1, 4, 4, 4 bytes, each a
    # partial word but the empty ones (a command alone is one).
    check(len(short) == 4 + 6 + 4, "a pulse after each partial word only (%d)" % len(short), str(pulses))


NO_PINS = """
import board, fourwire
fw = fourwire.FourWire(board.SPI())
fw.send(0x2A, b"")
fw.send(0x00, bytes(8))
print("done")
"""


def nine_bit_without_chip_select(env):
    # The panel's select line is left low: the panel listens to everything.
    b = run(env, NO_PINS, hardware({"model": "resistor", "name": "R", "pin": "P1_10", "to": "gnd", "ohms": 1000},
                                   panel(ram=(8, 8), dc=None, reset=None, cs="P1_10")))
    got = b"".join(bytes(x["out"]) for x in spi_bytes(b))
    check(got == bytes([0x15, 0x00, 0x00, 0x00] + nine_bit(1, bytes(8))), "no fill pulse without chip select",
          got.hex())
    finish(b)


# --- windows and start-up sequences -----------------------------------------------------------

WINDOWS = """
import board, busdisplay, displayio, fourwire, microcontroller as mc
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_05,
                       baudrate=32000000)
d = busdisplay.BusDisplay(fw, %s, width=135, height=240, colstart=%%d, rowstart=40, auto_refresh=False)
bmp = displayio.Bitmap(10, 10, 2)
pal = displayio.Palette(2)
pal[0] = 0x000000
pal[1] = 0xFF0000
root = displayio.Group()
root.append(displayio.TileGrid(bmp, pixel_shader=pal, x=10, y=20))
d.root_group = root
d.refresh()
input("full")
bmp.fill(1)
d.refresh()
print("done")
""" % INIT


def panel_log(b, name="tft"):
    """(command, data kept, data count, t_ns) of what the panel took since the last call."""
    log = b.control.call("display", display=name, log=True)["log"]
    return [(e["command"], e["data"], e["count"], e["t_ns"]) for e in log]


def windows_and_sequence(env):
    for colstart, window in ((0, [0x00, 0x0A, 0x00, 0x13]), (52, [0x00, 0x3E, 0x00, 0x47])):
        b = run(env, WINDOWS % colstart, hardware(panel(size=(135, 240), offset=(52, 40))), wait_for="full")
        log = panel_log(b)
        cmds = [c for c, _, _, _ in log]
        check(cmds[:5] == [0x01, 0x11, 0x3A, 0x36, 0x29], "the start-up sequence walked in order", str(cmds[:8]))
        # Waits between entries (150 ms, 255 -> 500 ms, 10 ms after entries
        # without a delay byte): from the end of an entry's last transfer to
        # the next entry's command.
        transfers = spi_bytes(b)
        starts = [x["t_ns"] for x in transfers]
        for i, want in enumerate((150, 500, 10, 10)):
            k = starts.index(log[i + 1][3])
            gap = (starts[k] - transfers[k - 1]["t_ns"] - transfers[k - 1]["wire_ns"]) / 1e6
            check(want <= gap < want + 1, "wait %d ms after entry %d: %.3f ms" % (want, i, gap), str(starts[:8]))
        b.send("\r")
        b.expect("done")
        wire = b"".join(bytes(x["out"]) for x in spi_bytes(b))
        rows = [0x00, 0x3C, 0x00, 0x45]
        check(wire.startswith(bytes([0x2A] + window + [0x2B] + rows + [0x2C])),
              "colstart %d: the 10 x 10 area's window on the wire" % colstart, wire[:12].hex())
        check(len(wire) == 11 + 200, "then 100 RGB565 pixels", str(len(wire)))
        log = panel_log(b)
        check([(c, d, n) for c, d, n, _ in log] == [(0x2A, window, 4), (0x2B, rows, 4), (0x2C, [0xF8, 0] * 8, 200)],
              "the panel took the window and the pixels", str(log))
        img, r = frame(b)
        check(img.size == (135, 240), "the shown area", str(img.size))
        red = [(x, y) for x in range(135) for y in range(240) if img.getpixel((x, y)) == (255, 0, 0)]
        x0 = 10 + colstart - 52
        want = [(x, y) for x in range(x0, x0 + 10) for y in range(20, 30) if 0 <= x < 135]
        check(red == want, "the red square where the window puts it (colstart %d)" % colstart, str(red[:3]))
        finish(b)


# --- pulses in the trace ------------------------------------------------------------------------

PULSES = """
import board, fourwire, microcontroller as mc, time
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_05)
time.sleep(0.01)
fw.reset()
print("done")
"""


def reset_pulses(env):
    trace = os.path.join(env.tmp, "t.vcd")
    b = run(env, PULSES, hardware(panel()), trace=trace)
    s = b.control.call("display", display="tft")
    check(not s["in_reset"] and s["protocol_errors"] == 0, "out of reset, no errors", str(s))
    finish(b)
    tr = Trace(trace)
    rst = tr.edges("P1_05")
    falls = [t for t, v in rst if v == 0]
    rises = [t for t, v in rst if v == 1]
    check(len(falls) == 2, "two reset pulses: construction and reset()", str(rst))
    widths = [next(r for r in rises if r > f) - f for f in falls]
    check(all(w == 1000250 for w in widths), "reset low for 1 ms (and the write that ends it)", str(widths))
    # Chip select is set up only after the pulse and its 1 ms wait.
    cs = [t for t, v in tr.changes["P1_03"] if v == "1"]
    first_rise = next(r for r in rises if r > falls[0])
    check(cs and cs[0] - first_rise >= 1000000, "chip select driven after the reset's second millisecond",
          "%s %s" % (cs[:2], first_rise))


# --- the panel's decoding ---------------------------------------------------------------------

PANEL = """
import board, fourwire, microcontroller as mc
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_05,
                       baudrate=32000000)
def fill(madctl, colmod, pixels):
    fw.send(0x36, bytes([madctl]))
    fw.send(0x3A, bytes([colmod]))
    fw.send(0x2A, b"\\x00\\x00\\x00\\x03")
    fw.send(0x2B, b"\\x00\\x00\\x00\\x02")
    fw.send(0x2C, pixels)
fw.send(0x11, b"")
fw.send(0x29, b"")
# 12 pixels, counted by their red channel.
fill(0x00, 0x55, b"".join(bytes([i << 3, 0]) for i in range(12)))
input("plain")
fill(0x40, 0x55, b"".join(bytes([i << 3, 0]) for i in range(12)))
input("mx")
fill(0x20, 0x66, b"".join(bytes([i << 2, 0, 0]) for i in range(12)))
input("mv18")
fw.send(0x21, b"")
input("inverted")
fw.send(0x28, b"")
input("off")
fw.send(0x29, b"")
fw.send(0x10, b"")
input("asleep")
fw.send(0x11, b"")
fw.send(0x99, b"\\x01")
fw.send(0x2A, b"\\x00\\x00\\x01\\x00")
fw.send(0x3A, b"\\x77")
fw.send(0x51, b"\\x80\\x01")
fw.send(0x11, b"\\x05")
print("done")
"""


def red_grid(img, w, h):
    return [[img.getpixel((x, y))[0] for x in range(w)] for y in range(h)]


def five(i):
    return (i << 3) | (i >> 2)


def six(i):
    return (i << 2) | (i >> 4)


def panel_decoding(env):
    b = run(env, PANEL, hardware(panel(ram=(4, 4))), wait_for="plain")
    img, r = frame(b)
    check(red_grid(img, 4, 3) == [[five(4 * y + x) for x in range(4)] for y in range(3)],
          "16-bit pixels row by row, channels widened by bit replication", str(red_grid(img, 4, 3)))
    b.send("\r")
    b.expect("mx")
    img, _ = frame(b)
    check(red_grid(img, 4, 3) == [[five(4 * y + 3 - x) for x in range(4)] for y in range(3)],
          "MX mirrors the columns", str(red_grid(img, 4, 3)))
    b.send("\r")
    b.expect("mv18")
    img, _ = frame(b)
    # MV: the 4 x 3 window runs down the RAM's columns (4 rows of 3).
    got = red_grid(img, 3, 4)
    check(got == [[six(4 * x + y) for x in range(3)] for y in range(4)], "MV exchanges rows and columns (18 bits)",
          str(got))
    b.send("\r")
    b.expect("inverted")
    img, _ = frame(b)
    check(img.getpixel((0, 1)) == (255 - six(1), 255, 255), "inversion", str(img.getpixel((0, 1))))
    for step, what in (("off", "display off"), ("asleep", "asleep")):
        b.send("\r")
        b.expect(step)
        img, _ = frame(b)
        check(img.getextrema() == ((0, 0), (0, 0), (0, 0)), "black while %s" % what, str(img.getextrema()))
    b.send("\r")
    b.expect("done")
    s = b.control.call("display", display="tft")
    msgs = [e["message"] for e in s["errors"]]
    want = ["unknown command 0x99", "column window 0-256 outside RAM (4 columns)",
            "pixel format 0x77 is neither 16 nor 18 bits", "1 data bytes outside a write (after command 0x51)",
            "1 data bytes outside a write"]
    check(msgs == want, "protocol errors logged", str(msgs))
    check(s["brightness"] == 0x80 and s["power"] and s["inverted"], "brightness set, on and inverted", str(s))
    check(s["frames"] >= 5, "a frame after each change", str(s["frames"]))
    finish(b)
    check("tft: unknown command 0x99" in b.err.decode(), "errors on standard error", b.err.decode())


# An IPS module's glass inverts the controller's colours: its start-up's
# inversion on (0x21) shows them true, and without it every colour is
# inverted; a panel without that glass shows them as the controller has them.
INVERSION = """
import board, fourwire, microcontroller as mc
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, baudrate=32000000)
for c, d in ((0x11, b""), (0x3A, b"\\x55"), (0x29, b""), (0x2C, b"\\xF8\\x00\\x07\\xE0")):
    fw.send(c, d)
input("normal")
fw.send(0x21, b"")
print("inverted")
"""


def inverted_panel(env):
    red, green, cyan, magenta = (255, 0, 0), (0, 255, 0), (0, 255, 255), (255, 0, 255)
    for glass, before, after in ((False, (red, green), (cyan, magenta)), (True, (cyan, magenta), (red, green))):
        p = panel(ram=(2, 1), reset=None)
        p["inverted_panel"] = glass
        b = run(env, INVERSION, hardware(p), wait_for="normal")
        for step, want in (("normal", before), ("inverted", after)):
            if step == "inverted":
                b.send("\r")
                b.expect("inverted\r\n")
            img, _ = frame(b)
            got = (img.getpixel((0, 0)), img.getpixel((1, 0)))
            check(got == want, "inverted_panel %s, %s: red and green show as %s" % (glass, step, want), str(got))
        s = b.control.call("display", display="tft")
        check(s["inverted"] and s["inverted_panel"] is glass, "the state names both", str(s))
        finish(b)


# --- frames on the drive's side -----------------------------------------------------------------

FRAMES = """
import board, fourwire, microcontroller as mc, time
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, baudrate=32000000)
fw.send(0x11, b"")
fw.send(0x29, b"")
fw.send(0x3A, b"\\x55")
fw.send(0x2C, b"\\xF8\\x00" * 16)
fw.send(0x2C, b"\\xF8\\x00" * 16)
time.sleep(0.001)
fw.send(0x2C, b"\\x07\\xE0" * 16)
input("drawn")
fw.send(0x2C, b"\\x07\\xE0" * 16)
print("done")
"""


def frames_written(env):
    frames = os.path.join(env.tmp, "frames")
    os.mkdir(frames)
    b = run(env, FRAMES, hardware(panel(ram=(4, 4), reset=None)), wait_for="drawn",
            extra=["--frames=" + frames])
    b.control.call("wait", for_ns=5000000)
    r = b.control.call("display", display="tft")
    # Sleep out and display on make the glass black still; the red and then
    # green pixels come less than 2 ms apart: one frame of green.
    check(r["frames"] == 1 and not r["pending"], "one frame after the idle time", str(r))
    b.send("\r")
    b.expect("done")
    b.control.call("wait", for_ns=5000000)
    check(b.control.call("display", display="tft")["frames"] == 1, "unchanged pixels make no frame")
    finish(b)
    names = sorted(os.listdir(frames))
    check(names == ["tft-000001.png"], "the frame file", str(names))
    img = Image.open(os.path.join(frames, names[0]))
    check(img.convert("RGB").getextrema() == ((0, 0), (255, 255), (0, 0)), "green all over",
          str(img.convert("RGB").getextrema()))
    check(int(img.text["simulated_time_ns"]) > 0, "dated", str(img.text))


# --- scenes against PIL -------------------------------------------------------------------------

SCENE_INIT = "b'\\x11\\x00\\x3a\\x01\\x55\\x29\\x00'"
SCENE_COUNT = 24
COLSTART, ROWSTART = 3, 5


def board_scenes(seed=20261218):
    """Layer-check scenes in RGB565 that the board can build (no test shapes,
    no scrolled tile grids), in every rotation."""
    import random
    rng = random.Random(seed)
    out = []
    i = 0
    while len(out) < SCENE_COUNT:
        sc = layers.make_scene(rng, i)
        i += 1
        if any(n["kind"] == "shape" or n.get("top_left", (0, 0)) != (0, 0) for n in layers.walk(sc["root"])):
            continue
        sc["target"] = layers.TARGETS[0]
        sc["rotation"] = layers.ROTATIONS[len(out) % 4]
        out.append(sc)
    return out


def scene_program(scenes):
    lines = ["import board, busdisplay, displayio, fourwire, microcontroller as mc, tilepalettemapper, binascii, gc",
             "from array import array",
             "def words(h): return array('I', binascii.unhexlify(h))",
             layers.PRELUDE[-1]]
    for i, sc in enumerate(scenes):
        body = ["fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, "
                "baudrate=32000000)",
                "d = busdisplay.BusDisplay(fw, %s, width=%d, height=%d, colstart=%d, rowstart=%d, rotation=%d, "
                "auto_refresh=False)" % (SCENE_INIT, sc["W"], sc["H"], COLSTART, ROWSTART, sc["rotation"]),
                "root = displayio.Group()"]
        for m in sc["root"]["members"]:
            layers.emit_node(body, m)
            body.append("root.append(%s)" % m["name"])
        body += ["d.root_group = root", "d.refresh()", "input('scene %d')" % i, "displayio.release_displays()"]
        lines += ["def scene_%d():" % i] + ["    " + x for x in body] + ["scene_%d()" % i, "gc.collect()"]
    lines.append("print('done')")
    return "\n".join(lines) + "\n"


def widen565(v):
    r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
    return np.stack([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)], axis=-1).astype(np.uint8)


def scenes_against_pil(env):
    scenes = board_scenes()
    files = {}
    for sc in scenes:
        for node in layers.walk(sc["root"]):
            if node["kind"] == "grid" and node["src"]["kind"] == "odb":
                files[node["src"]["name"] + ".bmp"] = layers.bmp_bytes(node["src"])
    b = run(env, scene_program(scenes), hardware(panel(ram=(64, 64), reset=None)), wait_for="scene 0",
            files=files)
    failures = []
    for i, sc in enumerate(scenes):
        if i:
            b.send("\r")
            b.expect("scene %d" % i)
        img, _ = frame(b)
        pw, ph, _, _ = layers.frame_geometry(sc)
        got = np.array(img)[ROWSTART:ROWSTART + ph, COLSTART:COLSTART + pw]
        want = widen565(layers.render(sc))
        if got.shape != want.shape or not np.array_equal(got, want):
            failures.append("scene %d (rotation %d, %d x %d)" % (i, sc["rotation"], sc["W"], sc["H"]))
    check(not failures, "the panel's glass is PIL's scene (RGB565 widened)", "\n".join(failures))
    b.send("\r")
    b.expect("done")
    check(b.control.call("display", display="tft")["protocol_errors"] == 0, "no protocol errors")
    finish(b)


# --- a primary display across runs -------------------------------------------------------------

PRIMARY = """
import board, busdisplay, displayio, fourwire, microcontroller as mc, supervisor
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_05,
                       baudrate=32000000)
d = busdisplay.BusDisplay(fw, %s, width=320, height=240, backlight_pin=mc.pin.P1_06)
supervisor.runtime.display = d
print("first line")
print("second: " + "".join(chr(c) for c in range(33, 70)))
print("third ~|}{")
print("done")
""" % INIT


def glyphs():
    """Each printable character's 6 x 12 cell as PIL draws it from the
    committed BDF font (bytes of 0/1 -> the character)."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(ROOT, "tools", "fonts", "6x12.bdf"), "rb") as f:
            BdfFontFile.BdfFontFile(f).save(os.path.join(tmp, "f6x12"))
        font = ImageFont.load(os.path.join(tmp, "f6x12.pil"))
        table = {}
        for c in range(32, 127):
            img = Image.new("1", (6, 12), 0)
            ImageDraw.Draw(img).text((0, 0), chr(c), font=font, fill=1)
            table.setdefault(np.array(img, np.uint8).tobytes(), chr(c))
    return table


def read_cells(img, table, x0, y0, cols, rows):
    """The characters of a text grid on the glass: every cell must be white
    on black and equal PIL's drawing of some character (else '?')."""
    a = np.array(img)
    lines, bad = [], []
    for r in range(rows):
        line = ""
        for c in range(cols):
            cell = a[y0 + 12 * r:y0 + 12 * r + 12, x0 + 6 * c:x0 + 6 * c + 6]
            on = (cell == 255).all(axis=2)
            if not (on | (cell == 0).all(axis=2)).all():
                bad.append((c, r))
            ch = table.get(on.astype(np.uint8).tobytes())
            if ch is None:
                bad.append((c, r))
            line += ch or "?"
        lines.append(line)
    return lines, bad


def primary_display_across_runs(env):
    frames = os.path.join(env.tmp, "frames")
    os.mkdir(frames)
    hw = hardware(panel(ram=(320, 240)))
    b = run(env, PRIMARY, hw, wait_for="Press any key", extra=["--frames=" + frames])
    settle(b)
    img, r = frame(b)
    table = glyphs()
    # The terminal on 320 x 240: a 53 x 19 scroll area at (2, 12), the status
    # row's 51 cells at (14, 0), the mascot at the top left.
    lines, bad = read_cells(img, table, 2, 12, 53, 19)
    check(not bad, "every scroll-area cell is PIL's drawing of a character", str(bad[:5]) + "\n" + "\n".join(lines))
    text = [l.rstrip() for l in lines]
    want = ["first line", "second: " + "".join(chr(c) for c in range(33, 70)), "third ~|}{", "done"]
    at = text.index(want[0]) if want[0] in text else -1
    check(at >= 0 and text[at:at + 4] == want, "the program's lines on the terminal", "\n".join(text))
    check(any(l.startswith("Press any key to enter the REPL") for l in text), "the supervisor's prompt after them",
          "\n".join(text))
    status, bad = read_cells(img, table, 14, 0, 51, 1)
    check("1.0.0" in status[0] or status[0].rstrip().endswith(".."), "the status row", status[0])
    mascot = np.array(img)[0:12, 0:12].reshape(-1, 3)
    check(len({tuple(p) for p in mascot}) >= 3, "the mascot at the top left")
    # The last --frames file shows the same glass.
    names = sorted(os.listdir(frames))
    check(names and names[-1] == "tft-%06d.png" % r["seq"], "frame files up to the sequence number",
          "%s %s" % (names[-3:], r["seq"]))
    last = Image.open(os.path.join(frames, names[-1])).convert("RGB")
    check(np.array_equal(np.array(last), np.array(img)), "the last frame file is the glass")
    check(b.control.call("read", net="P1_06")["level"] == 1, "backlight on at brightness 1")

    # The next run (the REPL) reaches the display; its slots stay taken.
    b.send("\r")
    b.expect(">>> ")
    lines = [
        "import board, busdisplay, displayio, fourwire, supervisor",
        "d = supervisor.runtime.display",
        "print('bus', d.width, type(d.bus).__name__)",
        "try:\n    fourwire.FourWire(board.SPI())\nexcept RuntimeError as e:\n    print('slot:', e)\n",
        "try:\n    busdisplay.BusDisplay(d.bus, b'', width=8, height=8)\nexcept RuntimeError as e:\n"
        "    print('slot:', e)\n",
        "d.brightness = 0",
        "print('brightness', d.brightness)",
    ]
    for line in lines:
        b.send(line.replace("\n", "\r") + "\r")
    b.expect("brightness 0.0")
    out = txt(b)
    check("bus 320 FourWire" in out, "the surviving display and its bus", out)
    check(out.count("slot: Too many display busses; forgot displayio.release_displays() ?") == 1 and
          "slot: Too many displays" in out, "the slots stay taken", out)
    check(b.control.call("read", net="P1_06")["level"] == 0, "backlight off at brightness 0")
    # The FourWire still sends over the board's own SPI object: with its
    # lock held the send waits, and Ctrl-C ends the wait.
    b.send("spi = board.SPI()\rspi.try_lock()\r")
    b.expect("True")
    # The line says that it runs (a Ctrl-C before that would reach the line
    # editor instead).
    b.send("print('sen' + 'ding'); d.bus.send(0x21, b'')\r")
    b.expect("sending")
    b.control.call("wait", for_ns=20000000)
    check(not b.control.call("display", display="tft")["inverted"], "the send waits for the held bus")
    b.send("\x03")
    b.expect("KeyboardInterrupt")
    b.send("spi.unlock()\rd.bus.send(0x21, b'')\rprint('sent')\r")
    b.expect("sent")
    s = b.control.call("display", display="tft")
    check(s["inverted"], "the same FourWire sends once the bus is free", str(s))
    settle(b)
    check(b.control.call("read", net="P1_03")["level"] == 1, "chip select high between transactions")
    b.send("displayio.release_displays()\rfw = fourwire.FourWire(board.SPI())\rprint('after release', fw)\r")
    b.expect("after release <FourWire>")
    finish(b)


# --- an exception inside a send -------------------------------------------------------------------

MID_SEND = """
import board, fourwire, microcontroller as mc
spi = board.SPI()
fw = fourwire.FourWire(spi, command=mc.pin.P1_04, chip_select=mc.pin.P1_03, baudrate=125000)
big = bytes(4000)
print("sending")
try:
    while True:
        fw.send(0x2C, big)
except KeyboardInterrupt:
    print("lock free", spi.try_lock())
    spi.unlock()
input("caught")
fw.send(0x29, b"")
print("done")
"""


def held_run(env, code, hw):
    """Runs [code] as code.py on a held clock: the board and its client."""
    env.fresh_drive()
    mput(env.flash, "code.py", code.encode())
    b = env.board(hardware=hw, control=True, hold=True)
    return b, b.control


def ctrl_c_mid_send(env):
    # On a held clock: the Ctrl-C comes 300 ms of simulated time into the sends.
    b, c = held_run(env, MID_SEND, hardware(panel(ram=(4, 4), reset=None)))
    pos = c.run_until_console("sending")
    c.wait(for_ns=300000000)
    c.console("\x03")
    pos = c.run_until_console("caught", pos)
    check(b"lock free True" in c.console_out, "the interrupted send gave the lock back", bytes(c.console_out))
    check(c.call("read", net="P1_03")["level"] == 1, "chip select high after the interrupted send")
    c.console("\r")
    c.run_until_console("done", pos)
    check(c.call("display", display="tft")["display_on"], "the bus works on")
    b.kill()


# --- Ctrl-C during a background refresh ---------------------------------------------------------

MID_REFRESH = """
import board, busdisplay, displayio, fourwire, microcontroller as mc, time
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, baudrate=1000000)
d = busdisplay.BusDisplay(fw, b"\\x11\\x00\\x3a\\x01\\x55\\x29\\x00", width=320, height=240)
bmp = displayio.Bitmap(320, 240, 3)
pal = displayio.Palette(3)
pal[1] = 0x0000FF
pal[2] = 0xFF0000
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
# Background refreshes of the whole panel one after the other: the Ctrl-C
# lands in one of their writes (announced inside the try, so that a Ctrl-C
# sent at once cannot end the program before it).
try:
    print("refreshing")
    i = 0
    while True:
        bmp.fill(i & 1)
        i += 1
except KeyboardInterrupt:
    print("caught")
bmp.fill(2)
while True:
    time.sleep(1)
"""


def ctrl_c_mid_refresh(env):
    # On a held clock: the Ctrl-C comes 300 ms of simulated time into the refreshes.
    b, c = held_run(env, MID_REFRESH, hardware(panel(ram=(320, 240), reset=None)))
    pos = c.run_until_console("refreshing")
    c.wait(for_ns=300000000)
    c.console("\x03")
    c.run_until_console("caught", pos)
    # The cut-short refresh does not stop the display: the red fill is drawn.
    s = settle(b)
    img, r = frame(b)
    check(img.getextrema() == ((255, 255), (0, 0), (0, 0)), "the display refreshes on after the Ctrl-C",
          "%s %s" % (img.getextrema(), s))
    b.kill()


# --- FourWire's errors ----------------------------------------------------------------------------

ERRORS = """
import board, fourwire, microcontroller as mc
spi = board.SPI()
def attempt(label, f):
    try:
        f()
        print(label, "ok")
    except Exception as e:
        print(label, type(e).__name__, e)
attempt("type", lambda: fourwire.FourWire(object()))
attempt("polarity", lambda: fourwire.FourWire(spi, polarity=2))
attempt("phase", lambda: fourwire.FourWire(spi, phase=-1))
attempt("pin", lambda: fourwire.FourWire(spi, command=5))
attempt("slot kept", lambda: fourwire.FourWire(spi))
import displayio, digitalio
displayio.release_displays()
fw = fourwire.FourWire(spi, chip_select=mc.pin.P1_03)
attempt("second", lambda: fourwire.FourWire(spi))
attempt("command", lambda: fw.send(256, b"x"))
attempt("buffer", lambda: fw.send(1, 5))
attempt("reset", lambda: fw.reset())
attempt("receiver", lambda: fourwire.FourWire.send(spi, 1, b""))
displayio.release_displays()
attempt("released", lambda: fw.send(1, b""))
attempt("in use", lambda: fourwire.FourWire(spi, command=mc.pin.P1_07, chip_select=mc.pin.P1_07))
displayio.release_displays()
attempt("freed", lambda: digitalio.DigitalInOut(mc.pin.P1_07).deinit())
print("done")
"""


def error_table(env):
    b = run(env, ERRORS, hardware(panel(ram=(4, 4), reset=None)))
    out = txt(b)
    want = [
        "type TypeError spi_bus must be of type SPI, not object",
        "polarity ValueError polarity must be 0-1",
        "phase ValueError phase must be 0-1",
        "pin TypeError 'int' object does not support 'DigitalInOut'",
        "slot kept RuntimeError Too many display busses; forgot displayio.release_displays() ?",
        "second RuntimeError Too many display busses; forgot displayio.release_displays() ?",
        "command ValueError command must be 0-255",
        "buffer TypeError object with buffer protocol required",
        "reset RuntimeError No reset pin",
        "receiver TypeError self must be of type FourWire, not SPI",
        "released AttributeError 'NoneType' object has no attribute 'send'",
        "in use ValueError P1_07 in use",
        "freed ok",
    ]
    for w in want:
        check(w in out, "error: " + w, out)
    finish(b)


if __name__ == "__main__":
    main([
        ("nine_bit_words", nine_bit_words),
        ("nine_bit_without_chip_select", nine_bit_without_chip_select),
        ("windows_and_sequence", windows_and_sequence),
        ("reset_pulses", reset_pulses),
        ("panel_decoding", panel_decoding),
        ("inverted_panel", inverted_panel),
        ("frames_written", frames_written),
        ("ctrl_c_mid_send", ctrl_c_mid_send),
        ("ctrl_c_mid_refresh", ctrl_c_mid_refresh),
        ("error_table", error_table),
        ("primary_display_across_runs", primary_display_across_runs),
        ("scenes_against_pil", scenes_against_pil),
    ])
