"""The built-in font and the text terminal against independent references.

Font: every 6 x 12 cell of terminalio.FONT's strip equals PIL's rendering of
that character from the committed BDF (BdfFontFile -> ImageFont.load).

Terminal: seeded random streams of the sequences whose effect the terminal
shares with a VT100 (text that stops short of the last column, CR, LF, BS,
CSI n D, CSI r;c H, CSI K) are fed to terminalio.Terminal on pyrun and to
pyte's VT100 screen of the same size, both from the top-left corner; the screen text and the cursor's screen
position must agree after each stream. The terminal's frame, drawn through
_gfxtest.Screen, must equal PIL's rendering of the screen text with the BDF,
pixel for pixel.
"""
import argparse
import binascii
import os
import random
import sys
import tempfile

import numpy as np
import pyte
from PIL import BdfFontFile, Image, ImageDraw, ImageFont

from refrun import report, run_lines

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BDF = os.path.join(ROOT, "tools", "fonts", "6x12.bdf")
CW, CH = 6, 12


def pil_font(tmp):
    with open(BDF, "rb") as f:
        BdfFontFile.BdfFontFile(f).save(os.path.join(tmp, "f6x12"))
    return ImageFont.load(os.path.join(tmp, "f6x12.pil"))


def render_lines(font, lines):
    img = Image.new("1", (CW * len(lines[0]), CH * len(lines)), 0)
    d = ImageDraw.Draw(img)
    for r, line in enumerate(lines):
        for c, ch in enumerate(line):
            if ch != " ":
                d.text((c * CW, r * CH), ch, font=font, fill=1)
    return np.array(img, bool)


def check_font(pyrun, font):
    lines = ["import terminalio, binascii",
             "b = terminalio.FONT.bitmap",
             "for y in range(b.height):",
             "    print('row', y, binascii.hexlify(bytes(b[x, y] for x in range(b.width))).decode())"]
    out = run_lines(pyrun, lines)
    rows = {int(l.split()[1]): l.split()[2] for l in out if l.startswith("row ")}
    if len(rows) != CH:
        return ["font: %d strip rows read, want %d" % (len(rows), CH)]
    strip = np.array([list(binascii.unhexlify(rows[y])) for y in range(CH)], np.uint8).astype(bool)
    if strip.shape != (CH, 95 * CW):
        return ["font: strip is %s, want 12 x 570" % (strip.shape,)]
    failures = []
    for cp in range(32, 127):
        ref = render_lines(font, [chr(cp)])
        ours = strip[:, (cp - 32) * CW:(cp - 31) * CW]
        if (ref != ours).any():
            failures.append("font: glyph %r differs from PIL's rendering of the BDF" % chr(cp))
    if not strip[:, 33 * CW:34 * CW].any():
        failures.append("font: glyph 'A' is empty")
    return failures


def random_stream(r, w, h):
    """A list of writes that a VT100 (pyte) and the terminal show alike."""
    scr = pyte.Screen(w, h)
    stream = pyte.ByteStream(scr)
    # A new terminal's cursor is on the bottom line, a VT100's at the top:
    # both start from the top-left corner.
    writes = [b"\x1b[H"]
    stream.feed(writes[0])
    for _ in range(r.randint(5, 60)):
        kind = r.random()
        x = scr.cursor.x
        if kind < 0.45:
            room = w - 1 - x
            if room <= 0:
                data = b"\r"
            else:
                n = r.randint(1, room)
                data = bytes(r.randrange(33, 127) if r.random() < 0.8 else 32 for _ in range(n))
        elif kind < 0.55:
            data = b"\r\n"
        elif kind < 0.62:
            # A bare LF on the bottom line returns the carriage here, unlike a VT100.
            data = b"\r\n" if scr.cursor.y == h - 1 else b"\n"
        elif kind < 0.67:
            data = b"\r"
        elif kind < 0.72:
            data = b"\b"
        elif kind < 0.80:
            data = b"\x1b[%dD" % r.randint(1, w + 2)
        elif kind < 0.90:
            data = b"\x1b[%d;%dH" % (r.randint(1, h + 2), r.randint(1, w - 1))
        else:
            data = b"\x1b[K"
        stream.feed(data)
        writes.append(data)
    return writes, [line for line in scr.display], (scr.cursor.x, scr.cursor.y)


def check_terminal(pyrun, font, seed, count):
    r = random.Random(seed)
    cases = []
    lines = ["import binascii, displayio, terminalio, _gfxtest",
             "pal = displayio.Palette(2)", "pal[0] = 0", "pal[1] = 0xffffff"]
    for i in range(count):
        w, h = r.randint(4, 20), r.randint(2, 8)
        writes, text, cursor = random_stream(r, w, h)
        cases.append((w, h, writes, text, cursor))
        lines += [
            "def case%d():" % i,
            "    g = displayio.TileGrid(terminalio.FONT.bitmap, pixel_shader=pal, width=%d, height=%d,"
            " tile_width=6, tile_height=12)" % (w, h),
            "    t = terminalio.Terminal(g, terminalio.FONT)",
            "    for data in %r:" % writes,
            "        t.write(data)",
            "    top = _gfxtest.top_left(g)[1]",
            "    rows = [''.join(chr(g[x, (top + y) %% %d] + 32) for x in range(%d)) for y in range(%d)]" % (h, w, h),
            "    print('text', %d, repr(rows))" % i,
            "    print('cursor', %d, t.cursor_x, (t.cursor_y - top) %% %d)" % (i, h),
            "    s = _gfxtest.Screen(%d, %d, _gfxtest.Target(32))" % (w * CW, h * CH),
            "    s.root.append(g)",
            "    s.refresh()",
            "    print('frame', %d, binascii.hexlify(s.frame()).decode())" % i,
            "case%d()" % i]
    out = run_lines(pyrun, lines)
    got = {}
    for l in out:
        tag, idx, rest = l.split(" ", 2)
        got[(tag, int(idx))] = rest
    failures = []
    for i, (w, h, writes, text, cursor) in enumerate(cases):
        if ("text", i) not in got:
            failures.append("case %d: no output" % i)
            continue
        ours = eval(got[("text", i)])
        if ours != text:
            failures.append("case %d (%dx%d, %r): screen %r, pyte %r" % (i, w, h, b"".join(writes), ours, text))
            continue
        cx, cy = (int(v) for v in got[("cursor", i)].split())
        if (cx, cy) != cursor:
            failures.append("case %d (%r): cursor %r, pyte %r" % (i, b"".join(writes), (cx, cy), cursor))
        frame = np.frombuffer(binascii.unhexlify(got[("frame", i)]), "<u4").reshape(h * CH, w * CW)
        ref = render_lines(font, text)
        if ((frame != 0) != ref).any() or not set(np.unique(frame)) <= {0, 0xFFFFFF}:
            failures.append("case %d: frame differs from PIL's rendering of %r" % (i, text))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--cases", type=int, default=150)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        font = pil_font(tmp)
        failures = check_font(a.pyrun, font) + check_terminal(a.pyrun, font, a.seed, a.cases)
    return report("terminalio", failures)


if __name__ == "__main__":
    sys.exit(main())
