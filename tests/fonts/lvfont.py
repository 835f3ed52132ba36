"""A writer of LVGL binary font files for the on-disk font tests (our own,
from the format's description): glyphs from a BDF file or made by hand, any
character-map formats, 16- or 32-bit glyph locations, and the knobs that the
hostile files of the tests turn (section sizes, counts, head bytes).

A glyph is a dict: code, advance, x, y (box left and bottom from the
baseline), w, h, rows (h rows of w pixel values).
"""
import struct


def read_bdf(path, codes=None):
    """{code point: glyph} of a BDF font, 1-bit pixels, with its ascent."""
    glyphs = {}
    ascent = None
    with open(path, encoding="latin-1") as f:
        lines = iter(f.read().splitlines())
    for line in lines:
        p = line.split()
        if p and p[0] == "FONT_ASCENT":
            ascent = int(p[1])
        if not p or p[0] != "STARTCHAR":
            continue
        enc = adv = bbx = None
        rows = []
        for line in lines:
            q = line.split()
            if not q:
                continue
            if q[0] == "ENCODING":
                enc = int(q[1])
            elif q[0] == "DWIDTH":
                adv = int(q[1])
            elif q[0] == "BBX":
                bbx = [int(v) for v in q[1:5]]
            elif q[0] == "BITMAP":
                for line in lines:
                    if line.strip() == "ENDCHAR":
                        break
                    rows.append(line.strip())
                break
        if codes is not None and enc not in codes:
            continue
        w, h, x, y = bbx
        nbits = len(rows[0]) * 4 if rows else 0
        pix = [[(int(r, 16) >> (nbits - 1 - c)) & 1 for c in range(w)] for r in rows[:h]]
        glyphs[enc] = dict(code=enc, advance=adv, x=x, y=y, w=w, h=h, rows=pix)
    return glyphs, ascent


def wide(glyph, code):
    """A full-width glyph: [glyph] twice side by side, double advance."""
    rows = [r + r for r in glyph["rows"]]
    return dict(code=code, advance=2 * glyph["advance"], x=glyph["x"], y=glyph["y"], w=2 * glyph["w"],
                h=glyph["h"], rows=rows)


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def glyph_record(g, bpp, adv_bits, xy_bits, wh_bits):
    b = Bits()
    b.put(g["advance"], adv_bits)
    b.put(g["x"] & ((1 << xy_bits) - 1), xy_bits)
    b.put(g["y"] & ((1 << xy_bits) - 1), xy_bits)
    b.put(g["w"], wh_bits)
    b.put(g["h"], wh_bits)
    for row in g["rows"]:
        for v in row:
            b.put(v, bpp)
    return b.bytes()


def section(tag, body, size=None):
    size = 8 + len(body) if size is None else size
    return struct.pack("<I", size) + tag + body


def head(font_size, ascent, default_advance, bpp, xy_bits, wh_bits, adv_bits, loca32, overrides=None):
    b = bytearray(48 - 8)
    struct.pack_into("<IHHHh", b, 0, 1, 4, font_size, ascent, ascent - font_size)
    struct.pack_into("<H", b, 30 - 8, default_advance)
    b[34 - 8] = 1 if loca32 else 0
    b[37 - 8], b[38 - 8], b[39 - 8], b[40 - 8] = bpp, xy_bits, wh_bits, adv_bits
    for offset, value in (overrides or {}).items():
        b[offset - 8] = value
    return bytes(b)


def cmap_format2(first_code, count, first_id):
    return dict(format=2, start=first_code, length=count, glyph_offset=first_id, data=b"", entries=0)


def cmap_format0(first_code, ids, first_id):
    """ids[k]: glyph id of first_code + k (0 for none), stored less first_id."""
    return dict(format=0, start=first_code, length=len(ids), glyph_offset=first_id,
                data=bytes((i - first_id) & 0xFF if i else 0 for i in ids), entries=len(ids))


def cmap_format3(first_code, codes, first_id):
    return dict(format=3, start=first_code, length=max(codes) - first_code + 1, glyph_offset=first_id,
                data=b"".join(struct.pack("<H", c - first_code) for c in codes), entries=len(codes))


def cmap_section(subtables, count=None):
    count = len(subtables) if count is None else count
    recs = b""
    data = b""
    data_start = 12 + 16 * len(subtables)
    for t in subtables:
        recs += struct.pack("<IIHHHBB", data_start + len(data), t["start"], t["length"], t["glyph_offset"],
                            t["entries"], t["format"], 0)
        data += t["data"] + b"\0" * (-len(t["data"]) % 4)
    return section(b"cmap", struct.pack("<I", count) + recs + data)


def build(glyphs, font_size, ascent, default_advance=0, bpp=1, loca32=False, cmaps=None, xy_bits=None,
          wh_bits=None, adv_bits=None, head_overrides=None, order=("head", "cmap", "loca", "glyf"),
          loca_count=None, extra=None):
    """An LVGL binary font of [glyphs] (glyph id k + 1 for glyphs[k]; id 0 is
    the empty glyph), character map [cmaps] (default: one format-3 table over
    all code points). Returns bytes."""
    xy_bits = xy_bits or max(2, max(max(abs(g["x"]), abs(g["y"])).bit_length() + 1 for g in glyphs))
    wh_bits = wh_bits or max(1, max(max(g["w"], g["h"]).bit_length() for g in glyphs))
    adv_bits = adv_bits if adv_bits is not None else max(1, max(g["advance"] for g in glyphs).bit_length())
    records = [b""] + [glyph_record(g, bpp, adv_bits, xy_bits, wh_bits) for g in glyphs]
    offsets = []
    data = b""
    for r in records:
        offsets.append(8 + len(data))
        data += r
    if cmaps is None:
        codes = [g["code"] for g in glyphs]
        cmaps = [cmap_format3(min(codes), codes, 1)]
    count = len(offsets) if loca_count is None else loca_count
    loca = section(b"loca", struct.pack("<I", count) + b"".join(
        struct.pack("<I" if loca32 else "<H", o) for o in offsets))
    parts = dict(head=section(b"head", head(font_size, ascent, default_advance, bpp, xy_bits, wh_bits, adv_bits,
                                            loca32, head_overrides)),
                 cmap=cmap_section(cmaps), loca=loca, glyf=section(b"glyf", data))
    parts.update(extra or {})
    return b"".join(parts[name] for name in order)


def decode_strip_cell(glyph, font_size, ascent, cell_width, slots=1):
    """The pixels the reader must draw for [glyph] into a cell [cell_width] x
    [font_size] (slots cells wide), clipped to it: rows of values."""
    cell = [[0] * (cell_width * slots) for _ in range(font_size)]
    top = ascent - glyph["y"] - glyph["h"]
    for r, row in enumerate(glyph["rows"]):
        for c, v in enumerate(row):
            x, y = glyph["x"] + c, top + r
            if 0 <= x < cell_width * slots and 0 <= y < font_size:
                cell[y][x] = v
    return cell


def wide_test_font(bdf_path):
    """The unit tests' font: the BDF's glyphs 32..126 as narrow glyphs (cell 6
    wide by the head's default advance) and, at U+3000..U+300F, full-width
    glyphs (advance 12) made from the letters A..P doubled."""
    glyphs, ascent = read_bdf(bdf_path, set(range(32, 127)))
    narrow = [glyphs[c] for c in range(32, 127)]
    full = [wide(glyphs[ord("A") + k], 0x3000 + k) for k in range(16)]
    cmaps = [cmap_format2(32, 95, 1), cmap_format2(0x3000, 16, 96)]
    return build(narrow + full, font_size=12, ascent=ascent, default_advance=6, bpp=1, cmaps=cmaps)


if __name__ == "__main__":
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "wide12.bin"), "wb") as f:
        f.write(wide_test_font(os.path.join(here, "..", "..", "tools", "fonts", "6x12.bdf")))
