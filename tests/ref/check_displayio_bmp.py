"""OnDiskBitmap against PIL and against the writer's own pixels: files PIL
writes (modes 1, P, L, RGB, RGBA) and files written here (2/4-bit, 16-bit
5-5-5 and 5-6-5, 40/108/124-byte headers, bit fields, colours-used 0/1/16,
odd widths) must read, through the reader's own window, as PIL decodes them,
mapped the reader's way; shaders must match PIL's palette. Hostile files
(every prefix, lying headers, short tables, huge sizes) must end in the
specified exception or in pixels reading 0, never in a crash. Also the
Python face of OnDiskBitmap: arguments, properties, deinit and with."""
import argparse
import io
import random
import struct
import sys

from PIL import Image

from bmpfiles import write_bmp
from refrun import report, run_with_files

ALLOWED = ("ValueError", "OSError", "MemoryError")
DEINIT = "Object has been deinitialized and can no longer be used. Create a new object."


PRELUDE = [
    "import displayio, _gfxtest",
    "def show(name):",
    "    try:",
    "        o = displayio.OnDiskBitmap(name)",
    "    except Exception as e:",
    "        print(name, 'EXC', type(e).__name__, e.args)",
    "        return",
    "    s = o.pixel_shader",
    "    shader = [s[i] for i in range(len(s))] if type(s) is displayio.Palette else type(s).__name__",
    "    print(name, 'OK', o.width, o.height, shader, list(_gfxtest.odb_pixels(o)) if o.width * o.height < 300000 else '')",
]


def parse(lines):
    res = {}
    for line in lines:
        name, kind, rest = line.split(" ", 2)
        res[name] = (kind, rest)
    return res


def pil_file(img, **kw):
    buf = io.BytesIO()
    img.save(buf, "BMP", **kw)
    return buf.getvalue()


def reader_16(v, masks):
    """The reader's 16-bit decoding: shifts chosen by the green mask, low bits 0."""
    r_m, g_m, b_m = masks
    g6 = g_m == 0x07E0
    r = ((v & r_m) >> (11 if g6 else 10)) & 0xFF
    g = ((v & g_m) >> (5 if g6 else 4)) & 0xFF
    b = (v & b_m) & 0xFF
    return r << 19 | g << 10 | b << 3


def good_files(rng):
    """name -> (bytes, expected width, height, shader, pixels); expectations from
    PIL's decode where PIL reads the file, else from the writer's own pixels."""
    files = {}

    def add_pil(name, data, expect_pixels, shader):
        img = Image.open(io.BytesIO(data))
        files[name] = (data, img.size[0], img.size[1], shader, expect_pixels(img))

    for w, h in ((1, 1), (9, 2), (32, 2), (8, 3), (33, 5), (70, 3)):
        # Mode "1": palette black and white, index = PIL's value / 255.
        img = Image.new("1", (w, h))
        img.putdata([rng.randrange(2) * 255 for _ in range(w * h)])
        add_pil("m1_%d.bmp" % w, pil_file(img), lambda im: [v // 255 for v in im.getdata()], None)
        # Mode "P": indexes; the shader is PIL's palette.
        img = Image.new("P", (w, h))
        pal = [rng.randrange(256) for _ in range(768)]
        img.putpalette(pal)
        img.putdata([rng.randrange(256) for _ in range(w * h)])
        data = pil_file(img)
        back = Image.open(io.BytesIO(data))
        bp = back.getpalette()
        shader = [bp[3 * i] << 16 | bp[3 * i + 1] << 8 | bp[3 * i + 2] for i in range(len(bp) // 3)]
        add_pil("mp_%d.bmp" % w, data, lambda im: list(im.getdata()), shader)
        # Mode "L": grey levels are indexes into a grey table.
        img = Image.new("L", (w, h))
        img.putdata([rng.randrange(256) for _ in range(w * h)])
        # The entries keep the table's reserved byte (PIL writes the grey there too).
        data = pil_file(img)
        raw = list(struct.unpack_from("<256I", data, 54))
        if [c & 0xFFFFFF for c in raw] != [i * 0x10101 for i in range(256)]:
            raise AssertionError("PIL's grey table changed")
        add_pil("ml_%d.bmp" % w, data, lambda im: list(im.getdata()), raw)
        # RGB: the colour word.
        img = Image.new("RGB", (w, h))
        img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(w * h)])
        add_pil("rgb_%d.bmp" % w, pil_file(img), lambda im: [r << 16 | g << 8 | b for r, g, b in im.getdata()],
                "ColorConverter")
        # RGBA: 32 bits; compression 0 keeps the fourth byte, 3 drops it.
        img = Image.new("RGBA", (w, h))
        img.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(w * h)])
        data = pil_file(img)
        comp = struct.unpack_from("<I", data, 30)[0]
        keep = comp == 0
        # PIL reads its RGBA file back as RGB: the fourth byte comes from the source.
        alphas = [px[3] for px in img.getdata()]
        add_pil("rgba_%d.bmp" % w, data,
                lambda im, keep=keep, alphas=alphas: [((a << 24) if keep else 0) | r << 16 | g << 8 | b
                                                      for (r, g, b), a in zip(im.convert("RGB").getdata(), alphas)],
                "ColorConverter")

    # Written here: 2- and 4-bit (PIL reads the 4-bit ones), colours-used 0/1/16.
    for bits, w, h, used in ((2, 5, 2, 0), (2, 17, 3, 4), (4, 7, 2, 16), (4, 3, 2, 0), (8, 5, 2, 16), (4, 9, 1, 1),
                             (1, 13, 2, 1), (8, 2, 2, 0)):
        n = 1 << bits
        table_len = used if used >= 2 else (0 if used == 1 else n)
        table = [rng.randrange(1 << 32) for _ in range(table_len)]
        pixels = [rng.randrange(min(n, max(table_len, 2))) for _ in range(w * h)]
        data = write_bmp(w, h, bits, pixels, table=table, colors_used=used)
        shader = [0, 0xFFFFFF] if used == 1 else table
        files["w%d_%d_%d.bmp" % (bits, w, used)] = (data, w, h, shader, pixels)
    # 16 bits: default 5-5-5, bit fields after a 40-byte header, 108/124 headers.
    for name, header, comp, masks in (("b555", 40, 0, None), ("b565f", 40, 3, (0xF800, 0x07E0, 0x001F)),
                                      ("b555f", 40, 3, (0x7C00, 0x03E0, 0x001F)),
                                      ("v4_565", 108, 3, (0xF800, 0x07E0, 0x001F)),
                                      ("v5_555", 124, 0, (0x7C00, 0x03E0, 0x001F)),
                                      ("v4_zero", 108, 0, (0, 0, 0))):
        w, h = 7, 3
        pixels = [rng.randrange(1 << 16) for _ in range(w * h)] + []
        pixels[0], pixels[1] = 0xFFFF, 0x7FFF
        data = write_bmp(w, h, 16, pixels, header_size=header, compression=comp, masks=masks)
        eff = masks if masks is not None else (0x7C00, 0x03E0, 0x001F)
        files[name + ".bmp"] = (data, w, h, "ColorConverter", [reader_16(v, eff) for v in pixels])
    # 24 and 32 bits written here, 32 with compression 3 too.
    for bits, comp in ((24, 0), (32, 0), (32, 3)):
        w, h = 5, 2
        pixels = [rng.randrange(1 << bits) for _ in range(w * h)]
        data = write_bmp(w, h, bits, pixels, compression=comp, masks=(0xFF0000, 0xFF00, 0xFF))
        exp = [v & 0xFFFFFF if comp == 3 else v for v in pixels]
        files["d%d_%d.bmp" % (bits, comp)] = (data, w, h, "ColorConverter", exp)
    return files


def check_pil_16(files, failures):
    """PIL's own decode of the 16-bit files, compared at 5/6 bits per channel."""
    for name in ("b555.bmp", "b565f.bmp", "b555f.bmp"):
        data, w, h, _, exp = files[name]
        img = Image.open(io.BytesIO(data)).convert("RGB")
        g_bits = 6 if "565" in name else 5
        for (r, g, b), v in zip(img.getdata(), exp):
            mine = ((v >> 19) & 0x1F, (v >> (10 if g_bits == 6 else 11)) & ((1 << g_bits) - 1), (v >> 3) & 0x1F)
            pil = (r >> 3, g >> (8 - g_bits), b >> 3)
            if mine != pil:
                failures.append("%s: PIL %s, reader %s" % (name, pil, mine))
                break


def hostile_files(base):
    """name -> (bytes, expected: ('EXC', exception name, message part) or ('OK', width, height))."""
    f = {}
    inv = ("EXC", "ValueError", "Invalid file")
    p2 = [1, 0, 1, 1, 0, 1]
    table2 = [0, 0xFFFFFF]
    f["short.bmp"] = (base[:25], inv)
    f["mb.bmp"] = (b"MB" + base[2:], inv)
    f["h12.bmp"] = (write_bmp(3, 2, 1, p2, table=table2)[:14] + struct.pack("<IHHHH", 12, 3, 2, 1, 1) + bytes(40),
                    ("EXC", "ValueError", "given header size is 12"))
    f["h56.bmp"] = (write_bmp(3, 2, 1, p2, header_size=40, table=table2).replace(b"\x28\x00\x00\x00", b"\x38\x00\x00\x00", 1),
                    ("EXC", "ValueError", "given header size is 56"))
    f["v4short.bmp"] = (write_bmp(3, 2, 24, [1] * 6, header_size=108)[:121], inv)
    for comp in (1, 2, 4, 6):
        f["rle%d.bmp" % comp] = (write_bmp(3, 2, 8, [1] * 6, compression=comp, table=table2,
                                           masks_after_header=False), ("EXC", "ValueError", "RLE-compressed"))
    for bits in (0, 3, 9, 15, 33, 64, 255):
        f["bits%d.bmp" % bits] = (write_bmp(3, 2, 8, [1] * 6, table=table2, bits_field=bits), inv)
    f["used16384.bmp"] = (write_bmp(3, 2, 8, [1] * 6, table=table2, colors_used=16384), inv)
    f["used65535.bmp"] = (write_bmp(3, 2, 8, [1] * 6, table=table2, colors_used=65535), inv)
    f["used16383.bmp"] = (write_bmp(3, 2, 8, [1] * 6, table=table2, colors_used=16383),
                          ("EXC", "ValueError", "Unable to read color palette data"))
    f["shorttable.bmp"] = (write_bmp(3, 2, 8, [1] * 6, table=table2 * 8)[:14 + 40 + 30],
                           ("EXC", "ValueError", "Unable to read color palette data"))
    f["w0.bmp"] = (write_bmp(3, 2, 24, [1] * 6, width_field=0), inv)
    f["h0.bmp"] = (write_bmp(3, 2, 24, [1] * 6, height_field=0), inv)
    f["w65536.bmp"] = (write_bmp(3, 2, 24, [1] * 6, width_field=65536), inv)
    f["masks_short.bmp"] = (write_bmp(3, 2, 16, [1] * 6, compression=3, masks=(0xF800, 0x7E0, 0x1F))[:60], inv)
    # Read as specified: pixels past the end (or past a far data offset) read 0.
    f["faroffset.bmp"] = (write_bmp(3, 2, 24, [0x123456] * 6, data_offset=60000), ("OK", 3, 2, [0] * 6))
    # A top-down file is read bottom-up with 65534 rows: only rows 65532 and
    # 65533 lie in the file, and rows past 32767 are out of a reader's reach.
    f["topdown.bmp"] = (write_bmp(3, 2, 24, [0x123456] * 6, height_field=-2), ("OK", 3, 65534, [0] * (3 * 65534)))
    f["huge.bmp"] = (write_bmp(1, 1, 24, [5], width_field=65535, height_field=65535)[:100], ("OK", 65535, 65535, None))
    # Rows of 65600 bytes: a 16-bit stride would wrap to 64.
    wide = [i + 1 for i in range(16400 * 2)]
    f["wide32.bmp"] = (write_bmp(16400, 2, 32, wide), ("OK", 16400, 2, wide))
    return f


# The Python face of OnDiskBitmap: a table of calls and what each must print.
FACE = [
    ("displayio.OnDiskBitmap(b'p8.bmp')", "TypeError ('file must be of type str, not bytes',)"),
    ("displayio.OnDiskBitmap(open('p8.bmp', 'rb'))", "TypeError ('file must be of type str, not FileIO',)"),
    ("displayio.OnDiskBitmap(file='p8.bmp')", "TypeError (\"function doesn't take keyword arguments\",)"),
    ("displayio.OnDiskBitmap()", "TypeError ('function takes 1 positional arguments but 0 were given',)"),
    ("displayio.OnDiskBitmap('p8.bmp', 'x')", "TypeError ('function takes 1 positional arguments but 2 were given',)"),
    ("displayio.OnDiskBitmap('missing.bmp')", "OSError (2, 'missing.bmp')"),
    ("(o8.width, o8.height, type(o8.pixel_shader).__name__, o8.pixel_shader is o8.pixel_shader)",
     "(2, 3, 'Palette', True)"),
    ("type(o24.pixel_shader).__name__", "ColorConverter"),
    ("o8", "<OnDiskBitmap>"),
    ("setattr(o8, 'width', 5)", "AttributeError (\"can't set attribute 'width'\",)"),
    ("delattr(o8, 'pixel_shader')", "AttributeError (\"can't set attribute 'pixel_shader'\",)"),
    ("o8.deinit()", "None"),
    ("o8.width", "ValueError ('%s',)" % DEINIT),
    ("o8.pixel_shader", "ValueError ('%s',)" % DEINIT),
    ("o8.deinit()", "None"),
    ("list(_gfxtest.odb_pixels(o8))", "[0, 0, 0, 0, 0, 0]"),
    ("with_block()", "ValueError ('%s',) RuntimeError ('inside',)" % DEINIT),
    ("Sub('p24.bmp').width", "2"),
]
FACE_PRELUDE = [
    "import displayio, _gfxtest",
    "o8 = displayio.OnDiskBitmap('p8.bmp')",
    "o24 = displayio.OnDiskBitmap('p24.bmp')",
    "def with_block():",
    "    o = displayio.OnDiskBitmap('p24.bmp')",
    "    try:",
    "        with o as same:",
    "            assert same is o",
    "            raise RuntimeError('inside')",
    "    except RuntimeError as e:",
    "        inner = '%s %r' % (type(e).__name__, e.args)",
    "    try:",
    "        o.height",
    "    except ValueError as e:",
    "        return '%s %r %s' % (type(e).__name__, e.args, inner)",
    "class Sub(displayio.OnDiskBitmap):",
    "    pass",
    "def attempt(src):",
    "    try:",
    "        print(eval(src))",
    "    except Exception as e:",
    "        print(type(e).__name__, e.args)",
]


def check_face(pyrun, good, failures):
    files = {"p8.bmp": write_bmp(2, 3, 8, [1] * 6, table=[0, 0xFF]),
             "p24.bmp": write_bmp(2, 3, 24, [1] * 6)}
    lines = FACE_PRELUDE + ["attempt(%r)" % src for src, _ in FACE]
    got = run_with_files(pyrun, files, lines)
    for (src, want), line in zip(FACE, got):
        if line != want:
            failures.append("%s: %s, expected %s" % (src, line, want))
    if len(got) != len(FACE):
        failures.append("face: %d lines for %d calls" % (len(got), len(FACE)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    rng = random.Random(37)
    failures = []

    good = good_files(rng)
    check_pil_16(good, failures)
    lines = PRELUDE + ["show(%r)" % n for n in sorted(good)]
    got = parse(run_with_files(a.pyrun, {n: v[0] for n, v in good.items()}, lines))
    for name, (data, w, h, shader, pixels) in sorted(good.items()):
        kind, rest = got.get(name, ("MISSING", ""))
        if kind != "OK":
            failures.append("%s: %s %s" % (name, kind, rest))
            continue
        want = "%d %d %s %s" % (w, h, shader if isinstance(shader, str) else "", pixels)
        gw, gh, rest2 = rest.split(" ", 2)
        if isinstance(shader, list) or shader is None:
            shader_text, pix_text = rest2.split("] ", 1)
            shader_got = eval(shader_text + "]")
            if shader is not None and shader_got != shader:
                failures.append("%s: shader %s, expected %s" % (name, shader_got[:8], shader[:8]))
        else:
            shader_text, pix_text = rest2.split(" ", 1)
            if shader_text != shader:
                failures.append("%s: shader %s" % (name, shader_text))
        if (int(gw), int(gh)) != (w, h) or eval(pix_text) != pixels:
            failures.append("%s: got %s, expected %s" % (name, rest[:200], want[:200]))

    # Hostile files, then every prefix of a few valid ones.
    base = good["mp_9.bmp"][0]
    hostile = hostile_files(base)
    prefixes = {}
    for src in ("mp_9.bmp", "b565f.bmp", "v5_555.bmp", "w2_5_0.bmp"):
        data = good[src][0]
        for n in range(0, len(data), 1 if len(data) < 400 else 3):
            prefixes["pre_%s_%d.bmp" % (src[:-4], n)] = data[:n]
    lines = PRELUDE + ["show(%r)" % n for n in sorted(hostile)] + ["show(%r)" % n for n in sorted(prefixes)]
    files = {n: v[0] for n, v in hostile.items()}
    files.update(prefixes)
    got = parse(run_with_files(a.pyrun, files, lines))
    for name, (data, exp) in sorted(hostile.items()):
        kind, rest = got.get(name, ("MISSING", ""))
        if exp[0] == "EXC":
            if kind != "EXC" or not rest.startswith(exp[1]) or exp[2] not in rest:
                failures.append("%s: %s %s, expected %s" % (name, kind, rest[:120], exp))
        else:
            fields = rest.split(" ", 3)
            if kind != "OK" or (int(fields[0]), int(fields[1])) != exp[1:3] or \
                    (exp[3] is not None and eval(fields[3]) != exp[3]):
                failures.append("%s: %s %s, expected %s" % (name, kind, rest[:120], str(exp)[:120]))
    for name in sorted(prefixes):
        kind, rest = got.get(name, ("MISSING", ""))
        if kind == "EXC" and rest.split(" ", 1)[0] not in ALLOWED:
            failures.append("%s: %s" % (name, rest[:120]))
        if kind == "MISSING":
            failures.append("%s: no output" % name)
    check_face(a.pyrun, good, failures)
    return report("check_displayio_bmp", failures)


if __name__ == "__main__":
    sys.exit(main())
