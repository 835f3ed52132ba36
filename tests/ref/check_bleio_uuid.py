#!/usr/bin/python3
"""_bleio.UUID against CPython's uuid module: random UUIDs given as text in
either case give uuid128 == UUID(s).bytes reversed, print as the canonical
lower-case text, carry bytes 12 and 13 as uuid16, and equal the UUID made
from those 16 bytes; 16-bit values agree with the base form's digits 5 to 8."""
import argparse
import random
import uuid

from refrun import report, run_program

SEED = 42
COUNT = 200


def build(rng):
    texts = [str(uuid.UUID(int=rng.getrandbits(128))) for _ in range(COUNT)]
    texts = [t.upper() if i % 2 else t for i, t in enumerate(texts)]
    lines = ["from _bleio import UUID", "texts = %r" % texts,
             "for t in texts:",
             "    u = UUID(t)",
             "    print(u.uuid128.hex(), u.uuid16, u, u == UUID(u.uuid128), hash(u) == hash(UUID(u.uuid128)))"]
    expected = []
    for t in texts:
        b = uuid.UUID(t).bytes[::-1]
        expected.append("%s %d UUID('%s') True True" % (b.hex(), b[12] | b[13] << 8, t.lower()))
    values = [rng.randrange(0, 65536) for _ in range(50)]
    lines += ["for v in %r:" % values,
              "    u = UUID(v)",
              "    print(u, u == UUID('0000%04x-0000-0000-0000-000000000000' % v))"]
    expected += ["UUID(0x%04x) True" % v for v in values]
    return "\n".join(lines) + "\n", expected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    source, expected = build(random.Random(SEED))
    got = run_program(a.pyrun, source)
    failures = ["%r != %r" % (g, e) for g, e in zip(got, expected) if g != e]
    if len(got) != len(expected):
        failures.append("%d lines, expected %d" % (len(got), len(expected)))
    return report("_bleio.UUID against CPython's uuid (seed %d)" % SEED, failures)


if __name__ == "__main__":
    raise SystemExit(main())
