#!/usr/bin/python3
"""The keypad debounce counter against a Python model of its table: random
reading sequences for every threshold from 1 to 127 and every start value in
range, run through the system's keypad_debounce by the unit-test program
test_keypad (beside pyrun), each reading's counter and report compared."""
import argparse
import os
import random
import subprocess
import sys
import tempfile

from refrun import report


def debounce(counter, n, pressed):
    """One reading: (counter afterwards, whether a change is reported)."""
    if pressed:
        if counter >= n:
            return counter, False
        if counter == -1:
            return n, True
        return counter + 1, False
    if counter <= -n:
        return counter, False
    if counter == 1:
        return -n, True
    return counter - 1, False


def cases(rng):
    for n in range(1, 128):
        for _ in range(8):
            start = rng.randint(-n, n)
            # Runs of equal readings, as bounces and holds give them.
            readings = []
            while len(readings) < 60:
                readings += [rng.random() < 0.5] * rng.choice((1, 1, 2, 3, n, n + 1))
            yield n, start, readings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    unit = os.path.join(os.path.dirname(os.path.abspath(a.pyrun)), "test_keypad")
    rng = random.Random(35)
    all_cases = list(cases(rng))
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        case_file = os.path.join(tmp, "cases")
        result_file = os.path.join(tmp, "results")
        with open(case_file, "w") as f:
            for n, start, readings in all_cases:
                f.write("%d %d %s\n" % (n, start, " ".join("1" if r else "0" for r in readings)))
        env = dict(os.environ, KEYPAD_DEBOUNCE_CASES=case_file, KEYPAD_DEBOUNCE_RESULTS=result_file)
        run = subprocess.run([unit, "--gtest_filter=KeypadDebounce.CasesForTheReference"], env=env,
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            return report("keypad debounce against its model", ["test_keypad failed:\n" + run.stdout[-2000:]])
        with open(result_file) as f:
            lines = f.read().splitlines()
    if len(lines) != len(all_cases):
        failures.append("%d result lines for %d cases" % (len(lines), len(all_cases)))
    for (n, start, readings), line in zip(all_cases, lines):
        got = [int(x) for x in line.split()]
        counter = start
        for i, r in enumerate(readings):
            counter, reported = debounce(counter, n, r)
            if got[2 * i:2 * i + 2] != [counter, int(reported)]:
                failures.append("N=%d start=%d reading %d: got %s, model %s" %
                                (n, start, i, got[2 * i:2 * i + 2], [counter, int(reported)]))
                break
    return report("keypad debounce against its model (%d sequences)" % len(all_cases), failures)


if __name__ == "__main__":
    sys.exit(main())
