# Slices of short texts by every pair of bounds: small ints from beyond the
# start to beyond the end, None, bools and ints just past the small range, on ASCII
# texts and on texts with a two-, three- or four-byte character at the start,
# in the middle or at the end (where the bytes deciding a bound are not all
# ASCII), and on texts just below and at the length kept for short texts.
# The expected output is CPython's.
def digest(vals):
    h = 0
    for v in vals:
        for ch in v + "|":
            h = (h * 1000003 + ord(ch)) & 0xFFFFFFFF
    return h


texts = ["", "a", "ab", "hello", "x" * 16, "y" * 254, "z" * 255, "w" * 256]
for wide in ("\u00e9", "\u20ac", "\U0001d11e"):
    texts += [wide, wide + "bcd", "ab" + wide + "cd", "abcd" + wide, wide * 4, "q" * 252 + wide, wide + "r" * 252]
for s in texts:
    n = len(s)
    near = set(range(-n - 2, -n + 4)) | set(range(-6, 7)) | set(range(n - 4, n + 3)) | {n // 2, -(n // 2)}
    bounds = [None, True, False, 2 ** 30, -(2 ** 30) - 1] + sorted(near)
    out = []
    for a in bounds:
        for b in bounds:
            out.append(s[a:b])
    print(n, len(out), digest(out), [out[k] for k in range(0, len(out), max(1, len(out) // 7))][:7] if n < 8 else
          [len(out[k]) for k in range(0, len(out), max(1, len(out) // 7))][:7])
# A first letter and the rest, as in titles made from words.
words = "the quick xt\u00e9 fox \u20acuro jumps".split()
print([w[:1].upper() + w[1:] for w in words], [w[-2:] + w[:-2] for w in words])
