"""Layer trees against PIL: seeded scenes (nested groups with offsets and
scales, tile grids over Bitmap and OnDiskBitmap sources with every shader
kind, flips, transposition, scroll origins, default tiles past the source,
16-bit tile tables, hidden members, transparent front layers, draw-protocol
shapes) are built on pyrun through _gfxtest.Screen and, from the same
description, by PIL (tile crops and paste, transpose, resize NEAREST, paste
under an opacity mask, the display rotation by transpose), then converted to
the panel format with the colour model and packed as the fill contract says.
Frames must be equal byte for byte; a failing scene leaves ours, PIL's and
their difference as PNG files. Then the row path against the general path on
random 16-bit scenes (frames and single fills with pre-set mask bits)."""
import argparse
import binascii
import io
import os
import random
import sys

import numpy as np
from PIL import Image

import check_displayio_color as cm
from refrun import report, run_with_files

T = Image.Transpose

# Targets: (name, Target keywords, model of a colour word).
TARGETS = [
    ("rgb565", dict(depth=16), cm.rgb565),
    ("rgb565_swapped", dict(depth=16, reverse_bytes_in_word=True), lambda c: cm.swap16(cm.rgb565(c))),
    ("d24", dict(depth=24), lambda c: c),
    ("d32", dict(depth=32), lambda c: c),
    ("grey8", dict(depth=8, grayscale=True), cm.luma),
    ("rgb332", dict(depth=8), cm.rgb332),
    ("grey4_row", dict(depth=4, grayscale=True, pixels_in_byte_share_row=True), lambda c: cm.luma(c) >> 4),
    ("grey4_col_rev", dict(depth=4, grayscale=True, reverse_pixels_in_byte=True), lambda c: cm.luma(c) >> 4),
    ("grey1_row_rev", dict(depth=1, grayscale=True, pixels_in_byte_share_row=True, reverse_pixels_in_byte=True),
     lambda c: cm.luma(c) >> 7),
    ("grey1_col", dict(depth=1, grayscale=True), lambda c: cm.luma(c) >> 7),
    ("grey2_row", dict(depth=2, grayscale=True, pixels_in_byte_share_row=True), lambda c: cm.luma(c) >> 6),
    ("grey2_col_rev", dict(depth=2, grayscale=True, reverse_pixels_in_byte=True), lambda c: cm.luma(c) >> 6),
    ("grey3_col", dict(depth=3, grayscale=True), lambda c: cm.luma(c) >> 5),
    ("grey3_row_rev", dict(depth=3, grayscale=True, pixels_in_byte_share_row=True, reverse_pixels_in_byte=True),
     lambda c: cm.luma(c) >> 5),
    ("grey5_row", dict(depth=5, grayscale=True, pixels_in_byte_share_row=True), lambda c: cm.luma(c) >> 3),
    ("grey6_col", dict(depth=6, grayscale=True), lambda c: cm.luma(c) >> 2),
    ("grey7_row_rev", dict(depth=7, grayscale=True, pixels_in_byte_share_row=True, reverse_pixels_in_byte=True),
     lambda c: cm.luma(c) >> 1),
    ("rgbd4_row", dict(depth=4, pixels_in_byte_share_row=True), cm.rgbd),
]
ROTATIONS = (0, 90, 180, 270)
N_FORMATS = 10


# --- scene descriptions ----------------------------------------------------------------

def value_count_bits(count):
    bits = 1
    while (count - 1) >> bits:
        bits = bits * 2 if bits < 8 else bits + 8
    return bits


class Gen:
    """Random scene parts; every number comes from one seeded generator."""

    def __init__(self, rng, scene):
        self.r = rng
        self.n = scene * 1000  # names stay unique across the scenes of one program

    def name(self, prefix):
        self.n += 1
        return "%s%d" % (prefix, self.n)

    def source(self, for_converter, wide_table=False):
        r = self.r
        if wide_table:
            tw, th, across, down = 1, 1, 16, 16 + r.randint(0, 2)
        else:
            tw, th = r.choice((1, 2, 3, 4, 5, 8)), r.choice((1, 2, 3, 4, 6))
            across, down = r.randint(1, 4), r.randint(1, 3)
        w, h = tw * across, th * down
        if not wide_table and r.random() < 0.12:
            pixels = [r.randrange(1 << 24) for _ in range(w * h)]
            return dict(kind="odb", name=self.name("odb"), w=w, h=h, tw=tw, th=th, pixels=pixels)
        count = 65536 if for_converter else r.choice((2, 3, 4, 7, 16, 200, 300))
        values = [r.randrange(count) for _ in range(w * h)]
        return dict(kind="bitmap", name=self.name("bmp"), w=w, h=h, tw=tw, th=th, count=count, values=values)

    def palette(self, count, transparent_ok):
        r = self.r
        n = max(1, count - r.choice((0, 0, 1, 2)))
        colors = [r.randrange(1 << 24) for _ in range(n)]
        transparent = [i for i in range(n) if transparent_ok and r.random() < 0.25]
        return dict(kind="palette", name=self.name("pal"), colors=colors, transparent=transparent,
                    dither=r.random() < 0.25)

    def converter(self, source, transparent_ok):
        r = self.r
        transparent = None
        if transparent_ok and r.random() < 0.4:
            transparent = r.choice(source["values"])
        return dict(kind="converter", name=self.name("cc"), fmt=r.randrange(N_FORMATS), dither=r.random() < 0.25,
                    transparent=transparent)

    def shader(self, source, transparent_ok, cells):
        r = self.r
        if source["kind"] == "odb":
            return dict(kind="odb_shader")
        if source["count"] == 65536:
            target = self.converter(source, transparent_ok)
        else:
            target = self.palette(source["count"], transparent_ok)
        if r.random() < 0.2:
            count = r.randint(1, source["count"] if target["kind"] == "palette" else 64)
            top = len(target["colors"]) if target["kind"] == "palette" else 1 << 24
            maps = {}
            for cell in range(cells):
                if r.random() < 0.6:
                    maps[cell] = [r.randrange(top) for _ in range(r.randint(0, count))]
            return dict(kind="mapper", name=self.name("map"), target=target, count=count, maps=maps)
        return target

    def grid(self, transparent_ok, W, H):
        r = self.r
        wide = r.random() < 0.08
        converter = not wide and r.random() < 0.3
        src = self.source(converter, wide)
        across, down = src["w"] // src["tw"], src["h"] // src["th"]
        tiles_in_bitmap = (across * down) & 0xFFFF
        width, height = (r.randint(1, 3), r.randint(1, 3)) if not wide else (r.randint(1, 4), r.randint(1, 3))
        shader = self.shader(src, transparent_ok, width * height)
        default = r.randrange(tiles_in_bitmap)
        past = r.random() < 0.15 and not dithers(shader)
        if past:
            default = tiles_in_bitmap + r.randint(0, 3)
        table = {}
        for cell in range(width * height):
            if r.random() < 0.5:
                table[cell] = r.randrange(tiles_in_bitmap)
        return dict(kind="grid", name=self.name("g"), src=src, shader=shader, width=width, height=height,
                    default=default, table=table, x=r.randint(-4, W // 2), y=r.randint(-4, H // 2),
                    flip_x=r.random() < 0.3, flip_y=r.random() < 0.3, transpose=r.random() < 0.3,
                    hidden=r.random() < 0.1,
                    top_left=(r.randrange(width), r.randrange(height)) if r.random() < 0.3 else (0, 0))

    def shape(self, W, H):
        r = self.r
        return dict(kind="shape", name=self.name("s"), x=r.randint(-3, W - 2), y=r.randint(-3, H - 2),
                    w=r.randint(1, 8), h=r.randint(1, 8), color=r.randrange(1 << 24))

    def group(self, depth, W, H):
        r = self.r
        members = []
        for i in range(r.randint(2, 4) if depth == 0 else r.randint(1, 3)):
            p = r.random()
            if depth < 2 and p < 0.25:
                members.append(self.group(depth + 1, W, H))
            elif p < 0.35:
                members.append(self.shape(W, H))
            else:
                members.append(self.grid(i > 0 or depth > 0, W, H))
        return dict(kind="group", name=self.name("G"), x=r.randint(-3, 6), y=r.randint(-3, 6),
                    scale=r.choice((1, 1, 1, 2, 3)) if depth < 2 else 1, hidden=r.random() < 0.08,
                    members=members)


def dithers(shader):
    if shader["kind"] == "mapper":
        return shader["target"]["dither"]
    return shader.get("dither", False)


def make_scene(rng, index):
    target = TARGETS[index % len(TARGETS)]
    W, H = rng.randint(12, 40), rng.randint(10, 32)
    gen = Gen(rng, index)
    root = gen.group(0, W, H)
    root["x"], root["y"], root["scale"], root["hidden"] = 0, 0, 1, False
    return dict(target=target, W=W, H=H, rotation=ROTATIONS[index % 4], root=root)


# --- the pyrun program -----------------------------------------------------------------

def walk(node):
    yield node
    for m in node.get("members", ()):
        yield from walk(m)


def emit_shader(lines, sh):
    if sh["kind"] == "palette":
        lines.append("%s = displayio.Palette(%d, dither=%r)" % (sh["name"], len(sh["colors"]), sh["dither"]))
        lines.append("for i, c in enumerate(%r): %s[i] = c" % (sh["colors"], sh["name"]))
        for i in sh["transparent"]:
            lines.append("%s.make_transparent(%d)" % (sh["name"], i))
    elif sh["kind"] == "converter":
        lines.append("%s = displayio.ColorConverter(input_colorspace=CS[%d], dither=%r)"
                     % (sh["name"], sh["fmt"], sh["dither"]))
        if sh["transparent"] is not None:
            lines.append("%s.make_transparent(%d)" % (sh["name"], sh["transparent"]))
    elif sh["kind"] == "mapper":
        emit_shader(lines, sh["target"])
        lines.append("%s = tilepalettemapper.TilePaletteMapper(%s, %d)" % (sh["name"], sh["target"]["name"],
                                                                          sh["count"]))


def shader_ref(g):
    sh = g["shader"]
    return "%s.pixel_shader" % g["src"]["name"] if sh["kind"] == "odb_shader" else sh["name"]


def emit_node(lines, node):
    if node["kind"] == "shape":
        lines.append("%s = _gfxtest.Shape(%d, %d, %d, %d, %d)" % (node["name"], node["x"], node["y"], node["w"],
                                                                   node["h"], node["color"]))
        return
    if node["kind"] == "group":
        lines.append("%s = displayio.Group(scale=%d, x=%d, y=%d)" % (node["name"], node["scale"], node["x"],
                                                                      node["y"]))
        for m in node["members"]:
            emit_node(lines, m)
            lines.append("%s.append(%s)" % (node["name"], m["name"]))
        if node["hidden"]:
            lines.append("%s.hidden = True" % node["name"])
        return
    src = node["src"]
    if src["kind"] == "odb":
        lines.append("%s = displayio.OnDiskBitmap(%r)" % (src["name"], src["name"] + ".bmp"))
    else:
        lines.append("%s = displayio.Bitmap(%d, %d, %d)" % (src["name"], src["w"], src["h"], src["count"]))
        lines.append("for i, v in enumerate(words(%r)): %s[i] = v" % (hex_words(src["values"]), src["name"]))
    emit_shader(lines, node["shader"])
    lines.append("%s = displayio.TileGrid(%s, pixel_shader=%s, width=%d, height=%d, tile_width=%d, tile_height=%d, "
                 "default_tile=%d, x=%d, y=%d)" % (node["name"], src["name"], shader_ref(node), node["width"],
                                                   node["height"], src["tw"], src["th"], node["default"], node["x"],
                                                   node["y"]))
    for cell, t in sorted(node["table"].items()):
        lines.append("%s[%d] = %d" % (node["name"], cell, t))
    sh = node["shader"]
    if sh["kind"] == "mapper":
        for cell, values in sorted(sh["maps"].items()):
            lines.append("%s[%d] = list(words(%r))" % (sh["name"], cell, hex_words(values)))
    if node["top_left"] != (0, 0):
        lines.append("_gfxtest.set_top_left(%s, %d, %d)" % ((node["name"],) + node["top_left"]))
    for flag, attr in (("flip_x", "flip_x"), ("flip_y", "flip_y"), ("transpose", "transpose_xy"),
                       ("hidden", "hidden")):
        if node[flag]:
            lines.append("%s.%s = True" % (node["name"], attr))


def scene_program(scene, index, general_path=False):
    name, kw, _ = scene["target"]
    lines = ["def scene_%d():" % index]
    body = ["t = _gfxtest.Target(%d%s)" % (kw["depth"], "".join(", %s=%r" % kv for kv in kw.items()
                                                                   if kv[0] != "depth"))]
    body.append("s = _gfxtest.Screen(%d, %d, t, rotation=%d, general_path=%r)"
                % (scene["W"], scene["H"], scene["rotation"], general_path))
    for m in scene["root"]["members"]:
        emit_node(body, m)
        body.append("s.root.append(%s)" % m["name"])
    body.append("s.refresh()")
    body.append("print('scene', %d, binascii.hexlify(s.frame()).decode())" % index)
    lines += ["    " + b for b in body]
    lines.append("scene_%d()" % index)
    lines.append("gc.collect()")
    return lines


def hex_words(values):
    """Long number lists travel as hex text (a literal would fill the frame stack)."""
    return np.array(values, "<u4").tobytes().hex()


PRELUDE = ["import displayio, tilepalettemapper, _gfxtest, binascii, gc",
           "from array import array",
           "def words(h): return array('I', binascii.unhexlify(h))",
           "CS = [getattr(displayio.Colorspace, n) for n in ('RGB888', 'RGB565', 'RGB555', 'RGB565_SWAPPED', "
           "'RGB555_SWAPPED', 'BGR565', 'BGR555', 'BGR565_SWAPPED', 'BGR555_SWAPPED', 'L8')]"]


def bmp_bytes(src):
    img = Image.new("RGB", (src["w"], src["h"]))
    img.putdata([((p >> 16) & 255, (p >> 8) & 255, p & 255) for p in src["pixels"]])
    buf = io.BytesIO()
    img.save(buf, format="BMP")
    return buf.getvalue()


def frames_of(out):
    return {int(l.split()[1]): binascii.unhexlify(l.split()[2]) for l in out if l.startswith("scene ")}


# --- the PIL reference -----------------------------------------------------------------

def decode_format(fmt, v):
    """A converter's input value as a colour word (the formats' bit layouts)."""
    v = v.astype(np.int64)
    if fmt in (3, 4, 7, 8):
        v = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF)
        fmt = {3: 1, 4: 2, 7: 5, 8: 6}[fmt]
    if fmt in (1, 5):
        r, g, b = (v >> 11) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3
    elif fmt in (2, 6):
        widen = lambda x: (x << 3) | (x >> 2)
        r, g, b = widen((v >> 10) & 0x1F), widen((v >> 5) & 0x1F), widen(v & 0x1F)
    elif fmt == 9:
        return (v & 0xFF) * 0x10101
    else:
        return v & 0xFFFFFF
    if fmt in (5, 6):
        r, b = b, r
    return (r << 16) | (g << 8) | b


def shade(sh, value, cell):
    """(colour word, opaque, dither) of source values through a shader."""
    if sh["kind"] == "odb_shader":
        return value, np.ones(value.shape, bool), False
    if sh["kind"] == "mapper":
        mapped = value.copy()
        count = sh["count"]
        for c, values in sh["maps"].items():
            table = np.arange(count) if sh["target"]["kind"] == "palette" else np.zeros(count, np.int64)
            table[:len(values)] = values
            sel = (cell == c) & (value < count)
            mapped[sel] = table[value[sel]]
        unmapped_cells = [c for c in range(int(cell.max()) + 1) if c not in sh["maps"]]
        if sh["target"]["kind"] == "converter":
            for c in unmapped_cells:
                sel = (cell == c) & (value < count)
                mapped[sel] = 0
        return shade(sh["target"], mapped, cell)
    if sh["kind"] == "palette":
        colors = np.array(sh["colors"], np.int64)
        n = len(colors)
        opaque = value < n
        idx = np.where(opaque, value, 0)
        for t in sh["transparent"]:
            opaque &= value != t
        return colors[idx], opaque, sh["dither"]
    opaque = np.ones(value.shape, bool) if sh["transparent"] is None else value != sh["transparent"]
    return decode_format(sh["fmt"], value), opaque, sh["dither"]


def grid_image(g, model, depth):
    """The grid's final panel values and opacity in its own pixels, before flips."""
    src = g["src"]
    tw, th, across = src["tw"], src["th"], src["w"] // src["tw"]
    if src["kind"] == "odb":
        vals = np.array(src["pixels"], np.int64).reshape(src["h"], src["w"])
    else:
        vals = np.array(src["values"], np.int64).reshape(src["h"], src["w"])
    ids = np.arange(1, src["w"] * src["h"] + 1, dtype=np.int32).reshape(src["h"], src["w"])
    src_img = Image.fromarray(ids, "I")
    w, h = g["width"], g["height"]
    pw, ph = w * tw, h * th
    grid = Image.new("I", (pw, ph), 0)
    cells = Image.new("I", (pw, ph), 0)
    tiles_in_bitmap = (across * (src["h"] // th)) & 0xFFFF
    default = g["default"] & (0xFF if tiles_in_bitmap <= 255 else 0xFFFF)
    table = [g["table"].get(i, default) for i in range(w * h)]
    tlx, tly = g["top_left"]
    for vy in range(h):
        for vx in range(w):
            cx, cy = (vx + tlx) % w, (vy + tly) % h
            t = table[cx + cy * w]
            bx, by = (t % across) * tw, (t // across) * th
            grid.paste(src_img.crop((bx, by, bx + tw, by + th)), (vx * tw, vy * th))
            cells.paste(Image.new("I", (tw, th), cx + cy * w), (vx * tw, vy * th))
    gid = np.array(grid, np.int64)
    cell = np.array(cells, np.int64)
    inside = gid > 0
    flat = np.where(inside, gid - 1, 0)
    value = np.where(inside, vals.reshape(-1)[flat], 0)
    sx, sy = flat % src["w"], flat // src["w"]
    colour, opaque, dith = shade(g["shader"], value, cell)
    if dith:
        colour = cm.dither(colour, depth, sx, sy)
    final = model(colour.astype(np.uint32)).astype(np.int64)
    cm._memo.clear()
    return final, opaque


def orient(img, g):
    if g["flip_x"]:
        img = img.transpose(T.FLIP_LEFT_RIGHT)
    if g["flip_y"]:
        img = img.transpose(T.FLIP_TOP_BOTTOM)
    if g["transpose"]:
        img = img.transpose(T.TRANSPOSE)
    return img


def compose(node, canvas, ox, oy, s, model, depth):
    if node["kind"] == "group":
        if node["hidden"]:
            return
        nx, ny, ns = ox + node["x"] * s, oy + node["y"] * s, s * node["scale"]
        for m in node["members"]:
            compose(m, canvas, nx, ny, ns, model, depth)
        return
    px, py = ox + node["x"] * s, oy + node["y"] * s
    if node["kind"] == "shape":
        v = int(model(np.array([node["color"]], np.uint32))[0])
        cm._memo.clear()
        canvas.paste(Image.new("I", (node["w"] * s, node["h"] * s), v), (px, py))
        return
    if node["hidden"]:
        return
    final, opaque = grid_image(node, model, depth)
    img = orient(Image.fromarray(final.astype(np.int32), "I"), node)
    mask = orient(Image.fromarray(np.where(opaque, 255, 0).astype(np.uint8), "L"), node)
    if s != 1:
        img = img.resize((img.width * s, img.height * s), Image.Resampling.NEAREST)
        mask = mask.resize((mask.width * s, mask.height * s), Image.Resampling.NEAREST)
    canvas.paste(img, (px, py), mask)


def frame_geometry(scene):
    kw = scene["target"][1]
    W, H = scene["W"], scene["H"]
    pw, ph = (H, W) if scene["rotation"] in (90, 270) else (W, H)
    fw, fh = pw, ph
    if kw["depth"] < 8:
        p = 8 // kw["depth"]
        if kw.get("pixels_in_byte_share_row"):
            fw = -(-pw // p) * p
        else:
            fh = -(-ph // p) * p
    return pw, ph, fw, fh


# Room around the logical display: packed frames run past the panel's edge to
# whole bytes, and layers draw there too.
MARGIN = 8


def render(scene):
    """Panel values (frame rows x columns) of the scene, drawn by PIL."""
    name, kw, model = scene["target"]
    canvas = Image.new("I", (scene["W"] + 2 * MARGIN, scene["H"] + 2 * MARGIN), 0)
    for m in scene["root"]["members"]:
        compose(m, canvas, MARGIN, MARGIN, 1, model, kw["depth"])
    rot = {0: None, 90: T.ROTATE_270, 180: T.ROTATE_180, 270: T.ROTATE_90}[scene["rotation"]]
    if rot is not None:
        canvas = canvas.transpose(rot)
    pw, ph, fw, fh = frame_geometry(scene)
    # Panel (X, Y) is rotated canvas (X + MARGIN, Y + MARGIN) at every rotation.
    canvas = canvas.crop((MARGIN, MARGIN, MARGIN + fw, MARGIN + fh))
    return np.array(canvas, np.int64) & 0xFFFFFFFF


def packed_positions(kw, h, w):
    """Packed depths: the remapped index and bit shift of each pixel, row-major."""
    d = kw["depth"]
    p = 8 // d
    r, c = np.divmod(np.arange(h * w), w)
    j = np.arange(h * w) if kw.get("pixels_in_byte_share_row") else c * p + (r // p) * p * w + r % p
    shift = (j % p) * d
    if kw.get("reverse_pixels_in_byte"):
        shift = (p - 1) * d - shift
    return j, shift


def pack(values, kw):
    """The fill contract's layout of a whole frame of panel values."""
    d = kw["depth"]
    h, w = values.shape
    flat = values.reshape(-1).astype(np.int64)
    if d >= 8:
        width = {8: 1, 16: 2, 24: 3, 32: 4}[d]
        as_bytes = flat.astype("<u4").view(np.uint8).reshape(-1, 4)[:, :width]
        return as_bytes.tobytes()
    p = 8 // d
    j, shift = packed_positions(kw, h, w)
    out = np.zeros((j.max() // p) + 1, np.int64)
    np.bitwise_or.at(out, j // p, (flat << shift) & 0xFF)
    return out.astype(np.uint8).tobytes()


def unpack(data, kw, h, w):
    d = kw["depth"]
    if d >= 8:
        width = {8: 1, 16: 2, 24: 3, 32: 4}[d]
        b = np.frombuffer(data, np.uint8)[:h * w * width].reshape(-1, width).astype(np.int64)
        return sum(b[:, k] << (8 * k) for k in range(width)).reshape(h, w)
    p = 8 // d
    j, shift = packed_positions(kw, h, w)
    b = np.frombuffer(data, np.uint8).astype(np.int64)
    return ((b[j // p] >> shift) & ((1 << d) - 1)).reshape(h, w)


def save_failure(outdir, label, ours, theirs):
    os.makedirs(outdir, exist_ok=True)
    top = max(int(ours.max()), int(theirs.max()), 1)
    as_img = lambda a: Image.fromarray((a * 255 // top).astype(np.uint8), "L").resize(
        (a.shape[1] * 4, a.shape[0] * 4), Image.Resampling.NEAREST)
    as_img(ours).save(os.path.join(outdir, label + "_ours.png"))
    as_img(theirs).save(os.path.join(outdir, label + "_pil.png"))
    diff = np.where(ours != theirs, 255, 0).astype(np.uint8)
    Image.fromarray(diff, "L").resize((diff.shape[1] * 4, diff.shape[0] * 4), Image.Resampling.NEAREST).save(
        os.path.join(outdir, label + "_diff.png"))


def check_pil(pyrun, seed, count, outdir):
    rng = random.Random(seed)
    scenes = [make_scene(rng, i) for i in range(count)]
    lines, files = list(PRELUDE), {}
    for i, sc in enumerate(scenes):
        lines += scene_program(sc, i)
        for node in walk(sc["root"]):
            if node["kind"] == "grid" and node["src"]["kind"] == "odb":
                files[node["src"]["name"] + ".bmp"] = bmp_bytes(node["src"])
    got = frames_of(run_with_files(pyrun, files, lines, timeout=600))
    failures = []
    for i, sc in enumerate(scenes):
        kw = sc["target"][1]
        want_values = render(sc)
        want = pack(want_values, kw)
        if got.get(i) != want:
            label = "scene%d_%s_r%d" % (i, sc["target"][0], sc["rotation"])
            failures.append("%s (seed %d) differs from PIL" % (label, seed))
            if got.get(i) is not None and len(got[i]) == len(want):
                h, w = want_values.shape
                save_failure(outdir, label, unpack(got[i], kw, h, w), want_values)
    return failures


# --- row path against general path -------------------------------------------------------

def widen(rng, node):
    """Gives a grid a source of wide tiles (32 to 64 pixels), so that rows run
    long enough for the converter's 32-pixel block copies."""
    src = node["src"]
    if src["kind"] != "bitmap" or node["table"] and max(node["table"].values()) > 255:
        return
    tw, th, across, down = rng.choice((32, 40, 64)), rng.choice((1, 2, 3)), rng.randint(1, 2), rng.randint(1, 2)
    src.update(w=tw * across, h=th * down, tw=tw, th=th)
    if src["count"] == 65536:
        pick = lambda: rng.choice((0xFFFF, 0, rng.randrange(65536), rng.randrange(65536)))
    else:
        pick = lambda: rng.randrange(src["count"])
    src["values"] = [pick() for _ in range(src["w"] * src["h"])]
    tiles = across * down
    node["default"] %= tiles
    node["table"] = {c: t % tiles for c, t in node["table"].items()}
    node["x"] = rng.choice((0, 0, rng.randint(-40, 40)))


def fast_scene(rng, index):
    """A 16-bit scene whose grids take the row path: scale 1, 8/16-bit bitmaps
    through non-dithering palettes, RGB565 (plain or swapped) through converters
    with transparent values above, at and below 0xFFFF; wide tiles on displays
    whose rows are whole mask words."""
    sc = make_scene(rng, index)
    sc["target"] = TARGETS[index % 2]
    sc["rotation"] = ROTATIONS[(index // 2) % 4]
    sc["W"], sc["H"] = rng.choice((64, 96, 100)), rng.randint(8, 20)
    for node in walk(sc["root"]):
        if node["kind"] == "group":
            node["scale"] = 1
        if node["kind"] != "grid":
            continue
        sh = node["shader"]
        if sh["kind"] == "mapper":
            sh = node["shader"] = sh["target"]
        if rng.random() < 0.6:
            widen(rng, node)
        if sh["kind"] == "palette":
            sh["dither"] = False
        elif sh["kind"] == "converter":
            sh["dither"] = False
            sh["fmt"] = rng.choice((1, 3))
            sh["transparent"] = rng.choice((None, 0x10000, 0xFFFF, rng.choice(node["src"]["values"])))
    # An opaque backdrop shows any pixel a grid drew without claiming it.
    sc["root"]["members"].insert(0, dict(kind="shape", name="back%d" % index, x=0, y=0, w=sc["W"], h=sc["H"],
                                         color=rng.randrange(1 << 24)))
    return sc


def check_paths(pyrun, seed, count):
    """Frames, and single fills over pre-set masks, on both paths."""
    rng = random.Random(seed ^ 0x5EED)
    lines, files = list(PRELUDE), {}
    for i in range(count):
        sc = fast_scene(rng, i)
        for node in walk(sc["root"]):
            if node["kind"] == "grid" and node["src"]["kind"] == "odb":
                files[node["src"]["name"] + ".bmp"] = bmp_bytes(node["src"])
        pw, ph, _, _ = frame_geometry(sc)
        x1, y1 = rng.randrange(pw), rng.randrange(ph)
        x2, y2 = rng.randint(x1 + 1, pw), rng.randint(y1 + 1, ph)
        n = (x2 - x1) * (y2 - y1) // 32 + 1
        mask = [rng.randrange(1 << 32) if rng.random() < 0.5 else 0 for _ in range(n)]
        for gp in (False, True):
            prog = scene_program(sc, 2 * i + gp, gp)
            prog.insert(-2, "    print('fill', %d, s.fill(%d, %d, %d, %d, %r))" % (2 * i + gp, x1, y1, x2, y2, mask))
            lines += prog
    out = run_with_files(pyrun, files, lines, timeout=600)
    frames = frames_of(out)
    fill_lines = {int(l.split()[1]): l.split(None, 2)[2] for l in out if l.startswith("fill ")}
    failures = []
    for i in range(count):
        if frames.get(2 * i) is None or frames.get(2 * i) != frames.get(2 * i + 1):
            failures.append("row path frame %d (seed %d) differs from the general path" % (i, seed))
        if fill_lines.get(2 * i) is None or fill_lines.get(2 * i) != fill_lines.get(2 * i + 1):
            failures.append("row path fill %d (seed %d) differs from the general path" % (i, seed))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--scenes", type=int, default=144)
    ap.add_argument("--path-scenes", type=int, default=300)
    ap.add_argument("--out", default="layers_failures")
    a = ap.parse_args()
    failures = check_pil(a.pyrun, a.seed, a.scenes, a.out)
    failures += check_paths(a.pyrun, a.seed, a.path_scenes)
    return report("check_displayio_layers", failures)


if __name__ == "__main__":
    sys.exit(main())
