"""FramebufferDisplay against PIL: the layer-tree scenes of the layer check
(check_displayio_layers) built on pyrun under a FramebufferDisplay over
_gfxtest.MemoryFramebuffer in the scene's format and rotation (a quarter turn
is sometimes set as rotation 45, which draws as 90), refreshed in full and
then again after one top-level member is hidden or moved. Both framebuffer
contents must equal PIL's picture packed in the panel's layout, and every row
that changed between them must be marked in the partial refresh's
swapbuffers mask. (After the partial refresh the panel's pixels are compared:
bits of a packed row's last byte past the panel's edge are not redrawn.)"""
import argparse
import binascii
import copy
import random
import sys

import numpy as np

import check_displayio_layers as layers
from refrun import report, run_with_files

# Formats a framebuffer holds row by row: whole bytes per pixel, or packed
# pixels sharing a row.
TARGETS = [t for t in layers.TARGETS if t[1]["depth"] >= 8 or t[1].get("pixels_in_byte_share_row")]


def make_scene(rng, index):
    sc = layers.make_scene(rng, index)
    sc["target"] = TARGETS[index % len(TARGETS)]
    sc["rotation"] = layers.ROTATIONS[(index // len(TARGETS)) % 4]
    sc["as45"] = sc["rotation"] == 90 and rng.random() < 0.5
    return sc


def change(scene, index):
    """The scene after its partial update: one top-level member hidden or moved."""
    after = copy.deepcopy(scene)
    members = after["root"]["members"]
    node = members[index % len(members)]
    if node["kind"] == "shape":
        node["x"] += 3
        return after, "%s.x = %d" % (node["name"], node["x"])
    node["hidden"] = True
    return after, "%s.hidden = True" % node["name"]


def row_bytes(fw, depth):
    """Bytes of a row of fw pixels as the layers pack them (a depth that does
    not divide a byte keeps a whole share of it)."""
    return fw * (depth if depth >= 8 else 8 // (8 // depth)) // 8


def program(scene, index, update):
    name, kw, _ = scene["target"]
    pw, ph, fw, fh = layers.frame_geometry(scene)
    depth = kw["depth"]
    stride = row_bytes(fw, depth)
    body = ["fb = _gfxtest.MemoryFramebuffer(%d, %d, %d, bytes_per_cell=1, row_stride=%d, grayscale=%r, "
            "pixels_in_byte_share_row=%r, reverse_pixels_in_byte=%r, reverse_pixels_in_word=%r)"
            % (pw, ph, depth, stride, kw.get("grayscale", False), kw.get("pixels_in_byte_share_row", False),
               kw.get("reverse_pixels_in_byte", False), kw.get("reverse_bytes_in_word", False))]
    if scene["as45"]:
        body.append("d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)")
        body.append("d.rotation = 45")
    else:
        body.append("d = framebufferio.FramebufferDisplay(fb, rotation=%d, auto_refresh=False)" % scene["rotation"])
    body.append("root = displayio.Group()")
    for m in scene["root"]["members"]:
        layers.emit_node(body, m)
        body.append("root.append(%s)" % m["name"])
    body.append("d.root_group = root")
    body.append("d.refresh()")
    body.append("print('scene', %d, binascii.hexlify(fb.frame()).decode())" % index)
    body.append(update)
    body.append("d.refresh()")
    body.append("print('after', %d, binascii.hexlify(fb.frame()).decode(), binascii.hexlify(fb.masks[-1]).decode(),"
                " fb.guard_ok())" % index)
    body.append("displayio.release_displays()")
    return ["def scene_%d():" % index] + ["    " + b for b in body] + ["scene_%d()" % index, "gc.collect()"]


def marked_rows(mask):
    return {y for y in range(len(mask) * 8) if mask[y // 8] >> (y % 8) & 1}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--seed", type=int, default=20261218)
    ap.add_argument("--scenes", type=int, default=96)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    scenes = [make_scene(rng, i) for i in range(a.scenes)]
    lines = list(layers.PRELUDE) + ["import framebufferio"]
    files, afters = {}, []
    for i, sc in enumerate(scenes):
        after, update = change(sc, i)
        afters.append(after)
        lines += program(sc, i, update)
        for node in layers.walk(sc["root"]):
            if node["kind"] == "grid" and node["src"]["kind"] == "odb":
                files[node["src"]["name"] + ".bmp"] = layers.bmp_bytes(node["src"])
    out = run_with_files(a.pyrun, files, lines, timeout=600)
    first = {int(l.split()[1]): binascii.unhexlify(l.split()[2]) for l in out if l.startswith("scene ")}
    second = {int(l.split()[1]): l.split()[2:] for l in out if l.startswith("after ")}
    failures = []
    for i, sc in enumerate(scenes):
        kw = sc["target"][1]
        label = "scene%d_%s_r%d%s (seed %d)" % (i, sc["target"][0], sc["rotation"], "_as45" if sc["as45"] else "",
                                               a.seed)
        want_first = layers.pack(layers.render(sc), kw)
        want_after = layers.pack(layers.render(afters[i]), kw)
        if first.get(i) != want_first:
            failures.append(label + ": full refresh differs from PIL")
        if i not in second:
            failures.append(label + ": no partial refresh")
            continue
        got_after, mask, guard = binascii.unhexlify(second[i][0]), binascii.unhexlify(second[i][1]), second[i][2]
        if guard != "True":
            failures.append(label + ": wrote past the framebuffer")
        # A partial refresh redraws what lies on the panel: bits of a packed
        # row's last byte past the panel's edge keep what the full refresh
        # left, so the panel's own pixels are compared.
        pw, ph, fw, fh = layers.frame_geometry(sc)
        if len(got_after) != len(want_after):
            failures.append(label + ": partial refresh has the wrong length")
            continue
        got_values = layers.unpack(got_after, kw, fh, fw)[:ph, :pw]
        want_values = layers.unpack(want_after, kw, fh, fw)[:ph, :pw]
        before_values = layers.unpack(want_first, kw, fh, fw)[:ph, :pw]
        if not np.array_equal(got_values, want_values):
            failures.append(label + ": partial refresh differs from PIL")
        changed = set(np.nonzero((before_values != want_values).any(axis=1))[0].tolist())
        if not changed <= marked_rows(mask):
            failures.append(label + ": changed rows %s not marked" % sorted(changed - marked_rows(mask)))
    return report("check_framebufferio", failures)


if __name__ == "__main__":
    sys.exit(main())
