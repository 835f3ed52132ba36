#!/usr/bin/python3
"""aesio against the `cryptography` package: random keys (128/192/256 bits),
IVs, counters and messages in ECB, CBC and CTR, each message fed in several
calls. CBC calls split at block boundaries continue one chain; every CTR call
starts a fresh keystream block from the next counter value, so a call's chunk
is the reference CTR of that chunk from the counter the earlier calls left."""
import argparse
import random
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from refrun import report, run_program

SEED = 27
CASES_PER_MODE = 24


def reference(key, mode, iv, chunks):
    if mode == 1:
        return [encryptor(key, modes.ECB()).update(c) for c in chunks]
    if mode == 2:
        enc = encryptor(key, modes.CBC(iv))
        return [enc.update(c) for c in chunks]
    out = []
    counter = int.from_bytes(iv, "big")
    for c in chunks:
        out.append(encryptor(key, modes.CTR(counter.to_bytes(16, "big"))).update(c))
        counter = (counter + (len(c) + 15) // 16) % (1 << 128)
    return out


def encryptor(key, mode):
    return Cipher(algorithms.AES(key), mode).encryptor()


def random_chunks(rng, mode):
    if mode == 1:
        return [rng.randbytes(16)]
    if mode == 2:
        return [rng.randbytes(16 * rng.randrange(0, 9)) for _ in range(rng.randrange(1, 5))]
    return [rng.randbytes(rng.randrange(0, 70)) for _ in range(rng.randrange(1, 6))]


def build(rng):
    cases = []
    for mode in (1, 2, 6):
        for i in range(CASES_PER_MODE):
            key = rng.randbytes((16, 24, 32)[i % 3])
            # Some counters sit just below a carry through the low bytes.
            iv = rng.randbytes(16) if i % 4 else rng.randbytes(10) + b"\xff" * 6
            cases.append((key, mode, iv, random_chunks(rng, mode)))
    lines = ["import aesio", "h = bytes.fromhex", "CASES = ["]
    for key, mode, iv, chunks in cases:
        lines.append("    (%r, %d, %r, %r)," % (key.hex(), mode, iv.hex(), [c.hex() for c in chunks]))
    lines += ["]",
              "for key, mode, iv, chunks in CASES:",
              "    enc = aesio.AES(h(key), mode, h(iv))",
              "    dec = aesio.AES(h(key), mode, h(iv))",
              "    cts = []",
              "    for c in chunks:",
              "        out = bytearray(len(c) // 2)",
              "        enc.encrypt_into(h(c), out)",
              "        cts.append(out)",
              "    back = []",
              "    for ct in cts:",
              "        out = bytearray(len(ct))",
              "        dec.decrypt_into(ct, out)",
              "        back.append(out.hex())",
              "    print(' '.join(ct.hex() for ct in cts) + ' |', ' '.join(back))"]
    expected = []
    for key, mode, iv, chunks in cases:
        cts = reference(key, mode, iv, chunks)
        expected.append(" ".join(c.hex() for c in cts) + " | " + " ".join(c.hex() for c in chunks))
    return "\n".join(lines) + "\n", cases, expected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    source, cases, expected = build(random.Random(SEED))
    got = run_program(a.pyrun, source, ["--heap", str(1 << 20), "--port-heap", str(2 << 20)])
    failures = []
    for (key, mode, iv, chunks), e, g in zip(cases, expected, got):
        if e != g:
            failures.append("mode %d key %s iv %s chunks %s:\n  expected %s\n  got      %s" % (
                mode, key.hex(), iv.hex(), [len(c) for c in chunks], e, g))
    if len(got) != len(expected):
        failures.append("expected %d lines, got %d" % (len(expected), len(got)))
    return report("aesio against cryptography (seed %d)" % SEED, failures)


if __name__ == "__main__":
    sys.exit(main())
