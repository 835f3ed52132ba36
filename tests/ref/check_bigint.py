#!/usr/bin/python3
"""Big integers against CPython's int: random operands of many sizes and both
signs (zero, powers of two and their neighbours, runs of set bits, sizes on
both sides of 64-bit limb boundaries and of the Karatsuba size, one and two
levels up, long by short) through every arithmetic and bitwise operator, floor
division and modulo with their signs, divmod, shifts, powers and modular
powers, Euclid's gcd, squares and an operand with itself, small ints on the
left, the word boundaries at every pair of signs, decimal text both ways and
text in bases 2 to 36;
operands at 16-bit digit edges, whose results fill the digits set aside for
them. Long division gets divisors whose quotient estimates need correcting:
the top limbs equal, one and two corrections, and the add-back step, at
several normalising shifts, and divisors of every bit length up to three
limbs."""
import argparse
import random
import sys

from refrun import report, run_program

SEED = 2412
B = 1 << 64
H = 1 << 63
KARATSUBA_LIMBS = 24


def from_limbs(ls):
    return sum(x << (64 * i) for i, x in enumerate(ls))


def operand(rng, bits):
    kind = rng.randrange(8)
    if bits == 0:
        return 0
    if kind == 0:
        return 1 << (bits - 1)
    if kind == 1:
        return (1 << bits) - 1
    if kind == 2:
        return (1 << (bits - 1)) + 1
    if kind == 3:
        # Runs of set bits with gaps: carries and borrows across limbs.
        x = (1 << bits) - 1
        for _ in range(rng.randrange(1, 4)):
            lo = rng.randrange(bits)
            x &= ~(((1 << rng.randrange(1, 80)) - 1) << lo)
        return x | (1 << (bits - 1))
    return rng.getrandbits(bits) | (1 << (bits - 1))


def sizes(rng):
    """Operand bit sizes: small, limb edges, and around the Karatsuba size."""
    out = [rng.randrange(1, 130) for _ in range(12)]
    for limbs in (1, 2, 3, 4, 7, KARATSUBA_LIMBS - 1, KARATSUBA_LIMBS, KARATSUBA_LIMBS + 1,
                  2 * KARATSUBA_LIMBS - 1, 2 * KARATSUBA_LIMBS + 2, 4 * KARATSUBA_LIMBS + 3, 160):
        for d in (-17, -1, 0, 1, 16):
            if 64 * limbs + d > 0:
                out.append(64 * limbs + d)
    return out


def division_edges():
    """(dividend, divisor) whose base-2^64 quotient estimates need correcting."""
    normal = [
        (from_limbs([0, 0, H, H - 1]), from_limbs([1, 0, H])),  # add-back
        (from_limbs([3, 0, H, H - 1]), from_limbs([1, H - 1, H])),  # one correction
        ((B ** 4 - 1) * (B ** 2 - 1), B ** 2 - 1),  # top limbs equal
        (from_limbs([0, 0xfffffffffffe << 16, 0, H]), from_limbs([0xffffffffffff0000, H])),  # two corrections
        (from_limbs([0, 0, H, H - 1, 5, 9]), from_limbs([1, 0, H, 0, 0])),
    ]
    out = []
    for a, b in normal:
        for s in (0, 1, 7, 33, 63):
            out.append((a >> s, b >> s))
    return out


def room_edges():
    """Operands at the edges of 16-bit digits (all ones, a power of two and one
    more), so that sums, products, negations, inversions, shifts and quotients
    rounded toward minus infinity fill the digits set aside for their results
    exactly or carry into one more."""
    vals = []
    for k in (1, 2, 3, 4, 5, 8, 9, 31, 32, 33, 60):
        vals += [(1 << (16 * k)) - 1, 1 << (16 * k), (1 << (16 * k)) + 1]
    out = []
    for i, a in enumerate(vals):
        out += [(a, vals[(i * 7 + 3) % len(vals)]), (a, a), (a, (1 << 16) - 1), (a * a, a)]
    return out


def divisor_shifts(rng):
    """Divisors of every bit length from just over one limb to three limbs, so
    that long division meets each count of leading zero bits in the top limb
    (the estimates read the operands as if shifted by it), over dividends of
    the same limb count (one quotient limb, as every step of Euclid's gcd) and
    longer ones."""
    out = []
    for bits in range(65, 64 * 3 + 1):
        b = operand(rng, bits)
        extra = rng.choice((0, 0, 1, 63, 64, 65, 200))
        out.append((operand(rng, bits + extra), b))
    return out


def build(rng):
    pairs = []
    for bits_a in sizes(rng):
        bits_b = rng.choice(sizes(rng))
        pairs.append((operand(rng, bits_a), operand(rng, bits_b)))
    # Long by short, short by long, equal sizes, products near each other.
    for la, lb in ((160, 25), (200, 48), (25, 160), (50, 50), (97, 96), (300, 2), (120, 1)):
        pairs.append((operand(rng, 64 * la - rng.randrange(16)), operand(rng, 64 * lb - rng.randrange(16))))
    for a, b in list(pairs):
        pairs.append((a * b + rng.getrandbits(40), b))  # quotient exactly a
    pairs += division_edges()
    pairs += divisor_shifts(rng)
    pairs += room_edges()
    pairs += [(0, operand(rng, 70)), (operand(rng, 300), 1), (1, 1)]
    cases = []
    for a, b in pairs:
        sa, sb = rng.choice((1, -1)), rng.choice((1, -1))
        shift = rng.choice((rng.randrange(0, 300), 16 * rng.randrange(0, 20), 16 * rng.randrange(1, 20) - 1))
        cases.append((sa * a, sb * b, shift, rng.randrange(2, 13)))
    # Word boundaries with each other at every pair of signs: the small-int
    # edge (2^30), the 32-bit words (2^31, 2^32), the one-word path (2^62,
    # 2^63, 2^64), the two-word path (2^127, 2^128) and the neighbours of
    # each, with generator-sized values (31-bit seeds times 31-bit
    # multipliers): one-limb and two-limb operands, carries out of a full limb,
    # products and sums that just fit or just leave a word.
    bounds = [(1 << p) + d for p in (30, 31, 32, 62, 63, 64, 126, 127, 128) for d in (-1, 0, 1)]
    bounds += [1103515245, 69069 * 2147483647, 0x7FFFFFFF * 1103515245 + 12345, 3]
    for x in bounds:
        for y in bounds:
            for sa, sb in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                cases.append((sa * x, sb * y, rng.choice((1, 30, 33, 63, 64, 65, 127)), rng.randrange(2, 13)))
    texts = []
    for _ in range(40):
        base = rng.randrange(2, 37)
        n = rng.randrange(1, 400)
        digits = "0123456789abcdefghijklmnopqrstuvwxyz"[:base]
        s = "".join(rng.choice(digits) for _ in range(n))
        if rng.randrange(3) == 0:
            s = s.upper()
        texts.append((rng.choice(("", "-")) + s, base))
    return cases, texts


# Run as it is on the board and in CPython: CPython's lines are the reference.
FUNCTIONS = '''
def pm(b, e, m):
    r = 1
    b %= m
    while e:
        if e & 1:
            r = r * b % m
        b = b * b % m
        e >>= 1
    return r

def gcd(a, b):
    while b:
        a, b = b, a % b
    return a

def h(x):
    return hash(x)

def results(a, b, s, e):
    q, r = divmod(a, b)
    out = [a * b, a // b, a % b, q, r, a + b, a - b, a & b, a | b, a ^ b, ~a, -b, a << s, a >> s, b >> s,
           (a < b) + 2 * (a == b), pm(a, e * 1000 + 7, b), gcd(a, b),
           (a <= b) + 2 * (a > b) + 4 * (a >= b), a * a, b * b, (e - 7) * a, (e - 7) - a, (e - 7) // b,
           (e - 7) % b, ((e - 7) < a) + 2 * ((e - 7) >= b), (a != b) + 2 * ((e - 7) != b), h(a), h(a * b),
           {a: 1, b: 2}.get(a * b // b, 0) if b else 0, a * b - (a - 1) * b]
    x = a
    x *= x
    out.append(x)
    x = b
    x -= x
    x += a
    out.append(x)
    x = a
    x ^= x
    out += [x, a | a, a & ~b, (a ^ -b) & ((1 << s) - 1)]
    # The quotient and remainder of divmod hold no more digits than they
    # need: read again as operands of the one- and two-word paths.
    out += [q * q, q + r, q - r, q * (e - 7) + 1, q >> 1, q & r, q ^ (e - 7), q // (e + 1), (q == r) + 2 * (q < r)]
    if abs(a).bit_length() < 1200:
        out.append(a ** e)
    out.append(int(str(a)) - a)
    return " ".join(hex(x) for x in out) + " " + str(a)

def text_line(t, base):
    x = int(t, base)
    return " ".join((hex(x), oct(x), bin(x) if abs(x).bit_length() < 600 else ""))
'''

MAIN = '''
for a, b, s, e in CASES:
    print(results(int(a, 16), int(b, 16), s, e))
for t, base in TEXTS:
    print(text_line(t, base))
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)
    cases, texts = build(random.Random(SEED))
    source = "CASES = [\n" + "".join("    (%r, %r, %d, %d),\n" % (hex(x), hex(y), s, e) for x, y, s, e in cases) + "]\n"
    source += "TEXTS = [\n" + "".join("    (%r, %d),\n" % t for t in texts) + "]\n" + FUNCTIONS + MAIN
    got = run_program(a.pyrun, source, ["--heap", str(4 << 20), "--port-heap", str(16 << 20), "--pystack", str(1 << 20)])
    ref = {}
    exec(FUNCTIONS, ref)
    # The board hashes an int to the low 31 bits of its 32-bit two's
    # complement, sign-extended (CPython's hash is its own).
    ref["h"] = lambda x: ((x & 0x7FFFFFFF) ^ 0x40000000) - 0x40000000
    expected = [ref["results"](x, y, s, e) for x, y, s, e in cases] + [ref["text_line"](t, b) for t, b in texts]
    failures = []
    names = ["*", "//", "%", "divmod q", "divmod r", "+", "-", "&", "|", "^", "~a", "-b", "<<", "a>>", "b>>", "cmp",
             "pow mod", "gcd", "<= > >=", "a*a", "b*b", "k*a", "k-a", "k//b", "k%b", "k<a", "!=", "hash a",
             "hash a*b", "dict key", "a*b-(a-1)*b", "a*=a", "b-=b", "a^=a",
             "a|a", "a&~b", "(a^-b)&mask", "q*q", "q+r", "q-r", "q*k+1", "q>>1", "q&r", "q^k", "q//k",
             "q==r q<r", "**", "int(str)"]
    for i, (e, g) in enumerate(zip(expected, got)):
        if e != g:
            ew, gw = e.split(" "), g.split(" ")
            which = [names[k] if k < len(names) else "text" for k in range(min(len(ew), len(gw))) if ew[k] != gw[k]]
            what = "case %s, %s" % tuple(hex(v) for v in cases[i][:2]) if i < len(cases) else "text %r" % (texts[i - len(cases)],)
            failures.append("%s differ for %s" % (", ".join(which) or "lengths", what[:300]))
    if len(got) != len(expected):
        failures.append("expected %d lines, got %d" % (len(expected), len(got)))
    return report("big integers against CPython (seed %d, %d cases)" % (SEED, len(expected)), failures)


if __name__ == "__main__":
    sys.exit(main())
