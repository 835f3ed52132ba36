"""gifio.OnDiskGif against PIL: animations made by PIL and reworked by
gifsicle (interlaced, local tables, transparency, 2 to 256 colours, later
frames smaller than or reaching past the canvas, disposal 1) are played from
the board's drive for two rounds; every frame must equal PIL's composed frame
(RGB565 mode: packed with the bytes exchanged; palette mode, files with one
global table: the colours through the palette, transparent entries aside),
with PIL's delays, frame count and duration. Then hostile files (cut at many
offsets, damaged image data, huge canvases): construction may raise only the
specified errors, playing only answers, and the process never crashes."""
import argparse
import io
import random
import subprocess
import sys

import numpy as np
from PIL import Image, ImageFile

from refrun import LARGE_HEAP_ARGS, report, run_lines

# PIL refuses frames past the logical screen unless it may grow the image.
ImageFile.LOAD_TRUNCATED_IMAGES = True


def pil_anim(rng, w, h, n, colours, mode, **save):
    """An animation saved by PIL: the first frame covers the canvas (no pixel
    of the transparent index); later frames change rectangles of it (PIL
    crops each to what changed)."""
    frames = []
    base = np.array([[rng.randrange(colours) for _ in range(w)] for _ in range(h)], dtype=np.uint8)
    if "transparency" in save:
        base[base == save["transparency"]] = (save["transparency"] + 1) % colours
    pal = [rng.randrange(256) for _ in range(3 * colours)]
    for k in range(n):
        if k:
            x0, y0 = rng.randrange(w), rng.randrange(h)
            x1, y1 = rng.randrange(x0, w) + 1, rng.randrange(y0, h) + 1
            base = base.copy()
            base[y0:y1, x0:x1] = rng.randrange(colours)
            base[y0, x0:x1] = [rng.randrange(colours) for _ in range(x1 - x0)]
        im = Image.fromarray(base, "P")
        im.putpalette(pal + [0] * (768 - len(pal)))
        if mode == "RGB":
            im = im.convert("RGB").quantize(colors=max(2, colours - k), method=Image.Quantize.MEDIANCUT)
        frames.append(im)
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], **save)
    return out.getvalue()


def gifsicle(data, *opts):
    return subprocess.run(["gifsicle", *opts], input=data, capture_output=True, check=True).stdout


def files(rng):
    """(label, bytes, one global table only)."""
    out = []
    for w, h, n, colours in ((40, 30, 4, 16), (17, 9, 3, 2), (64, 48, 3, 256), (1, 1, 2, 4)):
        durations = [rng.choice([0, 10, 20, 150]) for _ in range(n)]
        g = pil_anim(rng, w, h, n, colours, "P", duration=durations, disposal=1, loop=0, optimize=False)
        out.append(("pil %dx%d %d colours" % (w, h, colours), g, True))
        out.append(("interlaced %dx%d" % (w, h), gifsicle(g, "--interlace"), True))
        out.append(("optimised %dx%d" % (w, h), gifsicle(g, "-O2"), False))
    g = pil_anim(rng, 50, 40, 4, 64, "RGB", duration=70, disposal=1, loop=0)
    out.append(("local tables", g, False))
    out.append(("local tables interlaced", gifsicle(g, "--interlace", "-O1"), False))
    out.append(("2 colours", gifsicle(g, "--colors", "2"), False))
    t = pil_anim(rng, 30, 20, 4, 8, "P", duration=40, disposal=1, transparency=3, optimize=False)
    out.append(("transparency", t, True))
    # A canvas smaller than the frames: they reach past its right and bottom.
    out.append(("past the canvas", gifsicle(pil_anim(rng, 40, 30, 3, 16, "P", duration=30, disposal=1),
                                            "--logical-screen", "29x17"), True))
    return out


def rgb565_swapped(rgb):
    r, g, b = (rgb[..., i].astype(np.uint32) for i in range(3))
    v = ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)
    return ((v >> 8) | (v << 8)) & 0xFFFF


def pil_frames(data, w, h):
    im = Image.open(io.BytesIO(data))
    frames, delays = [], []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        frames.append(np.array(im.convert("RGB"))[:h, :w])
        delays.append(im.info.get("duration", 0))
    return frames, delays


# Each file is written under a name of its own and closed at once: a writer
# is refused while any object still has the file open, and whether an object
# left behind (a refused construction's, one a stack word still names) is
# collected before the next file is written must not matter.
def write_lines(path, data):
    return ["with open(%r, 'wb') as f:" % path, "    f.write(bytes.fromhex(%r))" % data.hex()]


def play_program(cases):
    lines = ["import gifio, os", "os.mkdir('/play')", "def dump(b):", "    print(bytes(b).hex())"]
    for i, (_, data, _) in enumerate(cases):
        path = "/play/c%d.gif" % i
        lines += write_lines(path, data) + [
            "for pal in (False, True):",
            "    g = gifio.OnDiskGif(%r, use_palette=pal)" % path,
            "    print(g.width, g.height, g.frame_count, g.duration, g.min_delay, g.max_delay)",
            "    for k in range(2 * g.frame_count):",
            "        print(g.next_frame())",
            "        dump(g.bitmap)",
            "        if pal:",
            "            p = g.palette",
            "            print(' '.join('%06x%s' % (p[j], 't' if p.is_transparent(j) else '') for j in range(256)))",
            "    g.deinit()",
        ]
    return lines


def words(hexline, w, h, bits):
    raw = bytes.fromhex(hexline)
    row = (w * bits + 31) // 32 * 4
    dtype = "<u2" if bits == 16 else "u1"
    return np.frombuffer(raw, dtype=dtype).reshape(h, row * 8 // bits)[:, :w]


def check_played(failures, cases, out):
    pos = 0
    compared = 0
    for label, data, single_table in cases:
        im = Image.open(io.BytesIO(data))
        w, h = im.size
        frames, delays = pil_frames(data, w, h)
        for pal in (False, True):
            head = out[pos].split()
            pos += 1
            want_head = [w, h, len(frames), sum(delays) / 1000, min(delays) / 1000, max(delays) / 1000]
            if [float(x) for x in head] != [float(x) for x in want_head]:
                failures.append("%s: header %s, PIL %s" % (label, head, want_head))
            for k in range(2 * len(frames)):
                delay = float(out[pos])
                got = words(out[pos + 1], w, h, 8 if pal else 16)
                pos += 2
                i = k % len(frames)
                if abs(delay - delays[i] / 1000) > 1e-6:
                    failures.append("%s frame %d: delay %s, PIL %s ms" % (label, k, delay, delays[i]))
                if not pal:
                    want = rgb565_swapped(frames[i])
                    mask = np.ones(want.shape, bool)
                else:
                    entries = out[pos].split()
                    pos += 1
                    if not single_table:
                        continue
                    colours = np.array([[int(e[:6], 16) >> s & 255 for s in (16, 8, 0)] for e in entries])
                    clear = np.array([e.endswith("t") for e in entries])
                    got = colours[got]
                    want = frames[i]
                    mask = ~clear[words(out[pos - 2], w, h, 8)]
                    mask = mask[..., None].repeat(3, axis=2)
                compared += 1
                bad = (got != want) & mask
                if bad.any():
                    y, x = np.argwhere(bad)[0][:2]
                    failures.append("%s%s frame %d: %d pixels differ, first (%d, %d): %s != %s" % (
                        label, " palette" if pal else "", k, int(bad.sum()), x, y, got[y, x], want[y, x]))
    return pos, compared


def hostile(rng, cases):
    """(label, bytes) of damaged files."""
    out = []
    for label, data, _ in cases[:6:2] + cases[-3:]:
        for cut in sorted(set([1, 5, 6, 12, 13, 14, len(data) - 1, len(data) - 2] +
                              [rng.randrange(len(data)) for _ in range(14)])):
            out.append(("%s cut at %d" % (label, cut), data[:cut]))
        for k in range(6):
            bad = bytearray(data)
            for _ in range(1 + k):
                bad[rng.randrange(13, len(bad))] = rng.randrange(256)
            out.append(("%s damaged %d" % (label, k), bytes(bad)))
    # LZW codes that refer past the table, right after a clear code.
    head = b"GIF89a\x04\x00\x04\x00\x80\x00\x00" + bytes(6) + b",\x00\x00\x00\x00\x04\x00\x04\x00\x00"
    out.append(("bad codes", head + b"\x02\x04\x04\xff\xff\xff\x00;"))
    out.append(("code size 12", head + b"\x0c\x02\xff\xff\x00;"))
    out.append(("tall canvas", b"GIF89a\x01\x00\xff\xff\x80\x00\x00" + bytes(6) +
                b",\x00\x00\xf0\xff\x01\x00\x0f\x00\x00\x02\x02\x44\x01\x00;"))
    out.append(("tall and wide", b"GIF89a\x40\x01\xff\xff\x80\x00\x00" + bytes(6) + b";"))
    out.append(("huge frame", b"GIF89a\x08\x00\x08\x00\x80\x00\x00" + bytes(6) +
                b",\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x44\x01\x00;"))
    return out


def hostile_program(cases):
    lines = ["import gifio, os", "os.mkdir('/bad')", "def attempt(f):",
             "    try:", "        return repr(f())",
             "    except Exception as e:", "        return type(e).__name__"]
    for i, (_, data) in enumerate(cases):
        path = "/bad/h%d.gif" % i
        lines += write_lines(path, data) + [
            "try:",
            "    g = gifio.OnDiskGif(%r)" % path,
            "except (ValueError, MemoryError) as e:",
            "    print('refused', type(e).__name__)",
            "else:",
            "    print('played', [attempt(g.next_frame) for k in range(2 * g.frame_count + 2)])",
            "    g.deinit()",
        ]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = random.Random(102)
    cases = files(rng)
    failures = []
    frames_compared = 0
    for label, data, _ in cases:
        info = subprocess.run(["gifsicle", "--info", "-"], input=data, capture_output=True)
        if info.returncode != 0:
            failures.append("%s: gifsicle cannot read the test file" % label)
    out = run_lines(args.pyrun, play_program(cases), LARGE_HEAP_ARGS + ("--drive",))
    try:
        used, frames_compared = check_played(failures, cases, out)
        if used != len(out):
            failures.append("%d lines left over" % (len(out) - used))
    except (IndexError, ValueError) as e:
        failures.append("output does not follow the cases: %r" % e)
    bad = hostile(rng, cases)
    out = run_lines(args.pyrun, hostile_program(bad), LARGE_HEAP_ARGS + ("--drive",))
    if len(out) != len(bad):
        failures.append("hostile files: %d lines for %d files" % (len(out), len(bad)))
    for (label, _), line in zip(bad, out):
        if not (line in ("refused ValueError", "refused MemoryError") or line.startswith("played [")):
            failures.append("%s: %s" % (label, line))
        elif line.startswith("played") and ("Error" in line or "Exception" in line):
            failures.append("%s: playing raised: %s" % (label, line))
    print("%d files played, %d frames compared; %d hostile files: %d refused" % (
        len(cases), frames_compared, len(bad), sum(line.startswith("refused") for line in out)))
    return report("ondiskgif", failures)


if __name__ == "__main__":
    sys.exit(main())
