# Comparisons and containment between strs, interned (constants, one-char
# indexing results) or not (built at run time), as operator values and as
# conditions of jumps: each pair must answer as text comparison does.
texts = ["", "a", "b", "ab", "abc", "b a", " \n\t", "0123456789", "é", "éa", "z\u20ac", "\u20ac", "{", "}", ":"]
built = ["".join([c for c in t]) + "" for t in texts]  # same texts, mostly new objects
long_built = ["-" * 40 + t for t in texts]
ops = ["==", "!=", "<", "<=", ">", ">=", "in", "not in"]


def apply(op, a, b):
    if op == "==":
        return a == b
    if op == "!=":
        return a != b
    if op == "<":
        return a < b
    if op == "<=":
        return a <= b
    if op == ">":
        return a > b
    if op == ">=":
        return a >= b
    if op == "in":
        return a in b
    return a not in b


def branch(op, a, b):
    # The same tests as conditions.
    if op == "==":
        if a == b:
            return 1
        return 0
    if op == "<":
        if a < b:
            return 1
        return 0
    if op == "in":
        if a in b:
            return 1
        return 0
    if a not in b:
        return 1
    return 0


for left in (texts, built):
    for right in (texts, built, long_built):
        rows = []
        for a in left:
            row = []
            for b in right:
                bits = "".join("1" if apply(op, a, b) else "0" for op in ops)
                bits += "".join(str(branch(op, a, b)) for op in ("==", "<", "in", "not in"))
                row.append(bits)
            rows.append(" ".join(row))
        print("\n".join(rows))
        print()

# One-char strs taken from a text by index, against constants.
doc = '{"k": [1, -2, true], "s": "x\u20acy"}'
counts = {}
for i in range(len(doc)):
    c = doc[i]
    kind = "space" if c in " \n\t" else "digit" if c in "0123456789" else "open" if c == "{" or c == "[" else "other"
    counts[kind] = counts.get(kind, 0) + 1
print(sorted(counts.items()))
print([c for c in doc if c < "0"], [c for c in doc if c >= "x"])
