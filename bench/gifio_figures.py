#!/usr/bin/python3
"""gifio figures on build/pyrun: GifWriter.add_frame of a 320 x 240 RGB565
frame into a BytesIO, without and with dither, in frames/s; PIL's GIF save of
the same frame (quantised to the same 128 colours) beside it. OnDiskGif's
next_frame of a 320 x 240 animation on the drive (whole frames of 256
colours) in both modes, beside PIL's decoding of the same frames in order
(seek and load, as PIL composes them). pyrun times are
CPU time less that of the same program with no repetitions
(displayio_figures.per_rep). Run: /usr/bin/python3 bench/gifio_figures.py"""
import argparse
import io
import os
import time

from PIL import Image

from displayio_figures import per_rep

SETUP = """import gifio, displayio, io
b = displayio.Bitmap(320, 240, 65536)
for y in range(240):
    for x in range(0, 320, 5):
        b[x, y] = (x * 37 + y * 101) & 0xFFFF
f = io.BytesIO()
g = gifio.GifWriter(f, 320, 240, displayio.Colorspace.RGB565, dither=%r)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", default=os.path.join(os.path.dirname(__file__), "..", "build", "pyrun"))
    a = ap.parse_args()
    # Each frame goes to the BytesIO; rewind so that it does not grow without end.
    body = "g.add_frame(b, 0)\nf.seek(0)"
    plain = per_rep(a.pyrun, SETUP % False, body, 3000)
    dith = per_rep(a.pyrun, SETUP % True, body, 1000)
    im = Image.new("P", (320, 240))
    reps = 200
    t0 = time.process_time()
    for _ in range(reps):
        im.save(io.BytesIO(), "GIF")
    pil = (time.process_time() - t0) / reps
    print("add_frame 320 x 240 RGB565: %.0f frames/s, with dither %.0f frames/s; PIL GIF save of a P image %.0f/s"
          % (1 / plain, 1 / dith, 1 / pil))
    player_figures(a.pyrun)


def animation(frames=8):
    """320 x 240 frames of smooth colour bands, each a whole frame."""
    ims = []
    for k in range(frames):
        im = Image.new("RGB", (320, 240))
        im.putdata([((x + 3 * k) & 255, (y * 2 + k) & 255, ((x ^ y) + 5 * k) & 255)
                    for y in range(240) for x in range(320)])
        ims.append(im.quantize(256))
    out = io.BytesIO()
    ims[0].save(out, "GIF", save_all=True, append_images=ims[1:], duration=50, loop=0, optimize=False)
    return out.getvalue()


def player_figures(pyrun):
    data = animation()
    setup = ("import gifio\nopen('/a.gif', 'wb').write(bytes.fromhex(%r))\n"
             "g = gifio.OnDiskGif('/a.gif', use_palette=%r)\ng.next_frame()")
    reps = 400
    rgb = per_rep(pyrun, setup % (data.hex(), False), "g.next_frame()", reps, args=("--drive",))
    pal = per_rep(pyrun, setup % (data.hex(), True), "g.next_frame()", reps, args=("--drive",))
    im = Image.open(io.BytesIO(data))
    n = im.n_frames
    rounds = 20
    t0 = time.process_time()
    for _ in range(rounds):
        im = Image.open(io.BytesIO(data))
        for k in range(n):
            im.seek(k)
            im.load()
    pil = (time.process_time() - t0) / (rounds * n)
    print("OnDiskGif.next_frame 320 x 240: %.2f ms RGB565, %.2f ms palette; PIL seek and load %.2f ms (ratio %.2f)"
          % (rgb * 1e3, pal * 1e3, pil * 1e3, rgb / pil))


if __name__ == "__main__":
    main()
