#!/usr/bin/python3
"""aesio against the `cryptography` package, once on the processor's AES
instructions (where it has them) and once on the portable code: random keys
(128/192/256 bits), IVs, counters and messages in ECB, CBC and CTR, each message
fed in several calls. CBC calls split at block boundaries continue one chain;
every CTR call starts a fresh keystream block from the next counter value, so a
call's chunk is the reference CTR of that chunk from the counter the earlier
calls left. Messages run past eight blocks and CTR chunks have any length, so
every batch size of the block loops and every partial last block is met.
The published vectors (FIPS-197 appendix C, SP 800-38A F.1, F.2, F.5) are
fixed rows with their published ciphertexts."""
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


FIPS197_PLAIN = "00112233445566778899aabbccddeeff"
FIPS197 = {16: "69c4e0d86a7b0430d8cdb78070b4c55a", 24: "dda97ca4864cdfe06eaf70a0ec0d7191",
           32: "8ea2b7ca516745bfeafc49904b496089"}
SP800_KEYS = {128: "2b7e151628aed2a6abf7158809cf4f3c", 192: "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
              256: "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"}
SP800_PLAIN = ("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
SP800_IV = {2: "000102030405060708090a0b0c0d0e0f", 6: "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"}
SP800 = {  # (bits, mode): the published ciphertext of SP800_PLAIN
    (128, 1): "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
              "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
    (128, 2): "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
    (128, 6): "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
              "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee",
    (192, 1): "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
              "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
    (192, 2): "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
              "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
    (192, 6): "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
              "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050",
    (256, 1): "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
              "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
    (256, 2): "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
              "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
    (256, 6): "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
              "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6",
}


def published():
    """The published vectors as (key, mode, iv, chunks, ciphertext chunks):
    ECB a block per call, CBC and CTR over two calls of two blocks."""
    h = bytes.fromhex
    rows = [(bytes(range(n)), 1, bytes(16), [h(FIPS197_PLAIN)], [h(ct)]) for n, ct in FIPS197.items()]
    for (bits, mode), ct in SP800.items():
        step = 16 if mode == 1 else 32
        cut = lambda b: [b[i:i + step] for i in range(0, len(b), step)]
        rows.append((h(SP800_KEYS[bits]), mode, h(SP800_IV.get(mode, "00" * 16)), cut(h(SP800_PLAIN)), cut(h(ct))))
    return rows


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
    fixed = published()
    cases = [row[:4] for row in fixed]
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
    for i, (key, mode, iv, chunks) in enumerate(cases):
        cts = fixed[i][4] if i < len(fixed) else reference(key, mode, iv, chunks)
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
