#!/usr/bin/env python3
"""Runs the Python test programs of one or more folders on build/pyrun.

Each NAME.py runs in a fresh interpreter; its standard output (the board's
CR LF line ends turned back into LF) must equal NAME.py.exp. A NAME.py.args
file, when present, holds extra pyrun options (for example a heap size).
Prints one line per failure with a diff, and a closing summary line.
"""
import argparse
import difflib
import os
import subprocess
import sys

TIMEOUT_SECONDS = 60


def run_one(pyrun, path):
    exp_path = path + ".exp"
    args_path = path + ".args"
    extra = []
    if os.path.exists(args_path):
        with open(args_path, encoding="utf-8") as f:
            extra = f.read().split()
    try:
        proc = subprocess.run([pyrun] + extra + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT_SECONDS, stdin=subprocess.DEVNULL)
        out = proc.stdout.replace(b"\r\n", b"\n")
        status = proc.returncode
    except subprocess.TimeoutExpired:
        return "timed out after %d s" % TIMEOUT_SECONDS
    if status not in (0, 1):
        return "pyrun exited with status %d\n%s" % (status, proc.stderr.decode("utf-8", "replace"))
    with open(exp_path, "rb") as f:
        want = f.read()
    if out != want:
        diff = difflib.unified_diff(want.decode("utf-8", "replace").splitlines(True),
                                    out.decode("utf-8", "replace").splitlines(True), "expected", "got")
        return "output differs:\n" + "".join(diff)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    tests = []
    for p in a.paths:
        if os.path.isdir(p):
            for name in sorted(os.listdir(p)):
                if name.endswith(".py") and os.path.exists(os.path.join(p, name + ".exp")):
                    tests.append(os.path.join(p, name))
        elif p.endswith(".py") and os.path.exists(p + ".exp"):
            tests.append(p)
    failed = 0
    for t in tests:
        err = run_one(a.pyrun, t)
        if err is not None:
            failed += 1
            print("FAIL %s: %s" % (t, err))
    print("%d passed, %d failed" % (len(tests) - failed, failed))
    return 1 if failed or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
