"""jpegio.JpegDecoder against PIL and djpeg. Images made by PIL and cjpeg
(4:4:4, 4:2:2, 4:2:0, grey, odd sizes, restart intervals, EXIF APP1 and COM
segments, optimised Huffman tables, a 60 KB APP1, a JFIF thumbnail): at scale
0 every pixel equals PIL's RGB packed to byte-exchanged RGB565, at scales 1
to 3 djpeg's `-scale 1/2^s -dct int` output cut to the floor size; clip,
placement and skip values against a model of the copy; a path, a stream, an
open file and bytes agree. Bad input: progressive, arithmetic, 12-bit, CMYK
and non-interleaved files are refused as unsupported; the file cut at many
offsets fails in open() or in decode() with the bands before the cut copied
exactly; a huge SOF fails in open()."""
import argparse
import io
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

from refrun import LARGE_HEAP_ARGS, report, run_lines

SENTINEL = 0x5A5A
UNSUPPORTED = "Unsupported JPEG (may be progressive)"
CUT = "Device error or wrong termination of input stream"


def picture(rng, w, h, grey=False):
    """Smooth colour fields with some noise: what a camera gives, roughly."""
    y, x = np.mgrid[0:h, 0:w]
    chans = []
    for k in range(1 if grey else 3):
        fx, fy, ph = rng.uniform(0.02, 0.3), rng.uniform(0.02, 0.3), rng.uniform(0, 6)
        c = 127 + 100 * np.sin(fx * x + ph) * np.cos(fy * y) + rng.normal(0, 12, (h, w))
        chans.append(np.clip(c, 0, 255).astype(np.uint8))
    return Image.fromarray(chans[0] if grey else np.dstack(chans), "L" if grey else "RGB")


def pil_jpeg(im, **kw):
    out = io.BytesIO()
    im.save(out, "JPEG", **kw)
    return out.getvalue()


def tool(args, data):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def cjpeg(im, *opts):
    ppm = io.BytesIO()
    im.save(ppm, "PPM")
    return tool(["cjpeg", *opts], ppm.getvalue())


def insert_after_soi(data, segment):
    return data[:2] + segment + data[2:]


def segment(marker, body):
    return bytes([0xFF, marker, (len(body) + 2) >> 8, (len(body) + 2) & 255]) + body


def good_images(rng):
    out = []
    for (w, h) in ((1, 1), (17, 9), (101, 75), (64, 48)):
        im = picture(rng, w, h)
        for sub in (0, 1, 2):
            out.append(("pil %dx%d sub %d" % (w, h, sub), pil_jpeg(im, quality=85, subsampling=sub)))
        out.append(("pil grey %dx%d" % (w, h), pil_jpeg(picture(rng, w, h, grey=True), quality=80)))
    im = picture(rng, 101, 75)
    out.append(("optimised", pil_jpeg(im, quality=90, optimize=True)))
    out.append(("exif and comment", tool(["wrjpgcom", "-comment", "a comment segment"],
                                         pil_jpeg(im, exif=b"Exif\0\0" + bytes(range(200))))))
    out.append(("cjpeg restart 2x1", cjpeg(im, "-restart", "1", "-sample", "2x1")))
    out.append(("cjpeg restart rows", cjpeg(picture(rng, 57, 43), "-restart", "2B", "-optimize")))
    out.append(("cjpeg grey", cjpeg(im, "-grayscale", "-quality", "60")))
    big_app1 = segment(0xE1, b"Exif\0\0" + rng.integers(0, 256, 60000, dtype=np.uint8).tobytes())
    out.append(("60 KB APP1", insert_after_soi(pil_jpeg(im), big_app1)))
    # A JFIF APP0 carrying a 4 x 3 RGB thumbnail.
    thumb = segment(0xE0, b"JFIF\0\x01\x01\x00\x00\x01\x00\x01\x04\x03" +
                    rng.integers(0, 256, 36, dtype=np.uint8).tobytes())
    plain = pil_jpeg(im)
    assert plain[2:4] == b"\xff\xe0"
    app0_len = plain[4] << 8 | plain[5]
    out.append(("JFIF thumbnail", plain[:2] + thumb + plain[4 + app0_len:]))
    out.append(("320x240 4:2:0", pil_jpeg(picture(rng, 320, 240), quality=75)))
    return out


def unsupported_images(rng):
    im = picture(rng, 40, 30)
    scans = os.path.join(tempfile.mkdtemp(), "scans.txt")
    with open(scans, "w") as f:
        f.write("0;\n1;\n2;\n")
    twelve = bytearray(pil_jpeg(im))
    sof = twelve.index(b"\xff\xc0")
    twelve[sof + 4] = 12
    cmyk = io.BytesIO()
    im.convert("CMYK").save(cmyk, "JPEG")
    return [("progressive", cjpeg(im, "-progressive")), ("arithmetic", cjpeg(im, "-arithmetic")),
            ("non-interleaved", cjpeg(im, "-scans", scans)), ("12-bit", bytes(twelve)),
            ("CMYK", cmyk.getvalue())]


def rgb565_swapped(rgb):
    r, g, b = (rgb[..., i].astype(np.uint32) for i in range(3))
    v = ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)
    return ((v >> 8) | (v << 8)) & 0xFFFF


def reference(data, scale):
    """The scaled image as byte-exchanged RGB565 words, floor size."""
    im = Image.open(io.BytesIO(data))
    w, h = im.size[0] >> scale, im.size[1] >> scale
    if scale == 0:
        rgb = np.array(im.convert("RGB"))
    else:
        ppm = tool(["djpeg", "-scale", "1/%d" % (1 << scale), "-dct", "int", "-ppm"], data)
        rgb = np.array(Image.open(io.BytesIO(ppm)).convert("RGB"))
    return rgb565_swapped(rgb[:h, :w])


def bitmap_words(line, w, h):
    stride = (w * 16 + 31) // 32 * 2
    return np.frombuffer(bytes.fromhex(line), "<u2").reshape(h, stride)[:, :w]


def model(ref, bw, bh, x=0, y=0, x1=0, y1=0, x2=None, y2=None, skip_source_index=None, skip_dest_index=None,
          fill=SENTINEL):
    """What decode() leaves in a bw x bh bitmap filled with [fill]."""
    out = np.full((bh, bw), fill, np.uint32)
    x2 = bw if x2 is None else x2
    y2 = bh if y2 is None else y2
    for r in range(y1, min(y2, ref.shape[0])):
        for c in range(x1, min(x2, ref.shape[1])):
            dx, dy = x + c - x1, y + r - y1
            if dx >= bw or dy >= bh:
                continue
            v = ref[r, c]
            if v == skip_source_index or out[dy, dx] == skip_dest_index:
                continue
            out[dy, dx] = v
    return out


PROLOGUE = ["import jpegio, displayio, io", "d = jpegio.JpegDecoder()",
            "def run(data, w, h, fill=%d, **kw):" % SENTINEL,
            "    b = displayio.Bitmap(w, h, 65536)", "    b.fill(fill)",
            "    try:", "        d.open(data)", "    except Exception as e:",
            "        print('open', type(e).__name__, e)", "        return",
            "    try:", "        d.decode(b, **kw)", "    except Exception as e:",
            "        print('decode', type(e).__name__, e, bytes(b).hex())", "        return",
            "    print('ok', bytes(b).hex())"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    rng = np.random.default_rng(101)
    pyrng = random.Random(101)
    failures = []
    lines = list(PROLOGUE)
    expect = []  # (label, bitmap w, h, want array or None for an open error, wanted message)

    def case(label, data, bw, bh, want, message=None, source=None, **kw):
        src = source or "bytes.fromhex(%r)" % data.hex()
        kwtext = "".join(", %s=%r" % kv for kv in kw.items())
        lines.append("run(%s, %d, %d%s)" % (src, bw, bh, kwtext))
        expect.append((label, bw, bh, want, message))

    images = good_images(rng)
    for label, data in images:
        for scale in range(4):
            ref = reference(data, scale)
            h, w = ref.shape
            case("%s scale %d" % (label, scale), data, max(w, 1), max(h, 1), model(ref, max(w, 1), max(h, 1)),
                 scale=scale)
    # Clip, placement and skip values, on the 101 x 75 image.
    data = images[8][1]
    full = reference(data, 0)
    half = reference(data, 1)
    placed = [
        ({}, 120, 90, full), ({"x": 7, "y": 5}, 120, 90, full), ({"x1": 8, "y1": 8}, 101, 75, full),
        ({"y1": 10, "y2": 20}, 101, 75, full), ({"y1": 20, "y2": 20}, 101, 75, full),
        ({"x": 101}, 101, 75, full), ({"x1": 30, "x2": 61, "y1": 17, "y2": 60, "x": 3, "y": 40}, 101, 75, full),
        ({"scale": 1, "x": 40, "y": 30, "x1": 5, "y2": 33}, 90, 70, half),
        ({"skip_source_index": int(full[10, 10])}, 101, 75, full),
        ({"skip_dest_index": SENTINEL, "fill": SENTINEL}, 101, 75, full),
    ]
    # On a 64 x 48 4:2:0 image (bands of 16 rows) the bands that land whole in
    # a bitmap of the image's width are packed into its rows; clips, offsets,
    # wider bitmaps and skip values around that.
    data64 = images[14][1]
    assert images[14][0] == "pil 64x48 sub 2"
    full64 = reference(data64, 0)
    placed64 = [
        ({}, 64, 48), ({"y": 5}, 64, 60), ({"y": 20}, 64, 48), ({"y1": 10, "y2": 40}, 64, 48),
        ({"y1": 16, "y2": 32, "y": 3}, 64, 48), ({"x": 2}, 66, 48), ({}, 128, 48), ({"x2": 63}, 64, 48),
        ({"skip_source_index": int(full64[5, 5])}, 64, 48), ({"skip_dest_index": 7, "fill": 7}, 64, 48),
    ]
    for label, img, table in (("placed", data, placed), ("placed 64x48", data64, [p + (full64,) for p in placed64])):
        for kw, bw, bh, ref in table:
            kw = dict(kw)
            fill = kw.pop("fill", SENTINEL)
            want = model(ref, bw, bh, fill=fill, **{k: v for k, v in kw.items() if k != "scale"})
            case("%s %r" % (label, kw), img, bw, bh, want, fill=fill, **kw)
    # The same image from a path, a stream and an open file.
    lines.append("open('/p.jpg', 'wb').write(bytes.fromhex(%r))" % data.hex())
    for src in ("'/p.jpg'", "io.BytesIO(open('/p.jpg', 'rb').read())", "open('/p.jpg', 'rb')",
                "bytearray(open('/p.jpg', 'rb').read())"):
        case("source %s" % src, data, 101, 75, model(full, 101, 75), source=src)
    for label, data in unsupported_images(rng):
        case(label, data, 40, 30, None, "open RuntimeError " + UNSUPPORTED)
    # A SOF that claims 65535 x 65535.
    huge = bytearray(images[8][1])
    sof = huge.index(b"\xff\xc0")
    huge[sof + 5:sof + 9] = b"\xff\xff\xff\xff"
    case("65535 x 65535", bytes(huge), 8, 8, None, "open RuntimeError")
    # Cuts: before the image data an error in open(); inside it JDR_INP from
    # decode() with the bands before the cut copied; without the EOI only, whole.
    for label, data in (images[8], images[-1], images[-5]):
        ref = reference(data, 0)
        h, w = ref.shape
        sos = data.index(b"\xff\xda")
        cuts = sorted(set([len(data) - 2, len(data) - 1, sos, sos + 5, sos + 14, 1, 2, 3, 20] +
                          [pyrng.randrange(sos + 14, len(data) - 2) for _ in range(12)]))
        for cut in cuts:
            want = model(ref, w, h) if cut >= len(data) - 2 else "cut"
            case("%s cut at %d" % (label, cut), data[:cut], w, h, want)
            expect[-1] = expect[-1][:4] + (ref,)

    # Corrupt data that libjpeg reads past (a stray restart marker in an image
    # without restart intervals) decodes through, as PIL decodes it, wherever
    # it lies: in the middle, or in the last bytes, where only the end of the
    # input may count as the data running short.
    data = images[-1][1]
    assert images[-1][0] == "320x240 4:2:0"
    sos = data.index(b"\xff\xda")
    for at in (sos + (len(data) - sos) // 2, len(data) - 150):
        while data[at - 1] == 0xFF or data[at] == 0xFF:
            at += 1
        bad = data[:at] + b"\xff\xd3" + data[at:]
        case("stray marker at %d of %d" % (at, len(data)), bad, 320, 240, model(reference(bad, 0), 320, 240))
    out = run_lines(args.pyrun, lines, LARGE_HEAP_ARGS + ("--drive",))
    if len(out) != len(expect):
        failures.append("%d lines for %d cases" % (len(out), len(expect)))
    cut_counts = {"open": 0, "decode": 0, "whole": 0}
    for line, (label, bw, bh, want, message) in zip(out, expect):
        if isinstance(want, str):
            check_cut(failures, label, line, bw, bh, message, cut_counts)
        elif want is None:
            if not line.startswith(message):
                failures.append("%s: %s" % (label, line[:200]))
        elif not line.startswith("ok "):
            failures.append("%s: %s" % (label, line[:200]))
        else:
            got = bitmap_words(line[3:], bw, bh)
            bad = got != want
            if bad.any():
                y, x = np.argwhere(bad)[0]
                failures.append("%s: %d pixels differ, first (%d, %d): %04x != %04x" % (
                    label, int(bad.sum()), x, y, got[y, x], want[y, x]))
    print("%d cases; cut files: %r" % (len(expect), cut_counts))
    return report("jpegio", failures)


def check_cut(failures, label, line, w, h, ref, counts):
    """A cut file: an error in open(), or the input error from decode() with
    whole rows from the top copied exactly and the rest untouched."""
    if line.startswith("open RuntimeError"):
        counts["open"] += 1
        return
    if line.startswith("ok "):
        got = bitmap_words(line[3:], w, h)
        counts["whole"] += 1
        if (got != ref).any():
            failures.append("%s: decoded without error but differs" % label)
        return
    head = "decode RuntimeError " + CUT + " "
    if not line.startswith(head):
        failures.append("%s: %s" % (label, line[:200]))
        return
    counts["decode"] += 1
    got = bitmap_words(line[len(head):], w, h)
    copied = (got == ref).all(axis=1)
    untouched = (got == SENTINEL).all(axis=1)
    n = int(np.argmin(copied)) if not copied.all() else h
    if not (copied | untouched).all() or not untouched[n:].all():
        failures.append("%s: rows neither copied exactly nor untouched, or not a top band" % label)


if __name__ == "__main__":
    sys.exit(main())
