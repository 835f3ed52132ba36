#!/usr/bin/python3
"""aesio against the `cryptography` package, once on the processor's AES
instructions (where it has them) and once on the portable code: random keys
(128/192/256 bits), IVs, counters and messages in ECB, CBC and CTR, each message
fed in several calls. CBC calls split at block boundaries continue one chain;
every CTR call starts a fresh keystream block from the next counter value, so a
call's chunk is the reference CTR of that chunk from the counter the earlier
calls left. Messages run past eight blocks and CTR chunks have any length, so
every batch size of the block loops and every partial last block is met."""
import argparse
import os
import random
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from refrun import report, run_program

SEED = 27
CASES_PER_MODE = 24
# Any value of this variable makes aesio use its portable code on every processor.
PORTABLE_SWITCH = "FERROLITE_AES_PORTABLE"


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
        return [rng.randbytes(16) for _ in range(rng.randrange(1, 4))]
    if mode == 2:
        return [rng.randbytes(16 * rng.randrange(0, 20)) for _ in range(rng.randrange(1, 5))]
    return [rng.randbytes(rng.randrange(0, 300)) for _ in range(rng.randrange(1, 6))]


def random_iv(rng, i):
    # Counters just below a carry: through the low bytes, from the low half of
    # the block into the high half, and past all-ones back to zero.
    kind = i % 4
    if kind == 1:
        return rng.randbytes(10) + b"\xff" * 6
    if kind == 2:
        return rng.randbytes(8) + b"\xff" * 7 + bytes([rng.randrange(0xf0, 0x100)])
    if kind == 3:
        return b"\xff" * 15 + bytes([rng.randrange(0xf0, 0x100)])
    return rng.randbytes(16)


def build(rng):
    cases = []
    for mode in (1, 2, 6):
        for i in range(CASES_PER_MODE):
            key = rng.randbytes((16, 24, 32)[i % 3])
            cases.append((key, mode, random_iv(rng, i), random_chunks(rng, mode)))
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
    failures = []
    for engine in ("native", "portable"):
        os.environ.pop(PORTABLE_SWITCH, None)
        if engine == "portable":
            os.environ[PORTABLE_SWITCH] = "1"
        got = run_program(a.pyrun, source, ["--heap", str(1 << 20), "--port-heap", str(2 << 20)])
        for (key, mode, iv, chunks), e, g in zip(cases, expected, got):
            if e != g:
                failures.append("%s mode %d key %s iv %s chunks %s:\n  expected %s\n  got      %s" % (
                    engine, mode, key.hex(), iv.hex(), [len(c) for c in chunks], e, g))
        if len(got) != len(expected):
            failures.append("%s: expected %d lines, got %d" % (engine, len(expected), len(got)))
    return report("aesio against cryptography (seed %d)" % SEED, failures)


if __name__ == "__main__":
    sys.exit(main())
