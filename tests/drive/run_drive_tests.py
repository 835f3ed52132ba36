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


def fsck(image):
    p = run(["fsck.fat", "-n", image])
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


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
    check("fresh: fsck.fat -n clean", code == 0, out)
    code, listing = mdir(image)
    check("fresh: label FERROLODE", code == 0 and "Volume in drive : is FERROLODE" in listing, listing)
    want = [r"code\s+py\s+22 2016-09-01\s+16:43", r"settings toml\s+0 2016-09-01\s+16:43",
            r"lib\s+<DIR>\s+2016-09-01\s+16:43", r"sd\s+<DIR>\s+2016-09-01\s+16:43"]
    for w in want:
        check("fresh: listing has " + w, re.search(w, listing) is not None, listing)
    code, sd = mdir(image, "::sd")
    check("fresh: placeholder", re.search(r"placeho.*\s57 2016-09-01", sd) is not None, sd)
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
    check("ramdisk: fsck.fat -n clean", code == 0, out)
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
# that no file claims, a size that disagrees with the chain, a free count
# that is out of date. Anything else is damage.
ALLOWED_FSCK = [r"lost cluster", r"Reclaim", r"File size is", r"Truncating", r"Free cluster summary",
                r"cluster chain .* longer", r"Orphaned", r"/w\d\d\d\.bin", r"/log\.txt", r"^\s*$",
                r"^fsck\.fat", r"^Perform changes", r"^Leaving filesystem", r"^Checking", r"^Starting",
                r"^Reclaimed", r"^/.* has \d+ bytes", r"^\d+ files", r"^FERROLODE", r"^  ", r"^Free cluster",
                r"^  Auto-correcting", r"^  Set free", r"contains a free cluster", r"wrong"]


def crash_safety(args, tmp, kills):
    image = os.path.join(tmp, "crash.img")
    pyrun(args, ["--drive=" + image], program(tmp, "nop2.py", "pass\n"))
    rng = random.Random(19)
    writer = os.path.join(HERE, "writer.py")
    synced = {}
    for k in range(kills):
        proc = subprocess.Popen([args.pyrun, "--drive=" + image, writer], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.02, 0.4))
        proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate()
        for line in out.decode("utf-8", "replace").splitlines():
            m = re.match(r"synced (/w\d\d\d\.bin) (\d+)$", line)
            if m:
                synced[m.group(1)] = int(m.group(2))
        code, listing = mdir(image)
        ok = code == 0 and "FERROLODE" in listing and re.search(r"code\s+py\s+22", listing) is not None
        check("crash %d: mounts, boot sector and root intact" % k, ok, listing)
        code, report = fsck(image)
        bad = [l for l in report.splitlines() if not any(re.search(a, l) for a in ALLOWED_FSCK)]
        check("crash %d: fsck reports only interrupted-update damage" % k, not bad, "\n".join(bad))
        # Files closed and synced before the kill have their contents.
        p = pyrun(args, ["--drive=" + image], program(tmp, "nop3.py", "pass\n"))
        check("crash %d: the board starts again" % k, p.returncode == 0, p.stderr)
        for name, i in synced.items():
            data = mtype(image, "::" + name.lstrip("/"))
            want = bytes((i * 7 + j) & 0xFF for j in range(300 + (i * 97) % 3000))
            check("crash %d: synced %s intact" % (k, name), data == want,
                  "got %r bytes" % (None if data is None else len(data)))
        # Each run starts again from w000, rewriting the same contents, so
        # only the names synced in this run are known to be whole.
        synced = {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--kills", type=int, default=20)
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
