"""gifio.GifWriter against independent readers: every file written (each
colour space, dither on and off, several frames with delays, sizes around the
126-pixel runs) is decoded by PIL, whose frames must equal the colour-table
entries of the expected codes, with the expected delays and loop setting; and
`gifsicle --info` must read it without a warning."""
import argparse
import io
import random
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

from refrun import report, run_lines

RB_BAYER = [0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21]
G_BAYER = [0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10]
CS = {"RGB565": 1, "RGB565_SWAPPED": 3, "BGR565": 5, "BGR565_SWAPPED": 7, "L8": 9}


def table(cs):
    if cs == "L8":
        return np.array([[round(i * 255 / 127)] * 3 for i in range(128)])
    l2 = [0, 85, 170, 255]
    l3 = [round(k * 255 / 7) for k in range(8)]
    out = []
    for i in range(128):
        hi, mid, lo = l2[(i >> 5) & 3], l3[(i >> 2) & 7], l2[i & 3]
        out.append([lo, mid, hi] if cs.startswith("BGR") else [hi, mid, lo])
    return np.array(out)


def codes(cs, values, w, dither):
    """values: the frame's pixels as the buffer holds them (bytes or native 16-bit)."""
    if cs == "L8":
        return [v >> 1 for v in values]
    out = []
    for i, v in enumerate(values):
        if cs.endswith("SWAPPED"):
            v = ((v & 0xFF) << 8) | (v >> 8)
        if not dither:
            out.append(((v >> 14) & 3) << 5 | ((v >> 8) & 7) << 2 | ((v >> 3) & 3))
            continue
        x, y = i % w, i // w
        hi = max(0, ((v >> 8) & 0xF8) - RB_BAYER[(x % 4) * 4 + y % 4])
        mid = max(0, ((v >> 3) & 0xFC) - G_BAYER[(x % 4) * 4 + (y + 2) % 4])
        lo = max(0, ((v << 3) & 0xFF) - RB_BAYER[((x + 2) % 4) * 4 + y % 4])
        out.append((hi >> 6) << 5 | (mid >> 5) << 2 | (lo >> 6))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = random.Random(41)
    lines = ["import gifio, displayio, io, array", "CS = displayio.Colorspace"]
    cases = []
    for cs in CS:
        for w, h, dither, loop in ((1, 1, False, True), (9, 14, True, False), (127, 2, False, True),
                                   (40, 30, dither_on(cs), True), (252, 1, True, True)):
            nframes = rng.randrange(1, 4)
            delays = [rng.choice([None, 0, 0.05, 0.5, 2.5]) for _ in range(nframes)]
            frames = []
            lines.append("f = io.BytesIO()")
            lines.append("g = gifio.GifWriter(f, %d, %d, CS.%s, loop=%r, dither=%r)" % (w, h, cs, loop, dither))
            for d in delays:
                top = 256 if cs == "L8" else 65536
                vals = [rng.randrange(top) for _ in range(w * h)]
                frames.append(vals)
                raw = bytes(vals) if cs == "L8" else np.array(vals, dtype="<u2").tobytes()
                data = "bytes.fromhex(%r)" % raw.hex() if cs == "L8" else "array.array('H', bytes.fromhex(%r))" % (
                    raw.hex())
                lines.append("g.add_frame(%s%s)" % (data, "" if d is None else ", %r" % d))
            lines += ["g.deinit()", "print(f.getvalue().hex())"]
            cases.append((cs, w, h, dither, loop, delays, frames))
    out = run_lines(args.pyrun, lines)
    failures = []
    if len(out) != len(cases):
        failures.append("expected %d lines, got %d" % (len(cases), len(out)))
    for line, (cs, w, h, dither, loop, delays, frames) in zip(out, cases):
        label = "%s %dx%d dither %s" % (cs, w, h, dither)
        data = bytes.fromhex(line)
        check_file(failures, label, data, cs, w, h, dither, loop, delays, frames)
    return report("gifio", failures)


def dither_on(cs):
    return cs != "L8"


def check_file(failures, label, data, cs, w, h, dither, loop, delays, frames):
    with tempfile.NamedTemporaryFile(suffix=".gif") as t:
        t.write(data)
        t.flush()
        info = subprocess.run(["gifsicle", "--info", t.name], capture_output=True, text=True)
    if info.returncode != 0 or info.stderr:
        failures.append("%s: gifsicle: %s" % (label, info.stderr.strip() or info.returncode))
    if ("%d images" % len(frames) if len(frames) > 1 else "1 image") not in info.stdout:
        failures.append("%s: gifsicle sees %s" % (label, info.stdout.splitlines()[:1]))
    im = Image.open(io.BytesIO(data))
    if im.size != (w, h) or getattr(im, "n_frames", 1) != len(frames):
        failures.append("%s: PIL size %s, %s frames" % (label, im.size, getattr(im, "n_frames", 1)))
        return
    if ("loop" in im.info) != loop:
        failures.append("%s: loop %s" % (label, im.info.get("loop")))
    pal = table(cs)
    for i, (vals, delay) in enumerate(zip(frames, delays)):
        im.seek(i)
        got = np.array(im.convert("RGB")).reshape(-1, 3)
        want = pal[codes(cs, vals, w, dither)]
        if not np.array_equal(got, want):
            bad = np.argwhere((got != want).any(axis=1))
            failures.append("%s frame %d: %d pixels differ, first %d: %s != %s" % (
                label, i, len(bad), bad[0][0], got[bad[0][0]], want[bad[0][0]]))
        cs_delay = 10 if delay is None else int(delay * 100)
        if im.info.get("duration", 0) != cs_delay * 10:
            failures.append("%s frame %d: duration %s, want %d" % (label, i, im.info.get("duration"), cs_delay * 10))


if __name__ == "__main__":
    sys.exit(main())
