#!/usr/bin/env python3
"""Runs sharing.py on a fresh drive (with the RAM disk of the drive tests put on it): files open through two handles, removed
or renamed while open. Checks what it prints, then both volumes it wrote (the
drive and the RAM disk it dumps) with fsck.fat -n, and the time stamps of the
entries it left with mtools (every entry made by the board carries the FAT
clock's time, never the zero date).

  check_sharing.py --pyrun build/pyrun
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "board"))
from board import MTOOLS_ENV, fsck_remarks  # noqa: E402

EACCES, EMFILE = 13, 24


def expected():
    lines = []
    for root, rest in (("/sd", ["placeholder.txt"]), ("/lib", [])):
        lines += [
            "%s truncate open %d" % (root, EACCES),
            "%s after truncate True True" % root,
            "%s second writer %d %d %d" % (root, EACCES, EACCES, EACCES),
            "%s reader beside writer %d" % (root, EACCES),
            "%s two readers b'one' b'one writer' b' writer'" % root,
            "%s writer beside readers %d %d" % (root, EACCES, EACCES),
            "%s writer beside one reader %d" % (root, EACCES),
            "%s remove open %d rename open %d rename onto open %d" % (root, EACCES, EACCES, EACCES),
            "%s after remove and rename b'unflushed and more' %r" % (root, sorted(["f.bin", "g.bin"] + rest)),
            "%s remove while read %d" % (root, EACCES),
            "%s dropped reader b'4096'" % root,
            "%s closed handle no error %r" % (root, rest),
        ]
    return lines + ["table full %d %d" % (EMFILE, EACCES), "files 33", "done"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    args = ap.parse_args()
    failures = []
    passed = 0

    def check(name, ok, detail=""):
        nonlocal passed
        if ok:
            passed += 1
        else:
            failures.append(name)
            print("FAIL %s\n%s" % (name, detail))

    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "drive.img")
        nop = os.path.join(tmp, "nop.py")
        with open(nop, "w") as f:
            f.write("pass\n")
        subprocess.run([args.pyrun, "--drive=" + image, nop], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        subprocess.run(["mcopy", "-o", "-i", image, os.path.join(HERE, "..", "py", "drive", "ramdev.py"), "::ramdev.py"],
                       env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p = subprocess.run([args.pyrun, "--drive=" + image, os.path.join(HERE, "sharing.py")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120)
        got = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        want = expected()
        check("the program ends normally", p.returncode == 0, p.stderr.decode("utf-8", "replace"))
        for i, line in enumerate(want):
            check("line %d: %s" % (i + 1, line), i < len(got) and got[i] == line,
                  "got: %s" % (got[i] if i < len(got) else "(nothing)"))
        check("nothing more printed", len(got) == len(want), "\n".join(got[len(want):]))
        ram = os.path.join(tmp, "ram.img")
        subprocess.run(["mcopy", "-o", "-i", image, "::ram.img", ram], env=MTOOLS_ENV,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for name, img in (("drive", image), ("RAM disk", ram)):
            ok = os.path.exists(img)
            code, remarks = fsck_remarks(img) if ok else (None, ["no image"])
            check("fsck.fat -n clean: " + name, ok and code in (0, 1) and not remarks, "\n".join(remarks))
        listing = subprocess.run(["mdir", "-i", ram, "::"], env=MTOOLS_ENV, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE).stdout.decode("utf-8", "replace")
        dated = re.findall(r"^m\d\d\s+txt\s+\d+ (\d{4}-\d\d-\d\d)\s+(\d\d:\d\d)", listing, re.M | re.I)
        check("33 entries listed by mtools", len(dated) == 33, listing)
        check("every entry dated by the FAT clock", all(d == ("2016-09-01", "16:43") for d in dated), listing)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
