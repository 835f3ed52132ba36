# Text building: generated words, f-strings with integers, join and split,
# replace, find and count, slicing and reversal, case changes, chr/ord and
# conversions between str and int.
SYL = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "qu", "bra", "tel"]

def words(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        k = 1 + (x >> 8) % 3
        w = ""
        for j in range(k):
            w += SYL[(x >> (4 * j + 3)) % len(SYL)]
        out.append(w)
    return out

def build_lines(ws):
    lines = []
    for i, w in enumerate(ws):
        lines.append(f"{i:5d}: {w} has {len(w)} letters, code {sum(ord(c) for c in w)} [{w.upper()}]")
    return lines

def transform(text):
    t = text.replace("letters", "chars").replace("ka", "KA")
    n = t.count("KA") + t.count("chars")
    pos = 0
    hits = 0
    while True:
        pos = t.find("ze", pos)
        if pos < 0:
            break
        hits += 1
        pos += 2
    return n, hits, "".join(reversed(t[-4000:]))[:40], t[len(t) // 3: len(t) // 3 + 30].upper()

def numbers(ws):
    total = 0
    parts = []
    for i, w in enumerate(ws):
        s = str(i * 7919 - 40000)
        total += int(s) + int(str(len(w)) + "0")
        parts.append(s + "," + hex(i) + "," + str(-i))
        total += len(" ".join(parts[-3:]))
    return total, ",".join(parts)[-50:]

def caesar(s, k):
    return "".join(chr((ord(c) - 97 + k) % 26 + 97) if "a" <= c <= "z" else c for c in s)

def splits(text):
    acc = 0
    for line in text.split("\n"):
        fields = line.split()
        acc += len(fields) + len(line.split(",")) + len(line.center(80)) + len(line.lower().strip("0123456789 :"))
        acc += line.startswith("  1") + line.endswith("]")
    return acc

for rep in range(44):
    ws = words(6000, rep + 1)
    lines = build_lines(ws)
    text = "\n".join(lines)
    print(len(text), transform(text))
    print(numbers(ws))
    enc = caesar(text[:20000], rep + 3)
    print(enc[100:140], caesar(enc, 23 - rep)[100:140])
    print(splits(text))
