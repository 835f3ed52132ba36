# A short text made by + carries the hash of its bytes: checked against a
# model of the 8-bit string hash for left parts of every hash state (state 0
# is stored as 1, so a left part hashing to 1 may stand for either), interned
# and heap left parts, non-ASCII bytes, and results around the longest text
# whose hash a new record is built with; such texts then work as dict keys.
def model(s):
    h = 5381
    for b in s.encode():
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


# Left parts covering all 256 hash states: "hm" has state 0, "ab" + "c" 133.
lefts = {}
k = 0
while len(lefts) < 256:
    t = "k%d" % k
    h = 5381
    for b in t.encode():
        h = ((h * 33) ^ b) & 0xFF
    lefts.setdefault(h, t)
    k += 1
lefts = list(lefts.values()) + ["hm", "h", "", "\u00e9", "\u20ac\u00e9", "print", "abc", "x" * 31, "y" * 32, "z" * 40]
rights = ["", "m", "c", "\u00e9t\u00e9", "xyz", "0123456789", "w" * 20, "v" * 31, "u" * 33, " ", "\U0001f600"]

bad = []
n = 0
for a in lefts:
    for b in rights:
        for left in (a, "".join([a[:1], a[1:]])):  # an interned and a built left part
            s = left + b
            n += 1
            if hash(s) != model(s) or s != a + b or len(s) != len(a) + len(b):
                bad.append((a, b, hash(s), model(s)))
print(n > 3000, bad[:5])

# Concatenations that land exactly on an interned text give that text's hash.
print(hash("pr" + "int") == hash("print") == model("print"), hash("h" + "m") == model("hm") == 1)

# Keys built by + find entries made from the same texts built otherwise.
d = {}
for a in lefts[:300]:
    d["%s|%s" % (a, "q")] = a
hits = sum(1 for a in lefts[:300] if d.get(a + "|" + "q") == a)
print(hits == len(set(lefts[:300])), len(d))
s = ""
for ch in "abcdefghijklmnopqrstuvwxyz0123456789":
    s = s + ch
    if hash(s) != model(s):
        print("chain", s)
print(s, hash(s) == model(s))
