#!/usr/bin/python3
"""The picture pipeline side by side with the host's libraries: 19 jobs on
320 x 240 pictures (unless said), each done by the board's modules on
build/pyrun --drive and by its reference(s) on /usr/bin/python3 (PIL, NumPy,
SciPy), 23 figures in all.

How it measures. The board's time of a job is the CPU time (user + system) of
a pyrun process that sets the job up and then runs it N times, less that of
the same program run 0 times, over N: start-up, compiling and set-up cancel
out. A reference's time is the host's process CPU time of N calls in this
process, over N. Each figure is the median of five rounds; a round runs the
board's job, then each of its references, so the two alternate and share the
machine's load. N is raised after the first round until a run takes about
0.3 s (--target). The ratio is the board's time over the reference's; the
summary gives the geometric mean over the figures and the highest ratio.
Pictures are made here (seeded), the same for both sides; files (BMP, JPEG,
GIF) sit on the board's drive for pyrun and in a folder for the host.

What each side made is checked first (--no-check leaves it out): the board's
job runs once after its set-up and prints its output's bytes, and each
reference runs once from the same start; where both make the same thing
exactly (fill, blits, the on-disk bitmap, the palette grid, JPEG, the pixel
loops, sprites) the bytes must be equal or the script stops, and where they
draw it by other arithmetic (vector shapes, dither, rotozoom, alphablend,
lines, circles) the share of equal pixels is shown.

The jobs, and where a reading of "the same job" had to be chosen:
  fill         Bitmap(320, 240, 65536).fill(v); NumPy a.fill(v) of a uint16
               array; PIL paste of the colour over the whole of an I;16 image
               (PIL 9.4 stores the colour's low byte in both bytes of each
               pixel: the same bytes written, other values).
  skip blit    bitmaptools.blit of a 16-bit picture whose key pixels (index 0,
               in 16 x 16 blocks, one block in three) are skipped, with
               skip_source_index=0; NumPy copyto(d, s, where=s != 0), the mask
               made in the call as a user writes it.
  odb          OnDiskBitmap of a 24-bit BMP on the drive through a TileGrid,
               full refresh of a 320 x 240 RGB565 panel (_gfxtest.Screen);
               PIL open + load of the file, packed to RGB565 with NumPy.
  palette      an 8-bit Bitmap + 256-colour Palette TileGrid, full refresh into
               RGB565; the NumPy lookup table of the palette's RGB565 values
               indexed by the 8-bit array.
  vectorio     the 51-shape scene of vectorio_figures.py (background, 20
               rectangles, 20 circles, 10 polygons), full refresh into RGB565;
               PIL ImageDraw of the same shapes on an RGB image.
  dither       bitmaptools.dither Floyd-Steinberg of the RGB565 picture into a
               1-bit bitmap; PIL convert('1') of the RGB picture.
  rotozoom     bitmaptools.rotozoom of the 16-bit picture into a 16-bit bitmap,
               angle 0.3, scale 1.3 about the centres; PIL transform(AFFINE,
               NEAREST) of the RGB picture with the same mapping, sampled at
               the same points (PIL maps pixel centres: the coefficients take
               half a pixel back).
  alphablend   bitmaptools.alphablend of two RGB565 pictures at 0.5 (source 2
               at alpha 0.5 over source 1 at alpha 0.5: a third and two
               thirds); PIL Image.blend of the two RGB pictures at 2/3, which
               makes that picture.
  jpeg 1280    jpegio decode of a 1280 x 960 baseline 4:2:0 JPEG (quality 75)
               from a file on the drive into a 16-bit bitmap (open and
               decode); PIL Image.open(path).load().
  blit         bitmaptools.blit of a whole 16-bit bitmap onto another; NumPy
               copyto of uint16 arrays; PIL paste of an I;16 image.
  set pixels   a Python function storing b[x, y] = 5 over every pixel of a
               16-bit bitmap; on CPython the same loop with PIL's putpixel on
               an I;16 image (PIL's call for one pixel), and over a NumPy
               uint16 array a[y, x].
  get pixels   the same loops summing every pixel read (PIL getpixel).
  (Per-pixel loops count as two jobs, setting and reading, which makes the
  19; the full-frame blit and the two loops have a NumPy and a PIL reference
  each, which makes the 23 figures.)
  sprites      16 TileGrids of 32 x 32 tiles from one 8-bit sprite sheet
               (index 0 transparent) over a full-panel 8-bit background; each
               frame moves every sprite 3 pixels right, steps its tile and
               refreshes the dirty areas into RGB565; PIL composes each frame
               as a program without dirty tracking does: a copy of the RGB
               background, then every sprite's tile pasted under its mask.
  lines        40 bitmaptools.draw_line diagonals across a 16-bit bitmap; PIL
               ImageDraw.line of the same lines on an I;16 image.
  circles      20 bitmaptools.draw_circle outlines (radius 10 to 105) on a
               16-bit bitmap; PIL ImageDraw.ellipse outlines of the same
               circles on an I;16 image.
  morph        bitmapfilter.morph 3 x 3 of the RGB565 picture; SciPy
               ndimage.correlate of the three channels with the same kernel.
  jpeg 320     jpegio decode of a 320 x 240 4:2:0 JPEG from a file on the
               drive; PIL Image.open(path).load().
  gif frames   OnDiskGif.next_frame of an 8-frame 320 x 240 animation on the
               drive (RGB565 output), per frame; PIL seek and load of each
               frame in order, the file opened once as the board's is.
  gif writing  gifio.GifWriter.add_frame of the RGB565 picture into a BytesIO;
               PIL save as GIF of the same picture quantised to 128 colours
               (the quantising outside the timing). Not the same work: the
               board's writer sends every code uncompressed (a clear code
               before each 126), PIL's compresses them by LZW.

Run: /usr/bin/python3 bench/picture_figures.py [--pyrun build/pyrun]
[--only REGEX] [--rounds 5] [--target 0.3]

Figures (ratio board / reference). Before: main at 467aa49, profile-guided
build, one run. After: main at 89eea26 (the bitmap, bitmap tools and JPEG
work), profile-guided build, two runs. Both taken with the machine shared by
eight engineers building (load average 42-52 on 15 cores), so each ratio
moves by 10-30 % from run to run.
  job          reference                       before   after (two runs)
  fill         NumPy a.fill                      4.54   0.38  0.48
  fill         PIL paste of a colour             6.43   0.42  0.44
  skip blit    NumPy copyto(where=)              7.67   0.15  0.15
  odb          PIL open+load, NumPy RGB565       4.70   4.12  5.44
  palette      NumPy lookup table                4.34   1.64  2.01
  vectorio     PIL ImageDraw                    10.98   6.69 10.43
  dither       PIL convert('1')                  3.25   0.85  0.85
  rotozoom     PIL transform AFFINE NEAREST      2.57   0.59  0.71
  alphablend   PIL Image.blend                   1.92   0.45  0.31
  jpeg 1280    PIL open+load                     1.26   0.90  0.98
  blit         NumPy copyto                      1.12   0.73  0.91
  blit         PIL paste                         0.76   0.58  0.64
  set pixels   PIL putpixel                      0.10   0.13  0.11
  set pixels   NumPy a[y, x]                     0.62   0.74  0.61
  get pixels   PIL getpixel                      0.19   0.25  0.10
  get pixels   NumPy a[y, x]                     0.61   0.42  0.22
  sprites      PIL paste under masks             2.17   1.10  1.43
  lines        PIL ImageDraw.line                0.55   0.44  0.46
  circles      PIL ImageDraw.ellipse             0.21   0.10  0.17
  morph        SciPy correlate x 3               0.51   0.69  0.83
  jpeg 320     PIL open+load                     0.83   0.80  0.98
  gif frames   PIL seek+load                     0.85   0.86  0.90
  gif writing  PIL save GIF                      0.11   0.11  0.09
  geometric mean                                 1.19   0.57  0.58

Round three (the board against each reference, profile-guided builds). Start:
main at 82766f1 (TileGrid row tables, the on-disk bitmap's window, vector
shapes by runs, the layer fills), the references as they were then, two runs
at load average 36-48 on 15 cores. Final: the polygon rows, the Group walk's
type runs and the on-disk 24-bit stretches added (built at d97ba46), the
references as the output check set them (rotozoom sampled at the board's
points, alphablend against PIL's blend at 2/3, the GIF file opened once), two
runs at load average 21-27. The vector scene moves most from run to run
(0.87 and 1.24 at one load).
  job          reference                       start (two)  final (two)
  fill         NumPy a.fill                    0.31  0.49  0.30  0.55
  fill         PIL paste of a colour           0.52  0.51  0.52  0.58
  skip blit    NumPy copyto(where=)            0.13  0.14  0.11  0.15
  odb          PIL open+load, NumPy RGB565     0.93  0.98  0.88  0.96
  palette      NumPy lookup table              0.35  0.54  0.48  0.49
  vectorio     PIL ImageDraw                   1.41  1.46  0.87  1.24
  dither       PIL convert('1')                0.82  0.83  0.83  0.83
  rotozoom     PIL transform AFFINE NEAREST    0.58  0.58  0.65  0.63
  alphablend   PIL Image.blend                 0.40  0.41  0.42  0.44
  jpeg 1280    PIL open+load                   0.92  0.95  0.81  0.87
  blit         NumPy copyto                    0.76  0.95  0.75  0.73
  blit         PIL paste                       0.65  0.78  0.64  0.68
  set pixels   PIL putpixel                    0.05  0.08  0.09  0.13
  set pixels   NumPy a[y, x]                   0.30  0.50  0.57  0.87
  get pixels   PIL getpixel                    0.13  0.13  0.14  0.12
  get pixels   NumPy a[y, x]                   0.31  0.32  0.29  0.32
  sprites      PIL paste under masks           0.99  0.95  0.72  0.91
  lines        PIL ImageDraw.line              0.59  0.43  0.37  0.44
  circles      PIL ImageDraw.ellipse           0.15  0.14  0.12  0.13
  morph        SciPy correlate x 3             0.60  0.44  0.81  0.93
  jpeg 320     PIL open+load                   0.66  0.73  0.83  0.75
  gif frames   PIL seek+load                   0.66  0.97  0.88  1.09
  gif writing  PIL save GIF                    0.12  0.09  0.09  0.08
  geometric mean                               0.41  0.45  0.42  0.48"""
import argparse
import io
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ref"))
from check_jpegio import picture  # noqa: E402
from displayio_figures import HEAP, cpu_run, repeated  # noqa: E402
from gifio_figures import animation  # noqa: E402
from layers_figures import PALETTE  # noqa: E402
import vectorio_figures  # noqa: E402

W, H = 320, 240


# --- pictures ----------------------------------------------------------------------------

def rgb565(img):
    a = np.asarray(img.convert("RGB")).astype(np.uint16)
    return ((a[..., 0] >> 3) << 11) | ((a[..., 1] >> 2) << 5) | (a[..., 2] >> 3)


def from565(a):
    r, g, b = (a >> 11) & 31, (a >> 5) & 63, a & 31
    return Image.fromarray(np.dstack([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)]).astype(np.uint8),
                           "RGB")


def keyed(a):
    """[a] with index 0 in one 16 x 16 block in three, and never elsewhere."""
    y, x = np.mgrid[0:a.shape[0], 0:a.shape[1]]
    out = np.where(a == 0, 1, a).astype(np.uint16)
    out[((x >> 4) + (y >> 4)) % 3 == 0] = 0
    return out


def indices8(w, h, step):
    y, x = np.mgrid[0:h, 0:w]
    return ((x * step + y) & 255).astype(np.uint8)


def palette_rgb(n):
    return [(i * 0x010305 + 0x203040) & 0xFFFFFF for i in range(n)]


class Pictures:
    def __init__(self, folder):
        rng = np.random.default_rng(7)
        self.rgb = picture(rng, W, H)
        self.rgb2 = picture(rng, W, H)
        self.p16 = rgb565(self.rgb)
        self.p16b = rgb565(self.rgb2)
        # What the references see is what the board's bitmaps hold.
        self.rgb, self.rgb2 = from565(self.p16), from565(self.p16b)
        self.k16 = keyed(self.p16)
        self.idx = indices8(W, H, 1)
        self.files = {}
        for name, data in (("p24.bmp", self.bmp()), ("big.jpg", self.jpeg(rng, 1280, 960)),
                           ("small.jpg", self.jpeg(rng, W, H)), ("anim.gif", animation())):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            self.files[name] = path

    def bmp(self):
        out = io.BytesIO()
        self.rgb.save(out, "BMP")
        return out.getvalue()

    @staticmethod
    def jpeg(rng, w, h):
        out = io.BytesIO()
        picture(rng, w, h).save(out, "JPEG", quality=75, subsampling=2)
        return out.getvalue()


def put_on_drive(pyrun, flash, files):
    """Writes [files] (name to host path) to the drive of the flash file [flash]."""
    for name, path in files.items():
        with open(path, "rb") as f:
            data = f.read()
        # In pieces, so that no program holds a text of the whole file.
        step = 1 << 16
        with tempfile.TemporaryDirectory() as d:
            prog = os.path.join(d, "w.py")
            with open(prog, "w") as f:
                f.write("f = open('/%s', 'wb')\n" % name)
                for i in range(0, len(data), step):
                    f.write("f.write(bytes.fromhex('%s'))\n" % data[i:i + step].hex())
                f.write("f.close()\n")
            p = subprocess.run([pyrun, *HEAP, "--drive=" + flash, prog], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            if p.returncode != 0:
                sys.exit("could not write %s to the drive: %s" % (name, p.stdout.decode()[-500:]))


# --- the board's side ---------------------------------------------------------------------

PRELUDE = """import displayio, bitmaptools as bt, _gfxtest
from array import array
CS = displayio.Colorspace
def bitmap(w, h, count, hexdata=None):
    b = displayio.Bitmap(w, h, count)
    if hexdata is not None:
        bt.arrayblit(b, array('H' if count > 256 else 'B', bytes.fromhex(hexdata)))
    return b
""" + PALETTE


def bm(name, a, count):
    return "%s = bitmap(%d, %d, %d, %r)\n" % (name, a.shape[1], a.shape[0], count,
                                               a.astype("<u2" if count > 256 else "u1").tobytes().hex())


def sprite_sheet():
    """8 tiles of 32 x 32 in a 128 x 64 sheet: discs of index 1..255 on index 0."""
    y, x = np.mgrid[0:64, 0:128]
    cx, cy = (x & 31) - 15.5, (y & 31) - 15.5
    disc = cx * cx + cy * cy < 15 * 15
    return np.where(disc, ((x * 3 + y * 5) % 255) + 1, 0).astype(np.uint8)


SPRITES = 16


def sprite_start(i):
    return (i * 37) % 288, (i * 53) % 208, i % 8


def lines():
    return [(0, i, 319, 239 - i) for i in range(40)]


def circles():
    return [(40 + (i * 47) % 240, 30 + (i * 29) % 180, 10 + 5 * i) for i in range(20)]


MORPH = [1, 2, 1, 2, 4, 2, 1, 2, 1]

# alphablend at 0.5 lays source 2 at alpha 0.5 over source 1 at alpha 0.5, so
# the picture is a third of source 1 and two thirds of source 2: PIL's blend
# with that weight makes it (each field within one step of the board's).
BLEND = 2 / 3


# --- the references -----------------------------------------------------------------------

def pil_i16(a):
    return Image.frombytes("I;16", (a.shape[1], a.shape[0]), a.astype("<u2").tobytes())


def roto_coeffs(angle, scale):
    # Destination (x, y) takes the source pixel at the centre plus the offset
    # from the destination's centre rotated back by [angle] and shrunk by
    # [scale]. PIL maps a pixel's centre (x + 0.5, y + 0.5); the board's
    # rotozoom maps (x, y) itself, so the constant terms take half a step back.
    c, s = math.cos(angle) / scale, math.sin(angle) / scale
    cx, cy = W / 2, H / 2
    return (c, s, cx - c * cx - s * cy - (c + s) / 2, -s, c, cy + s * cx - c * cy - (c - s) / 2)


def reading(run, output, differs=None):
    """[run] with [output](result) attached: the bytes of what one call made,
    laid out as the board's job leaves them, for the output check; [differs]
    says why an exact job's reference makes other bytes, where it does."""
    run.output, run.differs = output, differs
    return run


def le16(img):
    """An RGB picture as the board's RGB565 pixels, least significant byte first."""
    return rgb565(img).astype("<u2").tobytes()


def ref_fill_numpy():
    a = np.zeros((H, W), np.uint16)
    return reading(lambda: a.fill(0x1234), lambda _: a.tobytes())


def ref_fill_pil():
    im = pil_i16(np.zeros((H, W), np.uint16))
    return reading(lambda: im.paste(0x1234, (0, 0, W, H)), lambda _: im.tobytes(),
                   "PIL 9.4 pastes the colour's low byte into both bytes of each I;16 pixel (0x3434): "
                   "the same 153,600 bytes stored")


def ref_skip_blit(pics):
    a, k = pics.p16b.copy(), pics.k16.copy()
    return reading(lambda: np.copyto(a, k, where=k != 0), lambda _: a.tobytes())


def ref_blit_numpy(pics):
    a, s = pics.p16b.copy(), pics.p16.copy()
    return reading(lambda: np.copyto(a, s), lambda _: a.tobytes())


def ref_blit_pil(pics):
    im, src = pil_i16(pics.p16b), pil_i16(pics.p16)
    return reading(lambda: im.paste(src, (0, 0)), lambda _: im.tobytes())


def ref_jpeg(pics, name):
    path = pics.files[name]

    def run():
        im = Image.open(path)
        im.load()
        return im
    # The board's bitmap holds RGB565 with the bytes exchanged, as a display takes it.
    return reading(run, lambda im: rgb565(im).astype(">u2").tobytes())


def ref_setp_pil():
    im = pil_i16(np.zeros((H, W), np.uint16))

    def run():
        for y in range(H):
            for x in range(W):
                im.putpixel((x, y), 5)
    return reading(run, lambda _: im.tobytes())


def ref_setp_numpy():
    a = np.zeros((H, W), np.uint16)

    def run():
        for y in range(H):
            for x in range(W):
                a[y, x] = 5
    return reading(run, lambda _: a.tobytes())


def ref_getp_pil(pics):
    im = pil_i16(pics.p16)

    def run():
        s = 0
        for y in range(H):
            for x in range(W):
                s += im.getpixel((x, y))
        return s
    return reading(run, lambda total: str(total).encode())


def ref_getp_numpy(pics):
    a = pics.p16.copy()

    def run():
        s = 0
        for y in range(H):
            for x in range(W):
                s += a[y, x]
        return s
    return reading(run, lambda total: str(total).encode())


def ref_sprites(pics):
    pal = palette_rgb(256)
    lut = np.array([[(c >> 16) & 255, (c >> 8) & 255, c & 255] for c in pal], np.uint8)
    bg = Image.fromarray(lut[indices8(W, H, 3)], "RGB")
    sheet = sprite_sheet()
    rgba = np.dstack([lut[sheet], np.where(sheet == 0, 0, 255).astype(np.uint8)])
    tiles = [Image.fromarray(rgba[(t // 4) * 32:(t // 4) * 32 + 32, (t % 4) * 32:(t % 4) * 32 + 32].copy(), "RGBA")
             for t in range(8)]
    state = [list(sprite_start(i)) for i in range(SPRITES)]

    def run():
        frame = bg.copy()
        for s in state:
            s[0] = (s[0] + 3) % 288
            s[2] = (s[2] + 1) % 8
            frame.paste(tiles[s[2]], (s[0], s[1]), tiles[s[2]])
        return frame
    return reading(run, le16)


def ref_lines():
    im = pil_i16(np.zeros((H, W), np.uint16))
    d = ImageDraw.Draw(im)

    def run():
        for ln in lines():
            d.line(ln, fill=7)
    return reading(run, lambda _: im.tobytes())


def ref_circles():
    im = pil_i16(np.zeros((H, W), np.uint16))
    d = ImageDraw.Draw(im)

    def run():
        for x, y, r in circles():
            d.ellipse([x - r, y - r, x + r, y + r], outline=7)
    return reading(run, lambda _: im.tobytes())


def ref_morph(pics):
    p = pics.p16
    chans = [((p >> 11) & 31).astype(np.int32), ((p >> 5) & 63).astype(np.int32), (p & 31).astype(np.int32)]
    k = np.array(MORPH, np.int32).reshape(3, 3)
    return lambda: [ndimage.correlate(c, k, mode="nearest") for c in chans]


def ref_gif_frames(pics):
    # Opened once, as the board's OnDiskGif is: n_frames reads the whole file
    # to count the frames, which the board's player never does. Seeking back
    # to frame 0 starts again from the first frame, as next_frame does after
    # the last one.
    im = Image.open(pics.files["anim.gif"])
    frames = im.n_frames

    def run():
        for k in range(frames):
            im.seek(k)
            im.load()
    return run


def ref_gif_write(pics):
    q = pics.rgb.quantize(128)
    return lambda: q.save(io.BytesIO(), "GIF")


def ref_odb(pics):
    path = pics.files["p24.bmp"]

    def run():
        im = Image.open(path)
        im.load()
        a = np.asarray(im).astype(np.uint16)
        return ((a[..., 0] >> 3) << 11) | ((a[..., 1] >> 2) << 5) | (a[..., 2] >> 3)
    return reading(run, lambda a: a.astype("<u2").tobytes())


def ref_palette():
    idx = indices8(W, H, 1)
    lut = rgb565(Image.fromarray(np.array([[((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in palette_rgb(256)]],
                                          np.uint8), "RGB"))[0]
    return reading(lambda: lut[idx], lambda a: a.astype("<u2").tobytes())


# --- the table of jobs --------------------------------------------------------------------

class Job:
    """[setup] and [body] are the board's program (PRELUDE comes first); refs
    are (label, maker) pairs whose maker returns the call to time. [out] is the
    board's expression for the bytes the body made (None: not compared); each
    reference's call then carries an output reader (see reading). [exact]: the
    bytes must be equal; else the share of equal [elem]-byte pixels is shown."""

    def __init__(self, name, setup, body, reps, refs, out=None, exact=True, elem=2):
        self.name, self.setup, self.body, self.reps, self.refs = name, setup, body, reps, refs
        self.out, self.exact, self.elem = out, exact, elem


def jobs(pics):
    roto = roto_coeffs(0.3, 1.3)
    sheet = sprite_sheet()
    sprites = ("s = _gfxtest.Screen(320, 240, _gfxtest.Target(16))\n" + bm("bgi", indices8(W, H, 3), 256) +
               bm("sheet", sheet, 256) + "s.root.append(displayio.TileGrid(bgi, pixel_shader=palette(256)))\n"
               "sp = palette(256, (0,))\nS = []\n"
               "for x, y, t in %r:\n"
               "    g = displayio.TileGrid(sheet, pixel_shader=sp, tile_width=32, tile_height=32, x=x, y=y)\n"
               "    g[0] = t\n    S.append(g)\n    s.root.append(g)\n"
               "s.refresh()\n" % [sprite_start(i) for i in range(SPRITES)])
    sprite_body = "for g in S:\n    g.x = (g.x + 3) % 288\n    g[0] = (g[0] + 1) % 8\ns.refresh()"
    screen = "s = _gfxtest.Screen(320, 240, _gfxtest.Target(16))\n"
    ondisk = screen + ("o = displayio.OnDiskBitmap('/p24.bmp')\n"
                       "s.root.append(displayio.TileGrid(o, pixel_shader=o.pixel_shader))\ns.refresh()\n")
    pal_grid = screen + bm("b8", pics.idx, 256) + ("s.root.append(displayio.TileGrid(b8, pixel_shader=palette(256)))\n"
                                                   "s.refresh()\n")
    shapes = vectorio_figures.scene()
    vector = vectorio_figures.program(shapes).replace("import displayio, vectorio, _gfxtest", "import vectorio")
    loops = ("def setp(b):\n    for y in range(240):\n        for x in range(320):\n            b[x, y] = 5\n"
             "def getp(b):\n    s = 0\n    for y in range(240):\n        for x in range(320):\n"
             "            s += b[x, y]\n    return s\n")
    return [
        Job("fill", "b = bitmap(320, 240, 65536)\n", "b.fill(0x1234)", 20000,
            [("NumPy a.fill", ref_fill_numpy), ("PIL paste of a colour", ref_fill_pil)], "bytes(b)"),
        Job("skip blit", bm("d", pics.p16b, 65536) + bm("k", pics.k16, 65536),
            "bt.blit(d, k, 0, 0, skip_source_index=0)", 2000,
            [("NumPy copyto(where=)", lambda: ref_skip_blit(pics))], "bytes(d)"),
        Job("odb", ondisk, "s.refresh(True)", 20, [("PIL open+load, NumPy RGB565", lambda: ref_odb(pics))],
            "s.frame()"),
        Job("palette", pal_grid, "s.refresh(True)", 200, [("NumPy lookup table", ref_palette)], "s.frame()"),
        Job("vectorio", vector, "s.refresh(True)", 50,
            [("PIL ImageDraw", lambda: reading(lambda: vectorio_figures.pil_draw(shapes), le16))], "s.frame()",
            exact=False),
        Job("dither", bm("p", pics.p16, 65536) + "d1 = bitmap(320, 240, 2)\n",
            "bt.dither(d1, p, CS.RGB565, bt.DitherAlgorithm.FloydStenberg)", 200,
            [("PIL convert('1')", lambda: reading(lambda: pics.rgb.convert("1"),
                                                  lambda im: np.asarray(im).astype(np.uint8).tobytes()))],
            "bytes(d1[i] for i in range(320 * 240))", exact=False, elem=1),
        Job("rotozoom", bm("p", pics.p16, 65536) + "d = bitmap(320, 240, 65536)\n",
            "bt.rotozoom(d, p, angle=0.3, scale=1.3)", 500,
            [("PIL transform AFFINE NEAREST", lambda: reading(lambda: pics.rgb.transform(
                (W, H), Image.Transform.AFFINE, roto, resample=Image.Resampling.NEAREST), le16))], "bytes(d)",
            exact=False),
        Job("alphablend", bm("p", pics.p16, 65536) + bm("q", pics.p16b, 65536) + "d = bitmap(320, 240, 65536)\n",
            "bt.alphablend(d, p, q, CS.RGB565, 0.5)", 300,
            [("PIL Image.blend", lambda: reading(lambda: Image.blend(pics.rgb, pics.rgb2, BLEND), le16))], "bytes(d)",
            exact=False),
        Job("jpeg 1280", "import jpegio\nj = jpegio.JpegDecoder()\nb = displayio.Bitmap(1280, 960, 65536)\n",
            "j.open('/big.jpg')\nj.decode(b)", 10, [("PIL open+load", lambda: ref_jpeg(pics, "big.jpg"))], "bytes(b)"),
        Job("blit", bm("d", pics.p16b, 65536) + bm("p", pics.p16, 65536), "bt.blit(d, p, 0, 0)", 5000,
            [("NumPy copyto", lambda: ref_blit_numpy(pics)), ("PIL paste", lambda: ref_blit_pil(pics))], "bytes(d)"),
        Job("set pixels", loops + "b = bitmap(320, 240, 65536)\n", "setp(b)", 5,
            [("PIL putpixel", ref_setp_pil), ("NumPy a[y, x]", ref_setp_numpy)], "bytes(b)"),
        Job("get pixels", loops + bm("b", pics.p16, 65536), "getp(b)", 5,
            [("PIL getpixel", lambda: ref_getp_pil(pics)), ("NumPy a[y, x]", lambda: ref_getp_numpy(pics))],
            "str(getp(b)).encode()"),
        Job("sprites", sprites, sprite_body, 500, [("PIL paste under masks", lambda: ref_sprites(pics))], "s.frame()"),
        Job("lines", "d = bitmap(320, 240, 65536)\nL = %r\n" % lines(),
            "for x1, y1, x2, y2 in L:\n    bt.draw_line(d, x1, y1, x2, y2, 7)", 300,
            [("PIL ImageDraw.line", ref_lines)], "bytes(d)", exact=False),
        Job("circles", "d = bitmap(320, 240, 65536)\nC = %r\n" % circles(),
            "for x, y, r in C:\n    bt.draw_circle(d, x, y, r, 7)", 300,
            [("PIL ImageDraw.ellipse", ref_circles)], "bytes(d)", exact=False),
        Job("morph", "import bitmapfilter as bf\n" + bm("p", pics.p16, 65536), "bf.morph(p, %r)" % MORPH, 100,
            [("SciPy correlate x 3", lambda: ref_morph(pics))]),
        Job("jpeg 320", "import jpegio\nj = jpegio.JpegDecoder()\nb = displayio.Bitmap(320, 240, 65536)\n",
            "j.open('/small.jpg')\nj.decode(b)", 200, [("PIL open+load", lambda: ref_jpeg(pics, "small.jpg"))],
            "bytes(b)"),
        Job("gif frames", "import gifio\ng = gifio.OnDiskGif('/anim.gif')\ng.next_frame()\n",
            "for _ in range(8):\n    g.next_frame()", 30, [("PIL seek+load", lambda: ref_gif_frames(pics))]),
        Job("gif writing", "import gifio, io\n" + bm("p", pics.p16, 65536) +
            "f = io.BytesIO()\ng = gifio.GifWriter(f, 320, 240, CS.RGB565, dither=False)\n",
            "g.add_frame(p, 0)\nf.seek(0)", 300, [("PIL save GIF", lambda: ref_gif_write(pics))]),
    ]


# Jobs whose board program does per rep what its reference does per [n] calls.
PER_CALL = {"gif frames": 8}


# --- measuring ----------------------------------------------------------------------------

def board_time(pyrun, flash, job, reps):
    args = ["--drive=" + flash]
    setup = PRELUDE + job.setup
    full = cpu_run(pyrun, repeated(setup, job.body, reps), args)
    empty = cpu_run(pyrun, repeated(setup, job.body, 0), args)
    return full - empty


def host_time(f, reps):
    t0 = time.process_time()
    for _ in range(reps):
        f()
    return time.process_time() - t0


def measure(pyrun, flash, job, rounds, target):
    reps = job.reps
    refs = [(label, make()) for label, make in job.refs]
    ref_reps = [1] * len(refs)
    # Calibration: enough repetitions for about [target] seconds a run.
    t = board_time(pyrun, flash, job, reps)
    if t < target / 2:
        reps = max(reps, int(reps * target / max(t, 1e-3)))
    for i, (_, f) in enumerate(refs):
        n = 1
        while host_time(f, n) < target / 4:
            n *= 4
        ref_reps[i] = max(1, int(n * target / max(host_time(f, n), 1e-4)))
    ours, theirs = [], [[] for _ in refs]
    for _ in range(rounds):
        ours.append(board_time(pyrun, flash, job, reps) / reps)
        for i, (_, f) in enumerate(refs):
            theirs[i].append(host_time(f, ref_reps[i]) / ref_reps[i])
    per = PER_CALL.get(job.name, 1)
    board = statistics.median(ours) / per
    return [(label, board, statistics.median(t) / per) for (label, _), t in zip(refs, theirs)]


# Why a job's output is not compared with its reference's.
NOT_COMPARED = {
    "morph": "the board's morph takes byte-exchanged RGB565 and scales the sums to pixels; SciPy gives raw sums",
    "gif frames": "PIL keeps the frames' palette indexes, the board converts them to RGB565",
    "gif writing": "the files differ by design: the board's writer sends its codes without LZW compression",
}


def board_output(pyrun, flash, job):
    """The bytes of [job.out] after the board's set-up and one run of the body."""
    source = PRELUDE + job.setup + "\n" + job.body + "\nprint((%s).hex())\n" % job.out
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "check.py")
        with open(path, "w") as f:
            f.write(source)
        p = subprocess.run([pyrun, *HEAP, "--drive=" + flash, path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    lines = [l.strip() for l in p.stdout.decode().splitlines() if re.fullmatch(r"[0-9a-f]+", l.strip())]
    if p.returncode != 0 or not lines:
        sys.exit("the output check of %s failed on the board:\n%s\n%s" % (job.name, p.stdout.decode()[-2000:],
                                                                            p.stderr.decode()[-2000:]))
    return bytes.fromhex(lines[-1])


def check(pyrun, flash, job):
    """Runs the board's job and each reference once from the same start and
    compares what they made; a line saying how they compare, and whether an
    exact job's outputs differ."""
    if job.out is None:
        return "%-12s not compared: %s" % (job.name, NOT_COMPARED[job.name]), False
    ours = board_output(pyrun, flash, job)
    parts, differ = [], False
    for label, make in job.refs:
        run = make()
        theirs = run.output(run())
        if job.exact:
            if ours == theirs:
                parts.append("%s: equal" % label)
            elif run.differs:
                parts.append("%s: not equal, as known: %s" % (label, run.differs))
            else:
                differ = True
                parts.append("%s: DIFFERENT (%d against %d bytes)" % (label, len(ours), len(theirs)))
        elif len(ours) != len(theirs):
            differ = True
            parts.append("%s: DIFFERENT sizes (%d against %d bytes)" % (label, len(ours), len(theirs)))
        else:
            kind = np.uint8 if job.elem == 1 else np.uint16
            a, b = np.frombuffer(ours, kind), np.frombuffer(theirs, kind)
            part = "%s: %.1f %% of pixels equal" % (label, 100 * np.mean(a == b))
            if job.elem == 1:
                # Two error diffusions part ways at the first unequal rounding: the share set is the measure.
                part += ", %.1f %% set against %.1f %%" % (100 * np.mean(a), 100 * np.mean(b))
            parts.append(part)
    return "%-12s %s" % (job.name, "; ".join(parts)), differ


def unit(t):
    return "%8.1f us" % (t * 1e6) if t < 1e-3 else "%8.2f ms" % (t * 1e3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    ap.add_argument("--only", default=None, help="regular expression of job names")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--target", type=float, default=0.3, help="seconds of one timed run")
    ap.add_argument("--no-check", action="store_true", help="leave out the output check before the timing")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        pics = Pictures(d)
        flash = os.path.join(d, "flash.bin")
        put_on_drive(a.pyrun, flash, pics.files)
        selected = [job for job in jobs(pics) if not a.only or re.search(a.only, job.name)]
        if not a.no_check:
            print("What each side made, from the same start:")
            differ = False
            for job in selected:
                line, bad = check(a.pyrun, flash, job)
                differ |= bad
                print("  " + line, flush=True)
            if differ:
                sys.exit("an exact job's outputs differ: its figures would not compare the same work")
        figures = []
        print("%-12s %-30s %11s %11s %7s" % ("job", "reference", "board", "reference", "ratio"))
        for job in selected:
            for label, ours, theirs in measure(a.pyrun, flash, job, a.rounds, a.target):
                figures.append((job.name, label, ours / theirs))
                print("%-12s %-30s %s %s %7.2f" % (job.name, label, unit(ours), unit(theirs), ours / theirs),
                      flush=True)
    ratios = [r for _, _, r in figures]
    worst = max(figures, key=lambda f: f[2])
    print("%d figures: geometric mean %.2f, highest %.2f (%s against %s)"
          % (len(ratios), math.exp(sum(math.log(r) for r in ratios) / len(ratios)), worst[2], worst[0], worst[1]))


if __name__ == "__main__":
    main()
