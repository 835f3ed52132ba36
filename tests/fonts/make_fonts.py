#!/usr/bin/env python3
"""Regenerates the LVGL binary font fixtures of the on-disk font tests.

Run once by hand, never by the tests or CI: it needs lv_font_conv 1.5.3 from
npm (`npm install lv_font_conv@1.5.3` in a scratch folder, then pass
--converter that/node_modules/.bin/lv_font_conv) and Debian's
fonts-dejavu-core. It writes, beside itself:

- mono12_bN.bin, mono16_bN.bin: DejaVu Sans Mono at 12 and 16 px, N bits per
  pixel (1, 2, 3, 4, 8), --no-compress --no-kerning;
- sans16_b4.bin: DejaVu Sans (proportional) at 16 px, 4 bits per pixel;
- mono16_default.bin: the converter's defaults (compressed, kerned), which the
  reader refuses;
- mono16_400.bin: 400 glyphs of DejaVu Sans Mono 16 px at 4 bits per pixel,
  for the benchmark of a font's open;
- mono12.ref.json, mono16.ref.json, sans16.ref.json: the converter's own
  --format dump of the same glyphs (8-bit coverage before quantisation, box,
  advance), one record per code point, the pixel reference of 2 bits per
  pixel and up; mono12_b1.ref.json, mono16_b1.ref.json: the same at 1 bit
  per pixel, which the converter renders apart (monochrome, its own boxes).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu"
FONTS = {"mono": os.path.join(DEJAVU, "DejaVuSansMono.ttf"), "sans": os.path.join(DEJAVU, "DejaVuSans.ttf")}
# Printable ASCII, Latin-1 letters and a short run apart, so the converter
# writes more than one character-map table.
RANGES = ["0x20-0x7E", "0xC0-0xFF", "0x2190-0x2193"]
PLAIN = ["--no-compress", "--no-kerning"]


def convert(conv, font, size, bpp, fmt, out, extra, ranges=RANGES):
    args = [conv, "--size", str(size), "--bpp", str(bpp), "--format", fmt, "--font", FONTS[font]]
    for r in ranges:
        args += ["-r", r]
    subprocess.run(args + extra + ["-o", out], check=True)


def reference(conv, font, size, out, bpp=8):
    with tempfile.TemporaryDirectory() as d:
        convert(conv, font, size, bpp, "dump", d, ["--full-info"])
        with open(os.path.join(d, "font_info.json")) as f:
            info = json.load(f)
    glyphs = {}
    for g in info["glyphs"]:
        b = g["bbox"]
        pixels = "".join("%02x" % v for row in g["pixels"] for v in row) if b["width"] and b["height"] else ""
        glyphs[str(g["code"])] = dict(x=b["x"], y=b["y"], w=b["width"], h=b["height"],
                                      advance=g["freetype"]["advance"]["x"], pixels=pixels)
    with open(out, "w") as f:
        json.dump(dict(size=size, ascent=info["ascent"], glyphs=glyphs), f, sort_keys=True, separators=(",", ":"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--converter", required=True)
    a = ap.parse_args()
    for size in (12, 16):
        for bpp in (1, 2, 3, 4, 8):
            convert(a.converter, "mono", size, bpp, "bin", os.path.join(HERE, "mono%d_b%d.bin" % (size, bpp)), PLAIN)
        reference(a.converter, "mono", size, os.path.join(HERE, "mono%d.ref.json" % size))
        reference(a.converter, "mono", size, os.path.join(HERE, "mono%d_b1.ref.json" % size), bpp=1)
    convert(a.converter, "sans", 16, 4, "bin", os.path.join(HERE, "sans16_b4.bin"), PLAIN)
    reference(a.converter, "sans", 16, os.path.join(HERE, "sans16.ref.json"))
    convert(a.converter, "mono", 16, 4, "bin", os.path.join(HERE, "mono16_default.bin"), [])
    convert(a.converter, "mono", 16, 4, "bin", os.path.join(HERE, "mono16_400.bin"), PLAIN,
            ranges=["0x20-0x7E", "0xA0-0x17F", "0x410-0x44F", "0x391-0x3A1"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
