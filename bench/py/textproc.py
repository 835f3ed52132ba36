# Text processing: splitting and joining lines, replace, find, formatting,
# word frequencies and case changes over a generated document of ~8,000 lines.
WORDS = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "Sphinx", "of", "black",
         "quartz", "judge", "my", "vow", "pack", "box", "with", "five", "dozen", "liquor", "jugs"]

def document(n):
    lines = []
    x = 7
    for i in range(n):
        parts = []
        for j in range(6 + i % 7):
            x = (x * 75 + 74) % 65537
            parts.append(WORDS[x % 22])
        lines.append("%05d: %s." % (i, " ".join(parts)))
    return "\n".join(lines)

def frequencies(text):
    freq = {}
    for line in text.split("\n"):
        body = line[7:].rstrip(".")
        for w in body.lower().split():
            freq[w] = freq.get(w, 0) + 1
    return sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:5]

def rewrite(text):
    out = []
    for line in text.splitlines():
        num, _, body = line.partition(": ")
        if body.startswith("the") or body.endswith("dog."):
            body = body.replace("the", "THE").replace("dog", "cat")
        words = body.split(" ")
        out.append("{:>6}|{:<3}|{}".format(int(num), len(words), " ".join(w[:1].upper() + w[1:] for w in words)))
    return "\n".join(out)

def search(text):
    hits = 0
    pos = text.find("fox")
    while pos >= 0:
        hits += 1
        pos = text.find("fox", pos + 3)
    return hits, text.count("lazy dog"), text.rfind("quartz"), text.index("Sphinx")

def cases(text):
    h = 0
    for line in text.split("\n")[::3]:
        t = line.upper().lower().center(90).strip(" 0123456789:.")
        h = (h * 31 + len(t) + ord(t[0])) & 0xFFFFFF
        if t.isalpha() or "vow" in t:
            h ^= 1
    return h

doc = document(8000)
for _ in range(24):
    r = rewrite(doc)
    print(len(doc), frequencies(doc), len(r), r[:48].replace("\n", "/"), search(doc), search(r), cases(doc))
