#!/usr/bin/python3
"""random without seed: each process seeds its generator from the port's random
source at the first draw, so two runs of the same program draw different
sequences, neither of them the sequence of seed(0) (what a missing or all-zero
source would give)."""
import argparse
import ast
import sys

from refrun import report, run_program

PROGRAM = """import random
first = [random.getrandbits(32) for _ in range(4)]
random.seed(0)
print(first)
print([random.getrandbits(32) for _ in range(4)])
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    runs = [run_program(a.pyrun, PROGRAM) for _ in range(2)]
    failures = []
    (first_a, zero_a), (first_b, _) = [[ast.literal_eval(line) for line in r] for r in runs]
    if first_a == first_b:
        failures.append("two runs drew the same unseeded sequence %r" % first_a)
    for first in (first_a, first_b):
        if first == zero_a:
            failures.append("an unseeded run drew the sequence of seed(0)")
    return report("random seeding across runs", failures)


if __name__ == "__main__":
    sys.exit(main())
