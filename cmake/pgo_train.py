#!/usr/bin/env python3
"""Profile-guided build, first stage: builds an instrumented pyrun in its own
tree, runs the programs of bench/py on it, and leaves the profile and the
compiler options that use it for the optimised build (a GCC response file).
Any failure leaves the response file empty (a plain build) and says so; the
build itself never fails here.

Usage: pgo_train.py --train-dir DIR --profile-dir DIR --flags-file FILE
                    --prefix-path BUILD_DIR --programs DIR -- CONFIGURE_COMMAND..."""
import argparse, concurrent.futures, os, re, shlex, shutil, subprocess, sys, time

# The arguments bench/run gives pyrun: big programs need the large port heap,
# deep recursion the large frame stack.
RUN_ARGS = ["--port-heap", "67108864", "--pystack", "262144"]
RUN_TIMEOUT_S = 120
# A unit every instrumented pyrun contains: its profile must be where the
# optimised build looks for it, or the paths of the two trees differ.
PROBE = "CMakeFiles#kr_core.dir#py#vm.cpp.gcda"


def say(msg):
    print("PGO: " + msg, flush=True)


def write_if_changed(path, text):
    # The optimised objects depend on this file: rewriting it unchanged would
    # rebuild them all.
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


# Ninja's progress line: "[done/total] what".
PROGRESS = re.compile(r"^\[(\d+)/(\d+)\] ")
# The instrumented build's progress is told at every tenth of its steps.
PROGRESS_STEPS = 10


def run_build_step(cmd):
    """Runs one configure or build command, telling the build's progress as
    it goes; returns (status, the tail of its output)."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    tail, told = [], 0
    for line in p.stdout:
        tail = (tail + [line])[-60:]
        m = PROGRESS.match(line)
        if m:
            done, total = int(m.group(1)), int(m.group(2))
            if done * PROGRESS_STEPS >= (told + 1) * total:
                told = done * PROGRESS_STEPS // total
                say("instrumented build: %d of %d steps" % (done, total))
    return p.wait(), "".join(tail)


def build_instrumented(a, configure):
    """Configures the training tree once (later builds reconfigure it as needed)
    and builds its pyrun; returns an error text or None."""
    steps = []
    if not os.path.exists(os.path.join(a.train_dir, "CMakeCache.txt")):
        steps.append(configure)
    steps.append([configure[0], "--build", a.train_dir, "--target", "pyrun"])
    say("building the instrumented pyrun in " + a.train_dir)
    for cmd in steps:
        status, tail = run_build_step(cmd)
        if status != 0:
            sys.stdout.write(tail[-4000:])
            return "the instrumented build failed"
    return None


def run_one(pyrun, prog, cwd):
    """Runs one training program: (prog, an error text or None, seconds)."""
    t0 = time.monotonic()
    try:
        p = subprocess.run([pyrun] + RUN_ARGS + [prog], cwd=cwd, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return prog, "timed out", time.monotonic() - t0
    if p.returncode != 0:
        # The last line of a traceback names the exception.
        last = (p.stdout or p.stderr).decode("utf-8", "replace").strip().splitlines()
        return prog, "exit %d%s" % (p.returncode, (": " + last[-1]) if last else ""), time.monotonic() - t0
    return prog, None, time.monotonic() - t0


def train(a, pyrun, raw_dir):
    """Runs every training program (in parallel, as many as the build's jobs);
    returns an error text or None."""
    shutil.rmtree(raw_dir, ignore_errors=True)
    progs = sorted(f for f in os.listdir(a.programs) if f.endswith(".py"))
    if not progs:
        return "no programs in " + a.programs
    jobs = int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1)
    say("training on %d programs of %s" % (len(progs), a.programs))
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = [pool.submit(run_one, pyrun, prog, a.programs) for prog in progs]
        # A line per program as each ends, so that a minute of training is
        # not a minute of silence.
        for run in concurrent.futures.as_completed(runs):
            prog, err, seconds = run.result()
            results.append((prog, err))
            say("%d/%d %s: %s" % (len(results), len(progs), prog, err or "%.1f s" % seconds))
    failed = ["%s (%s)" % (prog, err) for prog, err in sorted(results) if err]
    if failed:
        return "training program failed: " + ", ".join(failed)
    if not os.path.exists(os.path.join(raw_dir, PROBE)):
        return "no profile written under " + raw_dir
    return None


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--train-dir", "--profile-dir", "--flags-file", "--prefix-path", "--programs"):
        ap.add_argument(opt, required=True)
    ap.add_argument("configure", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    configure = a.configure[1:] if a.configure[:1] == ["--"] else a.configure
    pyrun = os.path.join(a.train_dir, "pyrun")
    raw_dir = os.path.join(a.train_dir, "profile")
    stamp = a.flags_file + ".stamp"

    err = build_instrumented(a, configure)
    trained = False
    if err is None:
        # Train again only when the instrumented pyrun or a training program
        # changed since the last attempt (a failed one included, so a broken
        # program is not rerun at every build).
        inputs = [pyrun] + [os.path.join(a.programs, f) for f in os.listdir(a.programs)]
        if os.path.exists(stamp) and os.path.getmtime(stamp) >= max(map(os.path.getmtime, inputs)):
            with open(stamp) as f:
                say("nothing changed since the last training: " + f.read().strip())
            return 0
        t0 = time.monotonic()
        err = train(a, pyrun, raw_dir)
        trained = True
    if err is not None:
        shutil.rmtree(a.profile_dir, ignore_errors=True)
        write_if_changed(a.flags_file, "")
        msg = "%s: building without a profile" % err
        say(msg)
        # A failed training is remembered until pyrun changes; a failed build
        # of pyrun is tried again at the next build.
        if os.path.exists(stamp):
            os.remove(stamp)
        if trained:
            with open(stamp, "w") as f:
                f.write(msg + "\n")
        return 0
    shutil.rmtree(a.profile_dir, ignore_errors=True)
    os.rename(raw_dir, a.profile_dir)
    # Sources no training program reaches have no profile (-Wno-missing-profile);
    # a function whose control flow no longer matches its profile is compiled as
    # without one instead of failing the build (-Wno-coverage-mismatch).
    flags = ["-fprofile-use=" + a.profile_dir, "-fprofile-prefix-path=" + a.prefix_path,
             "-Wno-missing-profile", "-Wno-coverage-mismatch"]
    write_if_changed(a.flags_file, " ".join(shlex.quote(f) for f in flags) + "\n")
    msg = "profile of %d programs of bench/py (trained in %.1f s)" % (
        len([f for f in os.listdir(a.programs) if f.endswith(".py")]), time.monotonic() - t0)
    say(msg)
    with open(stamp, "w") as f:
        f.write(msg + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
