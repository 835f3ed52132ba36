# A new str or bytes keeps its text in its own record's block, and results of
# known length are written straight into the record that holds them. Values
# reachable only through containers, as dict keys, or as the source of a
# conversion must come through collections with their text intact; results on
# both sides of the interned-length limit and of the eager-hash length must
# hash and compare alike however they were built.
import gc

def text(i, n):
    return ("%d:" % i + "abcdefghij" * 40)[:n]

LENGTHS = (2, 15, 16, 17, 31, 32, 33, 40, 254, 255, 256, 257, 400)

# Records kept only in a list and in a dict, then collected many times over
# while new records take the freed blocks.
kept = [text(i, n) for i, n in enumerate(LENGTHS)]
keyed = {text(i, n): i for i, n in enumerate(LENGTHS)}
for round in range(3):
    junk = [text(j, 50) + "!" for j in range(2000)]
    junk = None
    gc.collect()
print([len(s) for s in kept] == list(LENGTHS), all(s == text(i, n) for i, (s, n) in enumerate(zip(kept, LENGTHS))))
print(all(keyed[text(i, n)] == i for i, n in enumerate(LENGTHS)))

# Conversions between str and bytes from values that are dropped at once.
def conv(n):
    b = bytes(text(7, n), "utf-8")
    s = str(b + b"", "utf-8")
    return b, s
pairs = [conv(n) for n in LENGTHS]
gc.collect()
junk = [text(j, 90) for j in range(3000)]
print(all(b == text(7, n).encode() and s == text(7, n) for (b, s), n in zip(pairs, LENGTHS)))

# Every way of building a result: the same text must hash and compare alike.
for n in LENGTHS:
    t = text(3, n)
    h = n // 2
    built = [t[:h] + t[h:], "".join([t[:h], t[h:]]), t.replace("\x00", "-"), (t[:1] * 1) + t[1:],
             t.upper().lower(), "{}{}".format(t[:h], t[h:]), "%s" % t, t.center(n), t.encode().decode()]
    hashes = set(hash(x) for x in built)
    d = {x: 1 for x in built}
    print(n, all(x == t for x in built), len(hashes) == 1 and hash(t) in hashes, len(d), t in d)

# Long results of repetition, padding, case changes and hex, then a collection.
long_results = ["ab" * 300, "x".center(600), ("q" * 500).upper(), bytes(range(200)).hex(), "-".join(["w"] * 200)]
gc.collect()
print([len(x) for x in long_results], [x[:4] + x[-4:] for x in long_results])
print(bytes.fromhex(long_results[3]) == bytes(range(200)), b"ab" * 200 == bytes("ab" * 200, "ascii"))
