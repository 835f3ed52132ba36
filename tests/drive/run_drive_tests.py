#!/usr/bin/env python3
"""Checks the board's drive from outside: the drive file of a fresh board, a
RAM disk a program formats, write protection and crash safety (power cuts at
chosen flash operations), each against dosfstools and mtools.

  run_drive_tests.py --pyrun build/pyrun [--write-backs N]
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "board"))
from board import fsck_remarks  # noqa: E402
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


def fsck_clean(image, allowed=()):
    """fsck.fat -n finds nothing but the drive's known remarks and [allowed]."""
    code, bad = fsck_remarks(image, allowed)
    return code in (0, 1) and not bad, "\n".join(bad)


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
    check("fresh: fsck.fat -n clean", *fsck_clean(image))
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
    check("ramdisk: fsck.fat -n clean", *fsck_clean(ram))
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


# What fsck may report after a power cut in the middle of FAT updates:
# clusters that no file claims, a size that disagrees with the chain, and a
# FAT12 entry torn across two sectors (the engine writes its halves one after
# the other), which fsck reads as the end of a chain: a file shorter than
# written. Anything else is damage.
ALLOWED_AFTER_CUT = [r"^\s*Cluster \d+ out of range \(\d+ > \d+\)\. Setting to EOF\.$", r"[Ll]ost cluster", r"^Reclaim",
                     r"^Reclaimed", r"File size is \d+ bytes, cluster chain length is", r"^  Truncating file",
                     r"^/\S+$", r"^  /\S+$", r"Free cluster summary wrong", r"^  Auto-correcting\.$",
                     r"^  Set free cluster count"]

# The flash's layout: the drive's area ends with the scratch page, and the
# write-back journal is the first page of the area after it.
PAGE = 4096
SCRATCH = 500 * PAGE
JOURNAL = 501 * PAGE
JOURNAL_MAGIC = 0x524A4C46
JOURNAL_DONE = 2
CUT_STATUS = 75


def writer_content(i):
    return bytes((i * 7 + j) & 0xFF for j in range(500 + (i * 997) % 6000))


def operations(log):
    """The flash log as (kind, offset) per operation, operation 1 first."""
    with open(log) as f:
        return [(kind, int(off)) for kind, off, _ in (line.split() for line in f)]


def write_backs(ops):
    """Each page write-back as the range of operation numbers from the
    scratch page's erase to the operation after the "done" record (the new
    contents into the scratch page, the "begin" record, the home page's
    erase and rewrite, the "done" record), with the number of the "begin"
    record and the home page's offset."""
    spans = []
    for n, (kind, off) in enumerate(ops, 1):
        if kind == "erase" and off == SCRATCH:
            records = [m for m in range(n + 1, len(ops) + 1)
                       if ops[m - 1][0] == "write" and ops[m - 1][1] >= JOURNAL][:2]
            if len(records) == 2:
                home = ops[records[0]][1]  # the erase right after "begin"
                spans.append((range(n, records[1] + 2), records[0], home))
    return spans


def journal_settled(image):
    """Whether the journal's last valid record is a "done": a start-up left
    no write-back pending."""
    with open(image, "rb") as f:
        f.seek(JOURNAL)
        page = f.read(PAGE)
    last = None
    for at in range(0, PAGE, 16):
        magic, kind_seq, home, chk = struct.unpack_from("<IIII", page, at)
        if page[at:at + 16] == b"\xff" * 16:
            break
        if magic == JOURNAL_MAGIC and chk == ((magic ^ 0xA5A5A5A5) + kind_seq * 31 + home * 131) & 0xFFFFFFFF:
            last = kind_seq >> 24
    return last == JOURNAL_DONE


def read_page(image, offset):
    with open(image, "rb") as f:
        f.seek(offset)
        return f.read(PAGE)


def cut_once(args, tmp, base, n, begun):
    """Cuts the power before operation [n] of the writer on a copy of [base],
    starts the board again and checks the drive; returns the failures.
    [begun] is the home page's offset when the cut falls after the "begin"
    record of a write-back: the start must complete that page from the
    scratch page."""
    work = os.path.join(tmp, "cut%d" % n)
    os.mkdir(work)
    image = os.path.join(work, "drive.img")
    shutil.copyfile(base, image)
    writer = os.path.join(HERE, "writer.py")
    p = run([args.pyrun, "--drive=" + image, "--flash-strict", "--flash-cut-at", str(n), writer])
    bad = []
    if p.returncode != CUT_STATUS:
        return ["the writer did not end at the cut (status %d)" % p.returncode]
    # Every line the writer printed before the cut is out: its console
    # writes are not buffered.
    synced = [int(m.group(1)) for m in re.finditer(rb"^synced /w\d\d\d\.bin (\d+)\r?$", p.stdout, re.M)]
    new_contents = read_page(image, SCRATCH)
    # The start-up completes a write-back the cut interrupted.
    p = run([args.pyrun, "--drive=" + image, "--flash-strict", program(work, "nop.py", "pass\n")])
    if p.returncode != 0:
        return ["the board does not start again: %s" % (p.stdout + p.stderr)]
    if not journal_settled(image):
        bad.append("a write-back is still pending in the journal after the start")
    if begun is not None and read_page(image, begun) != new_contents:
        bad.append("the page at %d was not completed from the scratch page" % begun)
    code, listing = mdir(image)
    if code != 0 or "FERROLODE" not in listing or re.search(r"code\s+py\s+22", listing) is None:
        bad.append("boot sector or root damaged:\n" + listing)
    code, remarks = fsck_remarks(image, ALLOWED_AFTER_CUT)
    bad += remarks
    names = ["w%03d.bin" % i for i in synced]
    if names:
        run(["mcopy", "-n", "-i", image] + ["::" + name for name in names] + [work], env=MTOOLS_ENV)
    for i, name in zip(synced, names):
        path = os.path.join(work, name)
        data = open(path, "rb").read() if os.path.exists(path) else None
        if data != writer_content(i):
            bad.append("%s synced before the cut, now %s bytes" % (name, None if data is None else len(data)))
    shutil.rmtree(work)
    return bad


def crash_safety(args, tmp, sample):
    """Power cuts at chosen flash operations of a write-heavy program: every
    operation of [sample] of its page write-backs (seeded), a few between
    them, and the last one."""
    base = os.path.join(tmp, "crash.img")
    pyrun(args, ["--drive=" + base], program(tmp, "nop2.py", "pass\n"))
    log = os.path.join(tmp, "ops.log")
    dry = os.path.join(tmp, "dry.img")
    shutil.copyfile(base, dry)
    p = run([args.pyrun, "--drive=" + dry, "--flash-strict", "--flash-log", log, os.path.join(HERE, "writer.py")])
    check("crash: the writer runs to its end in strict mode", p.returncode == 0 and b"synced /w023.bin 23" in p.stdout,
          p.stdout + p.stderr)
    ops = operations(log)
    spans = write_backs(ops)
    check("crash: the writer's syncs write pages back", len(spans) >= 20, "%d write-backs" % len(spans))
    rng = random.Random(47)
    chosen = sorted(rng.sample(range(len(spans)), min(sample, len(spans))))
    cuts = set()
    begun = {}
    for s in chosen:
        cuts.update(spans[s][0])
    for span, begin, home in spans:
        begun.update((n, home) for n in span if begin < n <= span[-1] - 1)
    inside = set().union(*(span for span, _, _ in spans))
    outside = [n for n in range(1, len(ops) + 1) if n not in inside]
    cuts.update(rng.sample(outside, min(8, len(outside))))
    cuts.add(len(ops))
    cuts = sorted(n for n in cuts if 1 <= n <= len(ops))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda n: (n, cut_once(args, tmp, base, n, begun.get(n))), cuts))
    for n, bad in results:
        check("crash: power cut before operation %d of %d (%s at %d)" % (n, len(ops), *ops[n - 1]), not bad,
              "\n".join(bad))
    print("crash: %d power cuts over %d of %d write-backs, %d flash operations" %
          (len(cuts), len(chosen), len(spans), len(ops)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("--write-backs", type=int, default=10, help="write-backs whose every operation is cut")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        image = fresh_drive(args, tmp)
        ram_disk(args, tmp)
        write_protection(args, tmp, image)
        crash_safety(args, tmp, args.write_backs)
    print("%d passed, %d failed" % (len(PASSED), len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
