#!/usr/bin/python3
"""Panel figures on the board executable (--no-pacing, wall time seen from
outside, best of three): a full frame of a 400 x 240 memory LCD
(SharpMemoryFramebuffer under FramebufferDisplay at 2 MHz into the
memory-lcd model; the wire alone is 49.9 ms) and a full refresh of a
296 x 128 three-colour e-paper panel (EPaperDisplay over FourWire at
8 MHz into the epaper model, two planes of 4,736 bytes), in wall time per
refresh (a loop at the REPL) and in simulated time (first to last transfer
of one refresh in the bus log).
Run: /usr/bin/python3 bench/panels_figures.py [--ferrolite build/ferrolite]"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "board"))
sys.path.insert(0, HERE)

from board import Env  # noqa: E402
from fourwire_figures import wall  # noqa: E402
from test_pins import Repl  # noqa: E402

SPI = [{"kind": "spi", "name": "spi0"}]

SCENE = """import board, displayio, microcontroller as mc, time
def scene(w, h):
    bmp = displayio.Bitmap(w, h, 4)
    for i in range(0, w * h, 7):
        bmp[i] = i % 4
    pal = displayio.Palette(4)
    for i, c in enumerate((0x000000, 0xFF0000, 0xFFFFFF, 0x3366CC)):
        pal[i] = c
    g = displayio.Group()
    g.append(displayio.TileGrid(bmp, pixel_shader=pal))
    return g

"""

MEMORY_LCD = SCENE + """import sharpdisplay, framebufferio
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), mc.pin.P1_03, 400, 240)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
g = scene(400, 240)
def full(n):
    for i in range(n):
        d.root_group = None
        d.root_group = g
        d.refresh(target_frames_per_second=None)

"""

EPAPER = SCENE + """import fourwire, epaperdisplay
fw = fourwire.FourWire(board.SPI(), command=mc.pin.P1_04, chip_select=mc.pin.P1_03, reset=mc.pin.P1_06,
                       baudrate=8000000)
d = epaperdisplay.EPaperDisplay(fw, b"\\x11\\x01\\x03", b"\\x10\\x01\\x01", width=296, height=128, ram_width=296,
    ram_height=128, set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E,
    set_current_row_command=0x4F, write_black_ram_command=0x24, write_color_ram_command=0x26,
    highlight_color=0xFF0000, refresh_display_command=0x20, busy_pin=mc.pin.P1_05, seconds_per_frame=0,
    address_little_endian=True)
g = scene(296, 128)
def full(n):
    for i in range(n):
        d.root_group = None
        d.root_group = g
        d.refresh()
        while d.busy:
            time.sleep(0.001)

"""

CASES = [
    ("400x240 memory-LCD frame at 2 MHz", MEMORY_LCD, 20,
     [{"model": "memory-lcd", "name": "lcd", "bus": "spi0", "cs": "P1_03", "size": [400, 240]}]),
    ("296x128 three-colour e-paper refresh", EPAPER, 20,
     [{"model": "epaper", "name": "paper", "bus": "spi0", "cs": "P1_03", "dc": "P1_04", "busy": "P1_05",
       "reset": "P1_06", "colors": "bwr", "ram": [296, 128], "refresh_ms": 5}]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=os.path.join(HERE, "..", "build", "ferrolite"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(os.path.abspath(args.ferrolite), tmp)
        for what, program, n, parts in CASES:
            env.fresh_drive()
            r = Repl(env, hardware={"buses": SPI, "parts": parts})
            r(program.replace("\n", "\r"))
            r("full(1)")
            t, _ = wall(r, "full(%d)" % n)
            r.c.call("bus_log", bus="spi0", clear=True)
            r("full(1)")
            log = r.c.call("bus_log", bus="spi0", clear=True)["transactions"]
            span = log[-1]["t_ns"] + log[-1]["wire_ns"] - log[0]["t_ns"]
            wire = sum(x["wire_ns"] for x in log)
            sent = sum(len(x["out"]) for x in log)
            print("%-38s %8.1f us wall, %9.1f us simulated (%.1f us on the wire, %d bytes)"
                  % (what, t / n * 1e6, span / 1e3, wire / 1e3, sent))
            if program is MEMORY_LCD:
                # With the bus held by the program the frame is skipped: what is left is the rendering.
                r("board.SPI().try_lock()")
                t_render, _ = wall(r, "full(%d)" % n)
                print("%-38s %8.1f us wall (rendering %.1f us)" % ("  of which the frame", (t - t_render) / n * 1e6,
                                                                   t_render / n * 1e6))
            r.b.kill()


if __name__ == "__main__":
    main()
