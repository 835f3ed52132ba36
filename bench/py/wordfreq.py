# Word counting, bigrams and set work over ~20,000 generated words: dicts and
# sets with thousands of str (and str-pair) keys, inserts, lookups and deletes.
SYL = ["ka", "ri", "to", "men", "sa", "lo", "vir", "ne", "pu", "dan", "eth", "qu", "is", "or", "bel", "tam"]

def make_words(n, seed):
    words = []
    x = seed
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        # Skewed choice: small numbers come up far more often than large ones.
        r = (x * (x & 255)) >> 10
        w = SYL[r % 16] + SYL[(r >> 4) % 16]
        if r & 0x300:
            w += SYL[(r >> 6) % 16]
        if r & 0xc00:
            w += str(r % 97)
        words.append(w)
    return words

def count(words):
    freq = {}
    for w in words:
        freq[w] = freq.get(w, 0) + 1
    pairs = {}
    joined = {}
    prev = words[0]
    for w in words[1:]:
        key = (prev, w)
        if key in pairs:
            pairs[key] += 1
        else:
            pairs[key] = 1
        k2 = prev + " " + w
        joined[k2] = joined.get(k2, 0) + 1
        prev = w
    return freq, pairs, joined

def sets(words, freq):
    half = len(words) // 2
    a = set(words[:half])
    b = set(words[half:])
    rare = {w for w in freq if freq[w] == 1}
    hits = 0
    for w in words:
        if w in rare:
            hits += 1
    both = a & b
    either = a | b
    only = (a - b) ^ (b - a)
    for w in list(rare)[:len(rare) // 2]:
        either.discard(w)
    return len(both), len(either), len(only), hits

def prune(freq, limit):
    # Deletes from a large dict, then re-inserts under new keys.
    for w in [w for w in freq if freq[w] < limit]:
        del freq[w]
    for w in list(freq):
        freq[w.upper()] = freq.pop(w)
    return len(freq), sum(freq.values())

total = []
for rnd in range(40):
    words = make_words(20000, 11 + rnd)
    freq, pairs, joined = count(words)
    top = sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:3]
    best = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
    total.append((len(freq), len(pairs), len(joined), top, best, sets(words, freq), prune(freq, 3)))
for t in total:
    print(t)
