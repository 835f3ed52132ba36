#!/usr/bin/python3
"""hashlib digests against CPython's hashlib: SHA-1 and SHA-256 of empty input,
one byte, the block-boundary lengths around 55/56/63/64/65 bytes (and the same
one block further), 1 MiB, and the same data fed through update in random splits
with a digest read between the pieces."""
import argparse
import hashlib
import random
import sys

from refrun import report, run_program

SEED = 22
LENGTHS = [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000]
MIB = 1 << 20


def build(rng):
    small = [bytes(rng.getrandbits(8) for _ in range(n)) for n in LENGTHS]
    block = bytes(rng.getrandbits(8) for _ in range(4096))
    big = block * (MIB // len(block))
    # Split points for the pieces of the large and of two small inputs.
    splits = [(big, sorted(rng.sample(range(1, MIB), 40))),
              (small[-1], sorted(rng.sample(range(1, 1000), 9))),
              (small[6], [1, 2, 64])]
    lines = ["import hashlib", "small = ["]
    lines += ["    bytes.fromhex(%r)," % d.hex() for d in small]
    lines += ["]", "big = bytes.fromhex(%r) * %d" % (block.hex(), MIB // len(block))]
    lines += ["for name in ('sha1', 'sha256'):",
              "    for d in small:",
              "        print(name, len(d), hashlib.new(name, d).digest().hex())",
              "    print(name, len(big), hashlib.new(name, big).digest().hex())"]
    expected = []
    for name in ("sha1", "sha256"):
        for d in small:
            expected.append("%s %d %s" % (name, len(d), hashlib.new(name, d).hexdigest()))
        expected.append("%s %d %s" % (name, len(big), hashlib.new(name, big).hexdigest()))
    for i, (data, points) in enumerate(splits):
        ref = "big" if data is big else "small[%d]" % small.index(data)
        lines += ["for name in ('sha1', 'sha256'):",
                  "    h = hashlib.new(name)",
                  "    mv = memoryview(%s)" % ref,
                  "    for a, b in %r:" % list(zip([0] + points, points + [len(data)])),
                  "        h.update(mv[a:b])",
                  "        print('split', %d, name, b, h.digest().hex())" % i,
                  "    print('split', %d, name, 'again', h.digest().hex())" % i]
        for name in ("sha1", "sha256"):
            h = hashlib.new(name)
            for a, b in zip([0] + points, points + [len(data)]):
                h.update(data[a:b])
                expected.append("split %d %s %d %s" % (i, name, b, h.hexdigest()))
            expected.append("split %d %s again %s" % (i, name, h.hexdigest()))
    return "\n".join(lines) + "\n", expected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    source, expected = build(random.Random(SEED))
    got = run_program(a.pyrun, source, ["--heap", str(4 * MIB), "--port-heap", str(6 * MIB)])
    failures = ["line %d: expected %r, got %r" % (i, e, g)
                for i, (e, g) in enumerate(zip(expected, got)) if e != g]
    if len(got) != len(expected):
        failures.append("expected %d lines, got %d" % (len(expected), len(got)))
    return report("hashlib against CPython (seed %d)" % SEED, failures)


if __name__ == "__main__":
    sys.exit(main())
