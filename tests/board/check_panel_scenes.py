"""Panel models against PIL: seeded layer-tree scenes of the layer check
(tests/ref/check_displayio_layers, without its test-runner shapes) built by
a program on the board and shown on each panel model, read back with the
control socket's frame request and compared pixel for pixel with PIL's
render of the same scene converted by the colour model to the panel's
values and then to the model's colours: an SSD1306 OLED on I2C and an
SH1107 OLED on SPI with D/C under BusDisplay, monochrome and JDI memory
LCDs under FramebufferDisplay, and e-paper panels (black and white, one
highlight colour in a colour RAM, four colours in two bits, seven colours)
under EPaperDisplay. Run on Debian's /usr/bin/python3."""
import base64
import io
import os
import random
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ref"))
import check_displayio_color as cm  # noqa: E402
import check_displayio_layers as layers  # noqa: E402
from board import check, main, mput  # noqa: E402

SCENES = 4
PRELUDE = ["import board, displayio, tilepalettemapper, binascii, gc, microcontroller",
           "from array import array",
           "def words(h): return array('I', binascii.unhexlify(h))",
           "CS = [getattr(displayio.Colorspace, n) for n in ('RGB888', 'RGB565', 'RGB555', 'RGB565_SWAPPED', "
           "'RGB555_SWAPPED', 'BGR565', 'BGR555', 'BGR565_SWAPPED', 'BGR555_SWAPPED', 'L8')]"]


def strip_shapes(node):
    """Scenes for the board: shapes and tile-grid origins belong to the test runner only."""
    node["members"] = [m for m in node["members"] if m["kind"] != "shape"]
    for m in node["members"]:
        if m["kind"] == "group":
            strip_shapes(m)
        elif m["kind"] == "grid":
            m["top_left"] = (0, 0)


def make_scenes(seed, target, w, h):
    rng = random.Random(seed)
    scenes = []
    for i in range(SCENES):
        sc = layers.make_scene(rng, i)
        strip_shapes(sc["root"])
        sc.update(target=target, rotation=0, W=w, H=h)
        scenes.append(sc)
    return scenes


def scene_lines(scenes, files):
    """Functions scene_0 ... that each build their root group."""
    lines = []
    for i, sc in enumerate(scenes):
        body = ["root = displayio.Group()"]
        for m in sc["root"]["members"]:
            layers.emit_node(body, m)
            body.append("root.append(%s)" % m["name"])
        body.append("return root")
        lines += ["def scene_%d():" % i] + ["    " + b for b in body]
        for node in layers.walk(sc["root"]):
            if node["kind"] == "grid" and node["src"]["kind"] == "odb":
                files[node["src"]["name"] + ".bmp"] = layers.bmp_bytes(node["src"])
    return lines


def glass(b, name):
    reply = b.control.call("frame", display=name)
    img = Image.open(io.BytesIO(base64.b64decode(reply["png"]))).convert("RGB")
    return np.array(img, np.int64)


def show_scenes(env, hw, setup, scenes, name, colours, refresh="d.refresh()"):
    """Runs the scenes on a board with [hw]; [colours] maps PIL's panel
    values (rows x columns) to the glass's RGB. Every scene's glass must equal it."""
    files = {}
    lines = list(PRELUDE) + setup + scene_lines(scenes, files)
    lines += ["for i in range(%d):" % len(scenes),
              "    d.root_group = globals()['scene_%d' % i]()",
              "    " + refresh,
              "    print('shown', i)",
              "    input()"]
    env.fresh_drive()
    for fname, data in files.items():
        mput(env.flash, fname, data)
    mput(env.flash, "code.py", "\n".join(lines).encode())
    b = env.board(hardware=hw, control=True)
    pos = 0
    seen = set()
    for i, sc in enumerate(scenes):
        pos = b.expect("shown %d" % i, timeout=60, start=pos)
        got = glass(b, name)
        values = layers.render(sc)[:sc["H"], :sc["W"]]
        want = colours(values)
        seen |= {tuple(p) for p in want.reshape(-1, 3)}
        if got.shape != want.shape or not np.array_equal(got, want):
            bad = np.argwhere(np.any(got != want, axis=-1)) if got.shape == want.shape else "shape"
            for what, img in (("ours", got), ("pil", want)):
                Image.fromarray(img.astype(np.uint8)).save(os.path.join(env.tmp, "..", "%s-%d-%s.png" % (name, i, what)))
            check(False, "%s scene %d differs from PIL" % (name, i), str(bad)[:400])
        b.send("\r")
    check(len(seen) >= 2, "%s: the scenes show more than one colour" % name, seen)
    b.close_input()
    b.wait(timeout=30)


def mono(values):
    return np.repeat((values.astype(np.int64) & 1)[..., None] * 255, 3, axis=-1)


def rgbd(values):
    v = values.astype(np.int64)
    return np.stack([(v >> 3 & 1) * 255, (v >> 2 & 1) * 255, (v >> 1 & 1) * 255], axis=-1)


GREY1_COL = ("grey1_col", dict(depth=1, grayscale=True), lambda c: cm.luma(c) >> 7)
GREY1_ROW = ("grey1_row_rev", dict(depth=1, grayscale=True, pixels_in_byte_share_row=True,
                                   reverse_pixels_in_byte=True), lambda c: cm.luma(c) >> 7)
RGBD_ROW = ("rgbd4_row", dict(depth=4, pixels_in_byte_share_row=True, reverse_pixels_in_byte=True), cm.rgbd)

OLED_BUSDISPLAY = ("d = busdisplay.BusDisplay(bus, %r, width=64, height=48, color_depth=1, grayscale=True, "
                   "pixels_in_byte_share_row=False, data_as_commands=True, auto_refresh=False%s)")


def case_oled_ssd1306_i2c(env):
    hw = {"buses": [{"kind": "i2c", "name": "i2c0", "speed": 1000000}],
          "parts": [{"model": "oled", "name": "oled", "bus": "i2c0", "address": 0x3C, "ram": [128, 64],
                     "size": [64, 48]}]}
    # Off, horizontal addressing, start line 0, no remaps, contrast, on.
    init = b"\xae\x00\x20\x01\x00\x40\x00\xa0\x00\xc0\x00\x81\x01\x7f\xa4\x00\xa6\x00\xaf\x00"
    setup = ["import i2cdisplaybus, busdisplay",
             "bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C)",
             OLED_BUSDISPLAY % (init, ", set_column_command=0x21, set_row_command=0x22, single_byte_bounds=True")]
    show_scenes(env, hw, setup, make_scenes(46001, GREY1_COL, 64, 48), "oled", mono)


def case_oled_sh1107_spi(env):
    hw = {"buses": [{"kind": "spi", "name": "spi0"}],
          "parts": [{"model": "oled", "name": "sh", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                     "controller": "sh1107", "ram": [128, 128], "size": [64, 48]}]}
    init = b"\xae\x00\x20\x00\xdc\x01\x00\xa0\x00\xc0\x00\xaf\x00"
    setup = ["import fourwire, busdisplay",
             "bus = fourwire.FourWire(board.SPI(), command=microcontroller.pin.P1_04, "
             "chip_select=microcontroller.pin.P1_03, baudrate=8000000)",
             OLED_BUSDISPLAY % (init, ", SH1107_addressing=True")]
    show_scenes(env, hw, setup, make_scenes(46002, GREY1_COL, 64, 48), "sh", mono)


def memory_lcd(env, kind, target, colours, seed):
    hw = {"buses": [{"kind": "spi", "name": "spi0"}],
          "parts": [{"model": "memory-lcd", "name": "lcd", "bus": "spi0", "cs": "P1_03", "kind": kind,
                     "size": [48, 40]}]}
    setup = ["import sharpdisplay, framebufferio",
             "fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), microcontroller.pin.P1_03, 48, 40, "
             "jdi_display=%r)" % (kind == "jdi"),
             "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)"]
    show_scenes(env, hw, setup, make_scenes(seed, target, 48, 40), "lcd", colours)


def case_memory_lcd_mono(env):
    memory_lcd(env, "mono", GREY1_ROW, mono, 46003)


def case_memory_lcd_jdi(env):
    memory_lcd(env, "jdi", RGBD_ROW, rgbd, 46004)



# --- e-paper ---------------------------------------------------------------------------------

RED_HUE = int(cm.hue(np.array([0xFF0000], np.uint32))[0])
BLUE_HUE = int(cm.hue(np.array([0x0000FF], np.uint32))[0])
PAPER = dict(depth=1, grayscale=True, pixels_in_byte_share_row=True, reverse_pixels_in_byte=True)


def highlight_or_luma(c):
    """The black and colour RAM of a one-highlight panel as one value: 2
    where the colour RAM has the highlight, else the black RAM's bit."""
    return np.where((cm.chroma(c) > 16) & cm.matches(cm.hue(c), RED_HUE), 2, cm.luma(c) >> 7)


def palette_of(colours):
    table = np.array(colours, np.int64)
    return lambda values: table[values.astype(np.int64)]


BLACK, WHITE, RED, BLUE = (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255)
SEVEN = [BLACK, WHITE, (0, 255, 0), BLUE, RED, (255, 255, 0), (255, 128, 0), WHITE]

# (colors, target of the layer check, the glass's colours, extra EPaperDisplay
# keywords, RAM rows (above 255: two-byte row addresses, little-endian)).
EPAPERS = [
    ("bw", ("bw", dict(PAPER), lambda c: cm.luma(c) >> 7), mono, "", 48),
    ("bwr", ("bwr", dict(PAPER), highlight_or_luma), palette_of([BLACK, WHITE, RED]),
     ", write_color_ram_command=0x26, highlight_color=0xFF0000", 300),
    ("four", ("four", dict(PAPER, depth=2), lambda c: cm.fourcolor(c, 2, RED_HUE, BLUE_HUE)),
     palette_of([BLACK, WHITE, RED, BLUE]), ", highlight_color=0xFF0000, highlight_color2=0x0000FF", 48),
    ("seven", ("seven", dict(PAPER, depth=4), lambda c: cm.six_seven(np.ravel(c), 7).reshape(np.shape(c))), palette_of(SEVEN),
     ", advanced_color_epaper=True", 48),
]


def epaper_case(colors, target, colours, keywords, rows, seed):
    def case(env):
        hw = {"buses": [{"kind": "spi", "name": "spi0"}],
              "parts": [{"model": "epaper", "name": "paper", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                         "busy": "P1_05", "reset": "P1_06", "colors": colors, "ram": [64, rows], "size": [64, 48],
                         "highlight": list(RED), "highlight2": list(BLUE), "refresh_ms": 20}]}
        setup = ["import fourwire, epaperdisplay, time",
                 "pin = microcontroller.pin",
                 "bus = fourwire.FourWire(board.SPI(), command=pin.P1_04, chip_select=pin.P1_03, reset=pin.P1_06, "
                 "baudrate=8000000)",
                 "d = epaperdisplay.EPaperDisplay(bus, b'\\x11\\x01\\x03', b'\\x10\\x01\\x01', width=64, height=48, "
                 "ram_width=64, ram_height=%d, set_column_window_command=0x44, set_row_window_command=0x45, "
                 "set_current_column_command=0x4E, set_current_row_command=0x4F, write_black_ram_command=0x24, "
                 "refresh_display_command=0x20, busy_pin=pin.P1_05, seconds_per_frame=0, "
                 "address_little_endian=True%s)" % (rows, keywords)]
        show_scenes(env, hw, setup, make_scenes(seed, target, 64, 48), "paper", colours,
                    refresh="d.refresh()\n    while d.busy: time.sleep(0.005)")
    return case


for i, row in enumerate(EPAPERS):
    globals()["case_epaper_" + row[0]] = epaper_case(*row, seed=46010 + i)


if __name__ == "__main__":
    main([(n, f) for n, f in globals().items() if n.startswith("case_")])
