"""The supervisor's display terminal on a display, against PIL.

A framebufferio.FramebufferDisplay over a 32-bit _gfxtest.MemoryFramebuffer
starts the terminal with the display's size; what the program prints after
that is on the frame: every 6 x 12 cell of the scroll area equals PIL's
rendering of its character from the committed BDF, the rows read back through
displayio.FERROLITE_TERMINAL hold the printed lines, the status row holds the
title (cut to end in ".." on a narrow display), and the mascot sits at the
top left. supervisor.reset_terminal lays out the worked sizes and the 120/121
column edge; a rotated display gets the turned size; a font file on the drive
is used and a broken one falls back to the built-in font.
"""
import argparse
import binascii
import os
import sys
import tempfile

import numpy as np
from PIL import BdfFontFile, Image, ImageDraw, ImageFont

from refrun import LARGE_HEAP_ARGS, report, run_program

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BDF = os.path.join(ROOT, "tools", "fonts", "6x12.bdf")
FONTS = os.path.join(ROOT, "tests", "fonts")

PRELUDE = """
import binascii, displayio, framebufferio, supervisor, _gfxtest
T = displayio.FERROLITE_TERMINAL
def grid_text(g):
    top = _gfxtest.top_left(g)[1]
    return [''.join(chr(g[x, (top + y) % g.height] + 32) for x in range(g.width)) for y in range(g.height)]
def layout():
    s, sp, st = T[0], T[1], T[2]
    return (T.scale, s.width, s.height, s.x, s.y, st.width, st.x, st.y, sp.x, sp.y)
"""


def run(pyrun, body, drive=False):
    args = LARGE_HEAP_ARGS + (("--drive",) if drive else ())
    return run_program(pyrun, PRELUDE + "\n".join(body) + "\n", args)


def pil_font(tmp):
    with open(BDF, "rb") as f:
        BdfFontFile.BdfFontFile(f).save(os.path.join(tmp, "f6x12"))
    return ImageFont.load(os.path.join(tmp, "f6x12.pil"))


def render(font, lines):
    img = Image.new("1", (6 * len(lines[0]), 12 * len(lines)), 0)
    d = ImageDraw.Draw(img)
    for r, line in enumerate(lines):
        for c, ch in enumerate(line):
            if ch != " ":
                d.text((c * 6, r * 12), ch, font=font, fill=1)
    return np.array(img, bool)


def check_frame(pyrun, font):
    out = run(pyrun, [
        "fb = _gfxtest.MemoryFramebuffer(320, 240, 32, bytes_per_cell=4)",
        "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)",
        "print('first line')",
        "print('second: ' + ''.join(chr(c) for c in range(33, 70)))",
        "print('third ~|}{')",
        "rows = grid_text(T[0])",
        "supervisor.status_bar.display = False",
        "supervisor.status_bar.display = True",
        "d.refresh()",
        "print('ROWS', repr(rows))",
        "print('STATUS', repr(grid_text(T[2])[0]))",
        "print('LAYOUT', layout())",
        "print('FRAME', binascii.hexlify(fb.frame()).decode())",
    ])
    failures = []
    get = lambda tag: [l[len(tag) + 1:] for l in out if l.startswith(tag + " ")]
    if not get("FRAME") or not get("ROWS"):
        return ["frame: no output: %r" % out[-5:]]
    rows = eval(get("ROWS")[0])
    layout = eval(get("LAYOUT")[0])
    if layout != (1, 53, 19, 2, 12, 51, 14, 0, 0, 0):
        failures.append("320 x 240 layout %r" % (layout,))
    want_tail = ["first line", "second: " + "".join(chr(c) for c in range(33, 70)), "third ~|}{", ""]
    got_tail = [r.rstrip() for r in rows[-4:]]
    if got_tail != want_tail:
        failures.append("printed lines on the screen: %r, want %r" % (got_tail, want_tail))
    frame = np.frombuffer(binascii.unhexlify(get("FRAME")[0]), "<u4").reshape(240, 320) & 0xFFFFFF
    area = frame[12:12 + 19 * 12, 2:2 + 53 * 6]
    ref = render(font, rows)
    if not set(np.unique(area)) <= {0, 0xFFFFFF}:
        failures.append("scroll area holds colours other than the terminal's two")
    if ((area == 0xFFFFFF) != ref).any():
        bad = np.argwhere((area == 0xFFFFFF) != ref)[0]
        failures.append("scroll area differs from PIL's rendering at cell (%d, %d)" % (bad[1] // 6, bad[0] // 12))
    status = eval(get("STATUS")[0])
    if "1.0.0" not in status and not status.rstrip().endswith(".."):
        failures.append("status row %r holds neither the release nor '..'" % status)
    srow = frame[0:12, 14:14 + 51 * 6]
    if ((srow == 0xFFFFFF) != render(font, [status])).any():
        failures.append("status row differs from PIL's rendering of %r" % status)
    sprite = frame[0:12, 0:12]
    if len(set(np.unique(sprite)) - {0}) < 3:
        failures.append("the mascot is not at the top left")
    return failures


def check_layouts(pyrun):
    sizes = [(320, 240), (240, 240), (128, 64), (1280, 720), (720, 100), (726, 100)]
    body = ["fb = _gfxtest.MemoryFramebuffer(64, 48, 32, bytes_per_cell=4)",
            "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)"]
    for w, h in sizes:
        body.append("supervisor.reset_terminal(%d, %d)" % (w, h))
        body.append("print('L', %d, %d, layout())" % (w, h))
    body += [
             "d.rotation = 90", "print('rotated', d.width, d.height, T[0].width, T[0].height + 1)",
             "supervisor.reset_terminal(128, 64)",
             "supervisor.status_bar.display = False", "supervisor.status_bar.display = True",
             "print('title', repr(grid_text(T[2])[0]))"]
    out = run(pyrun, body)
    want = {
        (320, 240): (1, 53, 19, 2, 12, 51, 14, 0),
        (240, 240): (1, 40, 19, 0, 12, 37, 18, 0),
        (128, 64): (1, 21, 4, 2, 16, 19, 14, 0),
        (1280, 720): (2, 106, 29, 4, 12, 104, 16, 0),
        (720, 100): (1, 120, 7, 0, 16, 117, 18, 0),
        (726, 100): (2, 60, 3, 3, 14, 58, 15, 0),
    }
    failures = []
    got = {}
    for l in out:
        if l.startswith("L "):
            _, w, h, rest = l.split(" ", 3)
            got[(int(w), int(h))] = eval(rest)[:8]
    for size, w in want.items():
        if got.get(size) != w:
            failures.append("layout %r: %r, want %r" % (size, got.get(size), w))
    rot = [l for l in out if l.startswith("rotated")]
    if rot != ["rotated 48 64 8 5"]:
        failures.append("rotation: %r" % rot)
    # 19 cells: the whole title if it fits, else cut to end in "..".
    title = [eval(l.split(" ", 1)[1]) for l in out if l.startswith("title")]
    if len(title) != 1 or len(title[0]) != 19 or not (title[0].endswith("..") or "1.0.0" in title[0]):
        failures.append("title on the 19-cell row: %r" % title)
    return failures


def check_fonts(pyrun):
    with open(os.path.join(FONTS, "mono16_b4.bin"), "rb") as f:
        good = f.read()
    with open(os.path.join(FONTS, "mono16_default.bin"), "rb") as f:
        bad = f.read()
    body = [
        "import os",
        "try:\n    os.mkdir('/fonts')\nexcept OSError:\n    pass",
        "def put(name, hexdata):\n    with open(name, 'wb') as f:\n        f.write(binascii.unhexlify(hexdata))",
        "fb = _gfxtest.MemoryFramebuffer(320, 240, 32, bytes_per_cell=4)",
        "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)",
        "print('builtin', T[0].tile_width, T[0].tile_height)",
        "put('/fonts/terminal.lvfontbin', %r)" % binascii.hexlify(good).decode(),
        "supervisor.reset_terminal(320, 240)",
        "print('file', T[0].tile_width, T[0].tile_height, T[0].bitmap.width // T[0].tile_width >= T[0].width)",
        # The font in use stays open: a broken one goes beside it, named by the setting.
        "put('/fonts/bad.bin', %r)" % binascii.hexlify(bad).decode(),
        "with open('/settings.toml', 'w') as f:\n    f.write('FERROLODE_TERMINAL_FONT = \"/fonts/bad.bin\"\\n')",
        "supervisor.reset_terminal(320, 240)",
        "print('refused', T[0].tile_width, T[0].tile_height)",
    ]
    out = run(pyrun, body, drive=True)
    got = [l for l in out if l.split(" ")[0] in ("builtin", "file", "refused")]
    want_file = [l for l in got if l.startswith("file")]
    failures = []
    if got[:1] != ["builtin 6 12"] or got[2:] != ["refused 6 12"]:
        failures.append("font choice: %r" % got)
    if not want_file or want_file[0].split()[3] != "True" or want_file[0].split()[2] != "16":
        failures.append("the drive's font file: %r" % want_file)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        font = pil_font(tmp)
        failures = check_frame(a.pyrun, font) + check_layouts(a.pyrun) + check_fonts(a.pyrun)
    return report("display terminal", failures)


if __name__ == "__main__":
    sys.exit(main())
