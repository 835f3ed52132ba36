# Word counting over generated words, bigram tables keyed by tuples of strs,
# per-document word sets with union, intersection and difference, an
# int-keyed memo table with deletions, and sorted() of keys and items.
STEMS = ["al", "be", "cor", "dun", "el", "fa", "gri", "ho", "is", "jun", "ka", "lem", "mo", "nir", "os", "pa"]

def gen_words(n, seed):
    x = seed
    out = []
    for _ in range(n):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        w = STEMS[x >> 28] + STEMS[(x >> 24) & 15]
        if x & 0x300 == 0:
            w += STEMS[(x >> 12) & 15]
        out.append(w)
    return out

def count(ws):
    c = {}
    for w in ws:
        c[w] = c.get(w, 0) + 1
    return c

def bigrams(ws):
    t = {}
    for a, b in zip(ws, ws[1:]):
        k = (a, b)
        if k in t:
            t[k] += 1
        else:
            t[k] = 1
    return t

def doc_sets(ws, ndocs):
    size = len(ws) // ndocs
    docs = [set(ws[i * size:(i + 1) * size]) for i in range(ndocs)]
    common = set(docs[0])
    every = set()
    acc = 0
    for i, d in enumerate(docs):
        common &= d
        every |= d
        nxt = docs[(i + 1) % ndocs]
        acc += len(d - nxt) + len(d & nxt) + len(d ^ nxt) + len(d.union(nxt)) + (d <= every)
    return len(common), len(every), acc

def memo_table(n):
    memo = {}
    total = 0
    for i in range(n):
        k = (i * 2654435761) % 1000003
        memo[k] = i
        if i % 3 == 0:
            old = (k * 7) % 1000003
            if old in memo:
                del memo[old]
                total += 1
        if i % 5 == 0 and i - 10 in memo:
            total += memo[i - 10]
    return total, len(memo)

for rep in range(22):
    ws = gen_words(20000, 12345 + rep)
    c = count(ws)
    top = sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    keys = sorted(c)
    print(len(c), top, keys[:3], keys[-2:])
    bg = bigrams(ws)
    items = sorted(bg.items())
    print(len(bg), items[0], items[-1], max(bg.values()))
    print(doc_sets(ws, 40))
    total, size = memo_table(30000)
    mk = sorted(k for k in range(0, 1000003, 97) if k % 5)
    print(total, size, len(mk), sum(mk[::100]))
