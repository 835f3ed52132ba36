#!/usr/bin/env python3
"""Runs the Python test programs of one or more folders on build/pyrun.

Each NAME.py runs in a fresh interpreter; its standard output (the board's
CR LF line ends turned back into LF) must equal NAME.py.exp. A NAME.py.args
file, when present, holds extra pyrun options (for example a heap size, or
--lib with a folder named from the program's own, where pyrun runs).
Prints one line per failure with a diff, and a closing summary line.

With --cpython PATH it runs only the NAME_reference.py programs, on that
CPython in the program's folder: their expected output was made with CPython,
and this keeps it so.

A NAME.py without NAME.py.exp is a failure unless the folder's helpers.txt
names it (a module the tests import, or a generator run on CPython): a test
whose expected output was never written would otherwise never run.
"""
import argparse
import difflib
import os
import subprocess
import sys

TIMEOUT_SECONDS = 60


def run_one(pyrun, path, cpython=None):
    exp_path = path + ".exp"
    args_path = path + ".args"
    extra = []
    if os.path.exists(args_path) and cpython is None:
        with open(args_path, encoding="utf-8") as f:
            extra = f.read().split()
    cmd = [cpython, os.path.basename(path)] if cpython else [pyrun] + extra + [path]
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_SECONDS,
                              stdin=subprocess.DEVNULL, cwd=os.path.dirname(path))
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


def helpers(folder):
    """The names listed in [folder]/helpers.txt (a '#' starts a comment)."""
    path = os.path.join(folder, "helpers.txt")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {line.split("#")[0].strip() for line in f} - {""}


def main():
    ap = argparse.ArgumentParser()
    runner = ap.add_mutually_exclusive_group(required=True)
    runner.add_argument("--pyrun")
    runner.add_argument("--cpython")
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    tests = []
    missing = 0
    for p in a.paths:
        if os.path.isdir(p):
            names = [os.path.join(p, n) for n in sorted(os.listdir(p)) if n.endswith(".py")]
        else:
            names = [p]
        declared = helpers(os.path.dirname(names[0])) if names else set()
        for path in names:
            if a.cpython:
                if path.endswith("_reference.py") and os.path.exists(path + ".exp"):
                    tests.append(os.path.abspath(path))
            elif os.path.exists(path + ".exp"):
                tests.append(path)
            elif os.path.basename(path) not in declared:
                missing += 1
                print("FAIL %s: no %s.exp, and not named in helpers.txt" % (path, os.path.basename(path)))
    failed = 0
    for t in tests:
        err = run_one(a.pyrun, t, a.cpython)
        if err is not None:
            failed += 1
            print("FAIL %s: %s" % (t, err))
    print("%d passed, %d failed" % (len(tests) - failed, failed + missing))
    return 1 if failed or missing or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
