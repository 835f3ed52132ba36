"""Runs a generated Python program on build/pyrun for the reference checks.

The checks under tests/ref run on Debian's /usr/bin/python3, which has the
independent reference packages; each builds a program, runs it here and
compares the lines it prints with what the reference computes.
"""
import os
import subprocess
import tempfile

TIMEOUT_SECONDS = 120


def run_program(pyrun, source, extra_args=()):
    """The stdout lines of [source] run on [pyrun]; raises on a non-zero exit."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "ref_program.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        proc = subprocess.run([pyrun, *extra_args, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
    out = proc.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")
    if proc.returncode != 0:
        raise RuntimeError("pyrun exited with status %d:\n%s\n%s" % (
            proc.returncode, out[-2000:], proc.stderr.decode("utf-8", "replace")[-2000:]))
    return out.splitlines()


# Room for the array checks' matrices and signals.
LARGE_HEAP_ARGS = ("--port-heap", "33554432", "--heap", "8388608")


def run_lines(pyrun, lines, extra_args=LARGE_HEAP_ARGS):
    """The stdout lines of the program made of [lines], run with a large heap."""
    return run_program(pyrun, "\n".join(lines) + "\n", extra_args)


def report(name, failures):
    """Prints the failures and a summary; the exit status for the driver."""
    for f in failures[:50]:
        print("FAIL", f)
    if len(failures) > 50:
        print("... %d more" % (len(failures) - 50))
    print("%s: %s" % (name, "ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


def run_with_files(pyrun, files, lines, timeout=300):
    """The stdout lines of the program [lines] run with a large heap in a
    folder holding [files] (name -> bytes), which it opens by relative name."""
    with tempfile.TemporaryDirectory() as d:
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        prog = os.path.join(d, "prog.py")
        with open(prog, "w") as f:
            f.write("\n".join(lines) + "\n")
        p = subprocess.run([os.path.abspath(pyrun), *LARGE_HEAP_ARGS, prog], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
    out = p.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")
    if p.returncode not in (0, 1) or "Traceback" in out:
        raise RuntimeError("pyrun status %d:\n%s\n%s" % (p.returncode, out[-3000:], p.stderr.decode()[-2000:]))
    return out.splitlines()
