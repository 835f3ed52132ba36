# Pieces cut out of non-ASCII text (slices, split, partition, strip, case
# changes, concatenation) are built without a second UTF-8 check and without
# an interned-string search where none can match: each row must still give
# CPython's text, length and equality, and a text already interned must come
# back equal to the literal.
T = "\u00e9t\u00e9 \u20ac5 na\u00efve\tcaf\u00e9\n\U0001f600 x\u00e9x"

def show(name, v):
    print(name, [(p, len(p)) for p in v])

rows = [
    ("slice", lambda: [T[0:3], T[3:], T[-5:-1], T[4:5], T[9:9]]),
    ("split", lambda: T.split()),
    ("split-sep", lambda: T.split("\u00e9")),
    ("split-max", lambda: T.split("\u00e9", 2)),
    ("rsplit-max", lambda: T.rsplit("\u00e9", 2)),
    ("splitlines", lambda: T.splitlines()),
    ("splitlines-keep", lambda: T.splitlines(True)),
    ("partition", lambda: T.partition("\u20ac")),
    ("rpartition", lambda: T.rpartition("\u00e9")),
    ("partition-miss", lambda: T.partition("\u00fc")),
    ("strip", lambda: [" \u00e9 ".strip(), "\u00e9\u00e9a\u00e9".strip("\u00e9"), "x\u20acx".strip("x")]),
    ("strip-multi", lambda: ["\u00e9\u20acab\u20ac\u00e9".strip("\u20ac\u00e9"), "\u00e9ab".lstrip("\u00e9a")]),
    # (case changes are ASCII only: the other characters here have no case)
    ("upper-lower", lambda: ["a\u20acb\U0001f600C".upper(), "A\u20acB\u00a0c".lower(), "\u20acA".lower(), "a".upper(), ("\u20acb" * 200).upper()[-3:]]),
    ("concat", lambda: ["\u00e9" + "t\u00e9", T + T[:2], "pri" + "nt"]),
]
for name, f in rows:
    show(name, f())

# Texts that are interned elsewhere come back equal and with equal hashes.
print("pri" + "nt" == "print", ("pr" + "int") in {"print": 1}, "PRINT".lower() == "print", T.split()[0] == "\u00e9t\u00e9")

# Long texts (past the longest interned text) hash and compare like short ones.
long1 = "\u00e9" * 200 + "abc"
long2 = "".join(["\u00e9" * 200, "ab", "c"])
d = {long1: 1}
print(long1 == long2, hash(long1) == hash(long2), d[long2], long2 in {long1}, len(long2), long2[-4:])
print(sorted({long1[i:i + 300] for i in range(0, 6, 3)})[0][:3], (long1 * 2)[399:402])

# Strip works on bytes here: taking only the last byte of a two-byte character
# leaves invalid UTF-8, which is refused (CPython, working on characters,
# leaves the text alone).
try:
    print("\u00e9".strip("\u00a9"))
except UnicodeError as e:
    print("UnicodeError", e.args)

# One-character texts from every path (slice, case change, split piece,
# strip, concatenation, repetition, join, decoding, indexing, which interns)
# are one value to equality, hashing, dicts and sets, whatever their form.
src = "qQ ~\x7f"
forms = [src[0:1], src[1:2].lower(), "q ".split()[0], "  q ".strip(), "" + "q", "q" * 1, "".join(["q"]),
         b"q".decode(), "xqx"[1], "Q".lower(), str("q"), "%s" % "q", "{}".format("q")]
print(len(set(forms)), all(f == "q" and hash(f) == hash("q") for f in forms), {f: 1 for f in forms})
print([c.upper() + c for c in src], [ord(src[i:i + 1]) for i in range(len(src))], "~" in {src[3:4]: 0})
