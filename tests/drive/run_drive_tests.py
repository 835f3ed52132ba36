#!/usr/bin/env python3
"""Checks the board's drive from outside: the drive file of a fresh board, a
RAM disk a program formats, write protection and crash safety, each against
dosfstools and mtools.

  run_drive_tests.py --pyrun build/pyrun [--kills N]
"""
import argparse
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
FAILURES = []
PASSED = []


def check(name, ok, detail=""):
    (PASSED if ok else FAILURES).append(name)
    if not ok:
        print("FAIL %s: %s" % (name, detail))


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          timeout=120, **kw)


def pyrun(args, opts, program):
    return run([args.pyrun] + opts + [program])


# The boot sector of a volume this system formats keeps the label "NO NAME"
# and the label set afterwards lives in the root directory only, as the
# formatter and the label operation are specified; fsck.fat notes that and
# would copy it. Every other remark counts.
LABEL_ONLY_IN_ROOT = [r"^There is no label in boot sector, but there is volume label '.*' stored in root directory$",
                      r"^  Auto-copying volume label from root directory to boot sector\.$"]
FSCK_FRAME = [r"^fsck\.fat \d", r"^Leaving filesystem unchanged\.$", r"^\S+: \d+ files, \d+/\d+ clusters$", r"^$"]


def fsck(image):
    p = run(["fsck.fat", "-n", image])
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def remarks(report, allowed=()):
    """The lines of an fsck report that are neither its frame nor allowed."""
    ok = FSCK_FRAME + LABEL_ONLY_IN_ROOT + list(allowed)
    return [l for l in report.splitlines() if not any(re.search(a, l) for a in ok)]


def mdir(image, path="::"):
    p = run(["mdir", "-i", image, path], env=MTOOLS_ENV)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def mtype(image, path):
    p = run(["mtype", "-i", image, path], env=MTOOLS_ENV)
    return p.stdout if p.returncode == 0 else None


def program(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def fresh_drive(args, tmp):
    image = os.path.join(tmp, "fresh.img")
    p = pyrun(args, ["--drive=" + image], program(tmp, "nop.py", "print('up')\n"))
    check("fresh: board runs", p.returncode == 0 and p.stdout.strip() == b"up", p.stderr)
    code, out = fsck(image)
    check("fresh: fsck.fat -n clean", code in (0, 1) and not remarks(out), out)
    code, listing = mdir(image)
    check("fresh: label FERROLODE", code == 0 and "Volume in drive : is FERROLODE" in listing, listing)
    want = [r"code\s+py\s+22 2016-09-01\s+16:43", r"SETTIN~1 TOM\s+0 2016-09-01\s+16:43\s+settings\.toml",
            r"lib\s+<DIR>\s+2016-09-01\s+16:43", r"sd\s+<DIR>\s+2016-09-01\s+16:43"]
    for w in want:
        check("fresh: listing has " + w, re.search(w, listing) is not None, listing)
    code, sd = mdir(image, "::sd")
    check("fresh: placeholder", re.search(r"PLACEH~1 TXT\s+57 2016-09-01\s+16:43\s+placeholder\.txt", sd) is not None, sd)
    check("fresh: code.py text", mtype(image, "::code.py") == b'print("Hello World!")\n')
    # A code.py put there by mtools is what the board then reads and runs.
    src = program(tmp, "code.py", "print('from mtools', 6 * 7)\n")
    p = run(["mcopy", "-o", "-i", image, src, "::code.py"], env=MTOOLS_ENV)
    check("fresh: mcopy into the drive", p.returncode == 0, p.stderr)
    p = pyrun(args, ["--drive=" + image], program(tmp, "runcode.py", "exec(open('/code.py').read())\n"))
    check("fresh: runs the copied code.py", p.stdout.strip() == b"from mtools 42", p.stdout + p.stderr)
    return image


def ram_disk(args, tmp):
    image = os.path.join(tmp, "ram-host.img")
    p = pyrun(args, ["--drive=" + image], os.path.join(HERE, "..", "py", "drive", "ramdisk.py"))
    check("ramdisk: program ran", p.returncode == 0, p.stdout + p.stderr)
    ram = os.path.join(tmp, "ram.img")
    p = run(["mcopy", "-o", "-i", image, "::ram.img", ram], env=MTOOLS_ENV)
    check("ramdisk: dumped image copied out", p.returncode == 0 and os.path.getsize(ram) == 256 * 512, p.stderr)
    code, out = fsck(ram)
    check("ramdisk: fsck.fat -n clean", code in (0, 1) and not remarks(out), out)
    code, listing = mdir(ram)
    check("ramdisk: label", "Volume in drive : is RAMDISK" in listing, listing)
    check("ramdisk: hello.txt", mtype(ram, "::hello.txt") == b"hello from RAM\n")
    check("ramdisk: sub/data.bin", mtype(ram, "::sub/data.bin") == bytes(range(256)) * 8)
    check("ramdisk: new.txt", mtype(ram, "::new.txt") == b"after remount")


def write_protection(args, tmp, image):
    before = hashlib.sha256(open(image, "rb").read()).hexdigest()
    p = pyrun(args, ["--drive=" + image, "--drive-protected"], os.path.join(HERE, "protected.py"))
    want = b"30 30 30\n30 30 30 30\n30\nTrue 30\nprint('from mtools', 6 * 7)\n"
    check("protected: every write refused", p.stdout.replace(b"\r\n", b"\n") == want, p.stdout + p.stderr)
    after = hashlib.sha256(open(image, "rb").read()).hexdigest()
    check("protected: drive file unchanged", before == after)


# What fsck may report after a kill in the middle of FAT updates: clusters
# that no file claims, a size that disagrees with the chain, and a FAT12
# entry torn across two sectors (the engine writes its halves one after the
# other), which fsck reads as the end of a chain: a file shorter than
# written. Anything else is damage.
ALLOWED_AFTER_KILL = [r"^\s*Cluster \d+ out of range \(\d+ > \d+\)\. Setting to EOF\.$", r"[Ll]ost cluster", r"^Reclaim", r"^Reclaimed", r"File size is \d+ bytes, cluster chain length is",
                      r"^  Truncating file", r"^/\S+$", r"^  /\S+$", r"Free cluster summary wrong",
                      r"^  Auto-correcting\.$", r"^  Set free cluster count"]


# How many rounds over the 100 names a run may go past its last line seen.
LATER_ROUNDS = 50


def writer_content(i):
    return bytes((i * 7 + j) & 0xFF for j in range(500 + (i * 997) % 6000))


def crash_safety(args, tmp, kills):
    image = os.path.join(tmp, "crash.img")
    pyrun(args, ["--drive=" + image], program(tmp, "nop2.py", "pass\n"))
    rng = random.Random(19)
    writer = os.path.join(HERE, "writer.py")
    for k in range(kills):
        proc = subprocess.Popen([args.pyrun, "--drive=" + image, writer], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.01, 0.3))
        proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate()
        # The newest synced contents of each name seen synced in this run.
        # Console output still in the board's buffer dies with the process, so
        # the run may have gone further than the lines seen: a name may since
        # hold a later round's contents (its number plus a multiple of 100),
        # and the one file open at the kill, whichever it was, may hold any
        # prefix of what was being written to it.
        synced = {}
        for line in out.decode("utf-8", "replace").splitlines():
            m = re.match(r"synced /(w\d\d\d\.bin) (\d+)$", line)
            if m:
                synced[m.group(1)] = int(m.group(2))
        # The board starts again first: it completes a page write-back the
        # kill interrupted (until then the page may read as erased).
        p = pyrun(args, ["--drive=" + image], program(tmp, "nop3.py", "pass\n"))
        check("crash %d: the board starts again" % k, p.returncode == 0, p.stderr)
        code, listing = mdir(image)
        ok = code == 0 and "FERROLODE" in listing and re.search(r"code\s+py\s+22", listing) is not None
        check("crash %d: mounts, boot sector and root intact" % k, ok, listing)
        code, report = fsck(image)
        bad = remarks(report, ALLOWED_AFTER_KILL)
        check("crash %d: fsck reports only interrupted-update damage" % k, not bad, "\n".join(bad))
        outdir = os.path.join(tmp, "out%d" % k)
        os.mkdir(outdir)
        run(["mcopy", "-n", "-i", image] + ["::" + n for n in synced] + [outdir], env=MTOOLS_ENV)
        damaged, in_flight = [], []
        for name, i in synced.items():
            path = os.path.join(outdir, name)
            data = open(path, "rb").read() if os.path.exists(path) else None
            rounds = [writer_content(i + 100 * r) for r in range(LATER_ROUNDS)]
            if data in rounds:
                continue
            entry = "%s (%s bytes)" % (name, None if data is None else len(data))
            prefix = data is not None and any(c.startswith(data) for c in rounds[1:])
            (in_flight if prefix else damaged).append(entry)
        ok = not damaged and len(in_flight) <= 1
        check("crash %d: %d files synced before the kill intact" % (k, len(synced)), ok, damaged + in_flight)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--kills", type=int, default=50)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        image = fresh_drive(args, tmp)
        ram_disk(args, tmp)
        write_protection(args, tmp, image)
        crash_safety(args, tmp, args.kills)
    print("%d passed, %d failed" % (len(PASSED), len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
