#!/usr/bin/python3
"""pyrun's folder volume against CPython's os on the same folder: a program
beside files, directories, symlinks that stay inside and lead out, a dangling
and a looping link and a FIFO lists, stats and reads everything it can reach,
and each answer is compared with what os.stat, os.path.realpath and
os.statvfs say here. Only files and directories whose real path lies inside
the folder may be seen, directories with size 0, modification times as whole
seconds; the same holds when the folder is reached through a symlink.
Files a program drops unclosed are collected when the process runs out of
descriptors, as the drive collects them when its open-file table is full."""
import argparse
import ast
import os
import resource
import subprocess
import sys
import tempfile

from refrun import report

MODE_DIR = 0x4000
MODE_FILE = 0x8000

PROGRAM = """import os, sys
def attempt(f, *a):
    try:
        return f(*a)
    except OSError as e:
        return e.args[0]
def read(p):
    with open(p, 'rb') as f:
        data = f.read()
        f.seek(len(data) // 2)
        return len(data), sum(data) %% 65521, f.read(4)
def stat_all(d):
    return [(n, os.stat(d + '/' + n)) for n in os.listdir(d)]
print(repr(stat_all('/')))
print(repr([(d, stat_all(d)) for d in %(dirs)r]))
print(repr([(p, attempt(os.stat, p), attempt(read, p)) for p in %(probes)r]))
print(repr(os.statvfs('/')))
sys.path.append('in_dir')
sys.path.append('out_dir')
for m in ('modc', 'outmod'):
    try:
        print(repr((m, __import__(m).VALUE)))
    except ImportError:
        print(repr((m, 'ImportError')))
"""

# Listed directories, and paths probed with os.stat and open: (path, the
# host paths relative to the folder that each must reach, None where the path
# must be missing). os.stat takes ".." against "/" before the volume sees the
# path; open hands it to the volume, where ".." must drop a directory.
DIRS = ["sub", "in_dir", "sub/deep", "sub/up"]
PROBES = [
    ("a.txt", "a.txt", "a.txt"), ("/big.bin", "big.bin", "big.bin"), ("in_file", "a.txt", "a.txt"),
    ("abs_in", "sub/c.txt", "sub/c.txt"), ("sub/../a.txt", "a.txt", "a.txt"),
    ("in_dir/deep/e.txt", "sub/deep/e.txt", "sub/deep/e.txt"), ("sub/up/sub/c.txt", "sub/c.txt", "sub/c.txt"),
    ("./sub//deep/../c.txt", "sub/c.txt", "sub/c.txt"), ("out_file", None, None), ("out_dir/x.txt", None, None),
    ("../outside.txt", None, None), ("sub/../../outside.txt", None, None), ("dangling", None, None),
    ("loop", None, None), ("fifo", None, None), ("missing/../a.txt", "a.txt", None),
    ("a.txt/../big.bin", "big.bin", None), ("out_dir/../a.txt", "a.txt", None),
]


def make_tree(top):
    root = os.path.join(top, "root")
    for d in ("root/sub/deep", "outdir"):
        os.makedirs(os.path.join(top, d))
    files = {"root/a.txt": b"alpha\nbeta\n", "root/big.bin": bytes(range(256)) * 300,
             "root/sub/c.txt": b"gamma", "root/sub/deep/e.txt": b"", "root/sub/modc.py": b"VALUE = 'inside'\n",
             "outside.txt": b"outside", "outdir/x.txt": b"x", "outdir/outmod.py": b"VALUE = 'outside'\n"}
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    links = {"in_file": "a.txt", "in_dir": "sub", "abs_in": os.path.join(root, "sub/c.txt"), "sub/up": "..",
             "out_file": "../outside.txt", "out_dir": "../outdir", "dangling": "nowhere", "loop": "loop"}
    for name, target in links.items():
        os.symlink(target, os.path.join(root, name))
    os.mkfifo(os.path.join(root, "fifo"))
    os.symlink("root", os.path.join(top, "root_link"))
    # Whole seconds, a fraction and a time before 2000.
    for i, name in enumerate(("a.txt", "big.bin", "sub", "sub/c.txt", "sub/deep")):
        os.utime(os.path.join(root, name), (1000000000 + i * 86400.75, 900000000 + i * 3600.5))
    with open(os.path.join(root, "prog.py"), "w") as f:
        f.write(PROGRAM % {"dirs": DIRS, "probes": [p for p, _, _ in PROBES]})
    return root


def inside(root, host_path):
    real = os.path.realpath(host_path)
    return os.path.commonpath([real, root]) == root and (os.path.isfile(real) or os.path.isdir(real))


def expected_stat(host_path):
    st = os.stat(host_path)
    is_dir = os.path.isdir(host_path)
    t = int(st.st_mtime)
    return (MODE_DIR if is_dir else MODE_FILE, 0, 0, 0, 0, 0, 0 if is_dir else st.st_size, t, t, t)


def expected_listing(root, d):
    host_dir = os.path.join(root, d.strip("/"))
    return [(n, expected_stat(os.path.join(host_dir, n))) for n in sorted(os.listdir(host_dir))
            if inside(root, os.path.join(host_dir, n))]


def expected_read(host_path):
    with open(host_path, "rb") as f:
        data = f.read()
    return len(data), sum(data) % 65521, data[len(data) // 2:len(data) // 2 + 4]


def check_run(pyrun, root, prog, failures):
    p = subprocess.run([pyrun, prog], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                       timeout=120)
    lines = p.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace").splitlines()
    if p.returncode != 0 or len(lines) != 6:
        failures.append("%s: status %d:\n%s" % (prog, p.returncode, "\n".join(lines)[-2000:]))
        return
    top, dirs, probes, statvfs, modc, outmod = [ast.literal_eval(line) for line in lines]
    want = [("/", expected_listing(root, "/"))] + [(d, expected_listing(root, d)) for d in DIRS]
    for (d, got), (_, exp) in zip([("/", top)] + dirs, want):
        if got != exp:
            failures.append("%s: listing of %s\n  got  %r\n  want %r" % (prog, d, got, exp))
    for (path, got_stat, got_read), (_, stat_target, open_target) in zip(probes, PROBES):
        exp = (2 if stat_target is None else expected_stat(os.path.join(root, stat_target)),
               2 if open_target is None else expected_read(os.path.join(root, open_target)))
        if (got_stat, got_read) != exp:
            failures.append("%s: %s gave %r, want %r" % (prog, path, (got_stat, got_read), exp))
    sv = os.statvfs(root)
    if (statvfs[:3], statvfs[5:]) != ((sv.f_frsize, sv.f_frsize, sv.f_blocks), (0, 0, 0, 0, sv.f_namemax)) or \
            not statvfs[2] >= statvfs[3] >= statvfs[4] >= 0:
        failures.append("%s: statvfs %r against %r" % (prog, statvfs, sv))
    if modc != ("modc", "inside") or outmod != ("outmod", "ImportError"):
        failures.append("%s: imports gave %r %r" % (prog, modc, outmod))


# Opens far more files than the descriptor limit allows open at once.
DROPPED_FILES = """for i in range(1000):
    f = open('a.txt', 'rb')
print(f.read(5))
"""
DESCRIPTOR_LIMIT = 48


def check_dropped_files(pyrun, root, failures):
    prog = os.path.join(root, "dropped.py")
    with open(prog, "w") as f:
        f.write(DROPPED_FILES)
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))
    p = subprocess.run([pyrun, prog], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                       timeout=120, preexec_fn=limit)
    out = p.stdout.replace(b"\r\n", b"\n")
    if p.returncode != 0 or out != b"b'alpha'\n":
        failures.append("dropped files with %d descriptors: status %d\n%s" % (DESCRIPTOR_LIMIT, p.returncode,
                                                                              out.decode()[-1000:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as top:
        root = make_tree(os.path.realpath(top))
        check_run(a.pyrun, root, os.path.join(root, "prog.py"), failures)
        check_run(a.pyrun, root, os.path.join(top, "root_link", "prog.py"), failures)
        check_dropped_files(a.pyrun, root, failures)
    return report("pyrun's folder volume against os", failures)


if __name__ == "__main__":
    sys.exit(main())
