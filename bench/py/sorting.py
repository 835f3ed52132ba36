# Sorting: ints, strings, keyed and reversed sorts, tuples.
def lcg(seed):
    return (seed * 1103515245 + 12345) & 0x7FFFFFFF

def main(n):
    seed = 1
    ints = []
    for _ in range(n):
        seed = lcg(seed)
        ints.append(seed % 100000)
    a = sorted(ints)
    b = sorted(ints, reverse=True)
    strs = [str(v) for v in ints[:n // 2]]
    strs.sort()
    pairs = [(v % 100, -v) for v in ints[:n // 2]]
    pairs.sort()
    keyed = sorted(ints, key=lambda v: (v % 1000, v))
    return a[0] + a[-1] + b[0] + int(strs[len(strs) // 2]) + pairs[7][1] + keyed[100] + a[n // 2]

print([main(100000) for _ in range(5)])
