"""On-disk fonts (lvfontio.OnDiskFont) against independent references.

- Strips: the committed lv_font_conv fonts (DejaVu Sans Mono 12 and 16 px at
  1 to 4 bits per pixel, DejaVu Sans 16 px) are written to the drive of pyrun
  and drawn through a terminalio.Terminal, one glyph per cell; the strip must
  equal the converter's own dump of the same glyphs, quantised to the font's
  bits per pixel and placed by the box and the ascent.
- Files from our writer (tests/fonts/lvfont.py, from the BDF's glyphs):
  character-map formats 0, 1 (not supported), 2 and 3, 16- and 32-bit glyph
  locations, the cell width derived from the advances, full-width glyphs
  taking two cells, and every damaged file the reader must refuse.
- The Python interface: its errors and sizes, and the font file given back
  by fonts dropped or refused.
"""
import argparse
import binascii
import json
import os
import struct
import sys

from refrun import LARGE_HEAP_ARGS, report, run_program

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FONTS = os.path.join(ROOT, "tests", "fonts")
sys.path.insert(0, FONTS)
import lvfont  # noqa: E402

BDF = os.path.join(ROOT, "tools", "fonts", "6x12.bdf")
DRIVE_ARGS = LARGE_HEAP_ARGS + ("--drive",)


class Runner:
    def __init__(self, pyrun):
        self.pyrun = pyrun

    def lines(self, files, body):
        """Output lines of [body] run with [files] (name -> bytes) on the drive."""
        src = ["import displayio, lvfontio, terminalio, binascii", "pal = displayio.Palette(2)"]
        for name, data in files.items():
            src.append("with open('/%s', 'wb') as f: f.write(binascii.unhexlify(%r))" % (
                name, binascii.hexlify(data).decode()))
        src += HELPERS
        return run_program(self.pyrun, "\n".join(src + body) + "\n", DRIVE_ARGS)


HELPERS = """
def attempt(label, fn):
    try:
        print(label, '->', fn())
    except Exception as e:
        print(label, '->', type(e).__name__, e)

def terminal(font, w, h):
    cw, ch = font.get_bounding_box()
    g = displayio.TileGrid(font.bitmap, pixel_shader=pal, width=w, height=h, tile_width=cw, tile_height=ch)
    return terminalio.Terminal(g, font), g

def strip(font):
    b = font.bitmap
    for y in range(b.height):
        print('row', y, binascii.hexlify(bytes(b[x, y] for x in range(b.width))).decode())

def draw(font, text, w):
    # one character per cell, rows of w cells; prints code point, slot, cursor advance
    t, g = terminal(font, w, len(text) // w + 2)
    for ch in text:
        x0, y0 = t.cursor_x, t.cursor_y
        t.write(ch)
        moved = (t.cursor_y - y0) * w + t.cursor_x - x0
        print('cell', ord(ch), g[x0, y0] if moved else -1, moved)
    return t, g
""".strip("\n").split("\n")


def parse_rows(out):
    rows = {int(l.split()[1]): binascii.unhexlify(l.split()[2]) for l in out if l.startswith("row ")}
    return [list(rows[y]) for y in range(len(rows))]


def parse_cells(out):
    return [tuple(int(v) for v in l.split()[1:]) for l in out if l.startswith("cell ")]


# --- lv_font_conv fixtures against its dump -----------------------------------------------

def quantise(v, bpp):
    # lv_font_conv's rule, as its bin files hold it: the top bpp bits.
    return v >> (8 - bpp)


def expected_strip(ref, loads, cell_w, width, height, bpp):
    """The strip after drawing the glyphs of [loads] ((code, slot) in load
    order): each slot's columns cleared, then its box written, clipped to the strip."""
    strip = [[0] * width for _ in range(height)]
    for code, slot in loads:
        for y in range(height):
            for x in range(slot * cell_w, min(width, (slot + 1) * cell_w)):
                strip[y][x] = 0
        g = ref["glyphs"][str(code)]
        if not g["w"] or not g["h"]:
            continue
        px = binascii.unhexlify(g["pixels"])
        top = ref["ascent"] - g["y"] - g["h"]
        for r in range(g["h"]):
            for c in range(g["w"]):
                x, y = slot * cell_w + g["x"] + c, top + r
                if 0 <= x < width and 0 <= y < height:
                    strip[y][x] = quantise(px[r * g["w"] + c], bpp)
    return strip


def check_fixtures(runner):
    failures = []
    cases = [("mono12", b, 12) for b in (1, 2, 3, 4)] + [("mono16", b, 16) for b in (1, 2, 3, 4)] + [
        ("sans16", 4, 16)]
    for name, bpp, size in cases:
        fname = "%s_b%d.bin" % (name, bpp)
        with open(os.path.join(FONTS, fname), "rb") as f:
            data = f.read()
        # The converter renders 1-bit fonts apart (monochrome, with boxes of their own).
        with open(os.path.join(FONTS, name + ("_b1" if bpp == 1 else "") + ".ref.json")) as f:
            ref = json.load(f)
        codes = sorted(int(c) for c in ref["glyphs"] if int(c) != 32)
        text = "".join(chr(c) for c in codes)
        out = runner.lines({"f.bin": data}, [
            "font = lvfontio.OnDiskFont('/f.bin', max_glyphs=400)",
            "print('box', font.get_bounding_box(), font.bitmap.width, font.bitmap.height, font.bitmap.bits_per_value)",
            "draw(font, %r, 20)" % text, "strip(font)"])
        box = [l for l in out if l.startswith("box")][0].split(" ", 1)[1]
        cw, ch = eval(box.rsplit(")", 1)[0] + ")")
        width, height, bpv = (int(v) for v in box.rsplit(")", 1)[1].split())
        if ch != size or bpv != 1 << bpp or height != size:
            failures.append("%s: box %s, strip %dx%d at %d bits" % (fname, box, width, height, bpv))
            continue
        cells = parse_cells(out)
        if any(slot < 0 for _, slot, _ in cells) or len(cells) != len(codes):
            failures.append("%s: a glyph was not drawn: %r" % (fname, [c for c in cells if c[1] < 0][:5]))
            continue
        # The construction's spaces came first, then each code point in order.
        space_slot = 32 % (width // cw)
        loads = [(32, space_slot)] + [(code, slot) for code, slot, _ in cells]
        want = expected_strip(ref, loads, cw, width, height, bpp)
        got = parse_rows(out)
        if got != want:
            bad = [(x, y) for y in range(height) for x in range(width) if got[y][x] != want[y][x]]
            x, y = bad[0]
            failures.append("%s: %d strip pixels differ from the converter's dump, first (%d, %d): %d, want %d"
                            % (fname, len(bad), x, y, got[y][x], want[y][x]))
    return failures


# --- files of our writer -------------------------------------------------------------------

def bdf_glyphs():
    glyphs, ascent = lvfont.read_bdf(BDF, set(range(32, 127)))
    return glyphs, ascent


def glyph(code, advance, w=4, h=4, x=0, y=0, value=1):
    return dict(code=code, advance=advance, x=x, y=y, w=w, h=h, rows=[[value] * w for _ in range(h)])


def check_layouts(runner):
    """Character maps, glyph locations, cell widths and full-width glyphs."""
    g, ascent = bdf_glyphs()
    letters = [g[c] for c in range(ord("A"), ord("Z") + 1)]
    space = g[32]
    failures = []

    def font_case(label, data, text, want_cells, want_box=None, cols=8):
        out = runner.lines({"f.bin": data}, [
            "font = lvfontio.OnDiskFont('/f.bin')",
            "print('box', font.get_bounding_box(), font.bitmap.width)",
            "draw(font, %r, %d)" % (text, cols)])
        if want_box is not None:
            box = [l for l in out if l.startswith("box")]
            if not box or box[0] != "box " + want_box:
                failures.append("%s: %s, want box %s" % (label, box, want_box))
        drawn = [(code, moved) for code, _, moved in parse_cells(out)]
        if drawn != want_cells:
            failures.append("%s: cells %r, want %r" % (label, drawn, want_cells))

    # Glyph ids: space 1, A..Z 2..27.
    glyphs = [space] + letters
    fmt2 = [lvfont.cmap_format2(32, 1, 1), lvfont.cmap_format2(65, 26, 2)]
    # Format 0 over A..E (D shown with A's glyph: format 0 has no gaps), a
    # format-1 table in between that must be passed over, format 3 listing F, H, K.
    fmt0 = lvfont.cmap_format0(65, [2, 3, 4, 2, 6], 2)
    fmt1 = dict(format=1, start=0x100, length=4, glyph_offset=2, data=b"\0\0\0\0", entries=4)
    fmt3 = lvfont.cmap_format3(70, [70, 72, 75], 7)
    mixed = [lvfont.cmap_format2(32, 1, 1), fmt0, fmt1, fmt3]
    for loca32 in (False, True):
        font_case("format 2, loca32=%s" % loca32,
                  lvfont.build(glyphs, 12, ascent, 6, cmaps=fmt2, loca32=loca32), "AZ\u00c0",
                  [(65, 1), (90, 1), (0xC0, 0)], "(6, 12) 168")
    # The head's advance-width format byte is not consulted: set, the font
    # loads and draws as it does without it.
    font_case("advance-width format 1", lvfont.build(glyphs, 12, ascent, 6, cmaps=fmt2, head_overrides={36: 1}),
              "AZ\u00c0", [(65, 1), (90, 1), (0xC0, 0)], "(6, 12) 168")
    font_case("formats 0, 1, 3", lvfont.build(glyphs, 12, ascent, 6, cmaps=mixed),
              "ABCDEFGHK\u0100", [(65, 1), (66, 1), (67, 1), (68, 1), (69, 1), (70, 1), (71, 0), (72, 1),
                                  (75, 1), (0x100, 0)])
    # The first range that holds a code point decides: format 0 stops short.
    short0 = dict(lvfont.cmap_format0(65, [2, 3], 2), length=3)
    font_case("first range decides", lvfont.build(glyphs, 12, ascent, 6, cmaps=[short0] + fmt2), "ABC",
              [(65, 1), (66, 1), (67, 0)])
    # Format 2 whose glyph offset wraps: the second code point gets id 0,
    # an empty glyph of advance 0 that still takes a cell.
    wrap2 = lvfont.cmap_format2(65, 3, 65535)
    font_case("format 2 wraps", lvfont.build(glyphs, 12, ascent, 6, cmaps=[wrap2, fmt2[0]]), "AB",
              [(65, 0), (66, 1)])
    # Cell width from the advances when the head gives none.
    cases = [
        ("all 8", [glyph(32, 8)] + [glyph(65 + i, 8) for i in range(5)], "(8, 12) 48"),
        ("8 and 16", [glyph(32, 8)] + [glyph(65, 16, w=14), glyph(66, 8)], "(8, 12) 32"),
        ("6 and 16", [glyph(32, 6)] + [glyph(65, 16, w=14), glyph(66, 6)], "(8, 12) 32"),
        ("5 6 7", [glyph(32, 5), glyph(65, 6), glyph(66, 7)], "(7, 12) 28"),
        ("zero", [glyph(32, 0), glyph(65, 0)], "(1, 12) 1"),
    ]
    for label, gl, box in cases:
        out = runner.lines({"f.bin": lvfont.build(gl, 12, 10, 0)}, [
            "font = lvfontio.OnDiskFont('/f.bin')", "print('box', font.get_bounding_box(), font.bitmap.width)"])
        if out != ["box " + box]:
            failures.append("advances %s: %r, want box %s" % (label, out, box))
    out = runner.lines({"f.bin": lvfont.build([glyph(32, 5), glyph(65, 6), glyph(66, 300, w=2)], 12, 10, 0)},
                       ["attempt('proportional 300', lambda: lvfontio.OnDiskFont('/f.bin'))"])
    if out != ["proportional 300 -> ValueError Invalid file"]:
        failures.append("a proportional font 300 wide: %r" % out)
    # Full-width glyphs: two cells, padded to the next row at the last column.
    wide_font = lvfont.build([space] + letters[:3] + [lvfont.wide(letters[0], 0x3000)], 12, ascent, 6)
    font_case("full width", wide_font, "A\u3000B", [(65, 1), (0x3000, 2), (66, 1)], "(6, 12) 36")
    font_case("full width at row end", wide_font, "ABC\u3000", [(65, 1), (66, 1), (67, 1), (0x3000, 3)], cols=4)
    # At the bottom line's last column: the pad space stays on the line that
    # scrolls up and the glyph is drawn on the new bottom line, not blanked.
    out = runner.lines({"f.bin": wide_font}, [
        "import _gfxtest",
        "font = lvfontio.OnDiskFont('/f.bin')",
        "t, g = terminal(font, 4, 3)",
        "t.write('ABC\\u3000')",
        "top = _gfxtest.top_left(g)[1]",
        "rows = [[g[x, (top + r) % 3] for x in range(4)] for r in range(3)]",
        "sp = rows[0][0]",
        "print('above', rows[1][3] == sp, rows[1][0] != sp)",
        "print('bottom', rows[2][0] != sp, rows[2][1] == rows[2][0] + 1, rows[2][2:] == [sp, sp])",
        "print('cursor', t.cursor_x, (t.cursor_y - top) % 3)"])
    if out != ["above True True", "bottom True True True", "cursor 2 2"]:
        failures.append("full width padded at the bottom line's end: %r" % out)
    # A default advance above 255: the whole 16 bits are the full-width
    # threshold, so an advance of 100 stays narrow.
    big = lvfont.build([glyph(32, 300), glyph(65, 100), glyph(66, 400)], 12, 10, 300)
    font_case("advance 300", big, "AB", [(65, 1), (66, 2)], "(300, 12) 1200")
    # Slots and strip capped to 16-bit sizes (32767 pixels wide).
    huge = lvfont.build([glyph(32, 40000, w=1)] + [glyph(65 + i, 40000, w=1) for i in range(3)], 4, 4, 40000)
    out = runner.lines({"f.bin": huge}, ["font = lvfontio.OnDiskFont('/f.bin')",
                                         "print(font.get_bounding_box(), font.bitmap.width)"])
    if out != ["(40000, 4) 32767"]:
        failures.append("advance 40000: %r" % out)
    many = lvfont.build([glyph(32, 1000, w=1)] + [glyph(65 + i, 1000, w=1) for i in range(40)], 4, 4, 1000)
    out = runner.lines({"f.bin": many}, ["font = lvfontio.OnDiskFont('/f.bin')", "print(font.bitmap.width)"])
    if out != ["32000"]:
        failures.append("advance 1000, 41 glyphs: %r" % out)
    return failures


def hostile_files():
    """(label, bytes, expected message) of files the reader must refuse."""
    g, ascent = bdf_glyphs()
    glyphs = [g[c] for c in range(32, 40)]
    good = lvfont.build(glyphs, 12, ascent, 6)

    def sections(data):
        out, pos = [], 0
        while pos + 8 <= len(data):
            size = struct.unpack_from("<I", data, pos)[0]
            out.append(data[pos:pos + size])
            pos += size
        return out

    head, cmap, loca, glyf = sections(good)

    def resize(sec, size):
        return struct.pack("<I", size) + sec[4:]

    invalid = "ValueError Invalid file"
    files = [
        ("no glyf", head + cmap + loca),
        ("first section empty", struct.pack("<I", 0) + good[4:]),
        ("section size 4", resize(head, 4) + good),
        ("section size wraps", head + cmap + loca + resize(glyf, 0xFFFFFFF0)),
        ("glyf before loca", head + cmap + glyf + loca),
        ("glyf before head", cmap + loca + glyf + head),
        ("loca count 0", head + cmap + loca[:8] + struct.pack("<I", 0) + loca[12:] + glyf),
        ("loca count past section", head + cmap + loca[:8] + struct.pack("<I", 1000) + loca[12:] + glyf),
        ("cmap count 65536", head + cmap[:8] + struct.pack("<I", 65536) + cmap[12:] + loca + glyf),
        ("cmap count past section", head + cmap[:8] + struct.pack("<I", 40) + cmap[12:] + loca + glyf),
        ("all widths 0", lvfont.build(glyphs, 12, ascent, 6, head_overrides={37: 0, 38: 0, 39: 0, 40: 0})),
        ("compressed", lvfont.build(glyphs, 12, ascent, 6, head_overrides={41: 1})),
        ("short head", cmap + loca + head[:20]),
        ("second cmap", head + cmap + cmap + loca + glyf),
    ]
    out = [(label, data, invalid) for label, data in files]
    # No character map table: its block of 0 bytes cannot be had.
    out.append(("cmap count 0", head + cmap[:8] + struct.pack("<I", 0) + cmap[12:] + loca + glyf,
                "MemoryError memory allocation failed, allocating 0 bytes"))
    with open(os.path.join(FONTS, "mono16_default.bin"), "rb") as f:
        out.append(("converter defaults", f.read(), invalid))
    with open(os.path.join(FONTS, "mono12_b8.bin"), "rb") as f:
        out.append(("8 bits per pixel", f.read(), "NotImplementedError Invalid bits per value"))
    out.append(("6 bits per pixel", lvfont.build([glyph(32, 6, value=0), glyph(65, 6, value=40)], 12, 10, 6, bpp=6),
                "NotImplementedError Invalid bits per value"))
    return out


def check_hostile(runner):
    failures = []
    files = hostile_files()
    body = []
    for i, (label, data, _) in enumerate(files):
        body.append("attempt(%r, lambda: lvfontio.OnDiskFont('/h%d.bin'))" % (label, i))
    out = runner.lines({"h%d.bin" % i: data for i, (_, data, _) in enumerate(files)}, body)
    got = dict(l.split(" -> ", 1) for l in out if " -> " in l)
    for label, _, want in files:
        if got.get(label) != want:
            failures.append("hostile %s: %r, want %r" % (label, got.get(label), want))
    return failures


def check_interface(runner):
    g, ascent = bdf_glyphs()
    forty = lvfont.build([g[c] for c in range(32, 71)], 16, 12, 8)  # 40 loca entries
    body = [
        "attempt('missing', lambda: lvfontio.OnDiskFont('/nothing.bin'))",
        "attempt('no path', lambda: lvfontio.OnDiskFont())",
        "attempt('not text', lambda: lvfontio.OnDiskFont(42))",
        "attempt('extra', lambda: lvfontio.OnDiskFont('/f.bin', 100, 5))",
        "attempt('keyword', lambda: lvfontio.OnDiskFont('/f.bin', size=10))",
        "attempt('zero', lambda: lvfontio.OnDiskFont('/f.bin', max_glyphs=0))",
        "attempt('65536', lambda: lvfontio.OnDiskFont('/f.bin', max_glyphs=65536))",
        "f = lvfontio.OnDiskFont(b'/f.bin')",
        "print('slots', f.bitmap.width // 8, f.get_bounding_box(), f.bitmap is f.bitmap)",
        "print('blank', sum(f.bitmap[x, y] for x in range(f.bitmap.width) for y in range(16)))",
        "print('ten', lvfontio.OnDiskFont('/f.bin', 10).bitmap.width)",
        "attempt('set bitmap', lambda: setattr(f, 'bitmap', None))",
        "attempt('terminal', lambda: terminal(f, 3, 2)[0].write('AB'))",
        "attempt('bad font', lambda: terminalio.Terminal(terminal(f, 3, 2)[1], 'f'))",
    ]
    out = runner.lines({"f.bin": forty}, body)
    want = [
        "missing -> ValueError File not found",
        "no path -> TypeError 'file_path' argument required",
        "not text -> TypeError can't convert 'int' object to str implicitly",
        "extra -> TypeError extra positional arguments given",
        "keyword -> TypeError unexpected keyword argument 'size'",
        "zero -> MemoryError memory allocation failed, allocating 0 bytes",
        "65536 -> MemoryError memory allocation failed, allocating 0 bytes",
        "slots 40 (8, 16) True",
        "blank 0",
        "ten 80",
        "set bitmap -> AttributeError can't set attribute 'bitmap'",
        "terminal -> 2",
        "bad font -> TypeError unsupported font type",
    ]
    return ["interface: %r, want %r" % (o, w) for o, w in zip(out + [""] * len(want), want) if o != w]


def check_file_shares(runner):
    """Fonts given up give their file back: made and dropped far past the 255
    readers the volume's sharing table holds for one file (and past what one
    run's heap would collect on its own), or refused mid-construction; then
    250 kept fonts and a reader of the file still fit (a dropped font once
    kept its entry for good: "File not found" after 255 fonts, OSError 24 from
    open)."""
    g, ascent = bdf_glyphs()
    data = lvfont.build([g[c] for c in range(32, 71)], 16, 12, 8)
    body = [
        "def make(n, **kw):",
        "    for i in range(n):",
        "        lvfontio.OnDiskFont('/f.bin', **kw)",
        "    return n",
        "def refuse(n, path, **kw):",
        "    for i in range(n):",
        "        try:",
        "            lvfontio.OnDiskFont(path, **kw)",
        "        except (MemoryError, ValueError):",
        "            n -= 1",
        "    return n",
        "attempt('dropped', lambda: make(600, max_glyphs=2))",
        "attempt('dropped large', lambda: make(300))",
        "attempt('no memory', lambda: refuse(300, '/f.bin', max_glyphs=0))",
        "attempt('invalid', lambda: refuse(300, '/bad.bin'))",
        "kept = [lvfontio.OnDiskFont('/f.bin', 2) for i in range(250)]",
        "print('kept', len(kept))",
        "attempt('reader', lambda: len(open('/f.bin', 'rb').read()))",
    ]
    out = runner.lines({"f.bin": data, "bad.bin": b"\x08\0\0\0head"}, body)
    want = [
        "dropped -> 600",
        "dropped large -> 300",
        "no memory -> 0",
        "invalid -> 0",
        "kept 250",
        "reader -> %d" % len(data),
    ]
    return ["shares: %r, want %r" % (o, w) for o, w in zip(out + [""] * len(want), want) if o != w]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    runner = Runner(a.pyrun)
    failures = check_interface(runner) + check_file_shares(runner) + check_hostile(runner) + check_layouts(runner) + check_fixtures(runner)
    return report("lvfontio", failures)


if __name__ == "__main__":
    sys.exit(main())
