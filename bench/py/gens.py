# Generators and comprehensions: yield chains, generator expressions, list/dict/set comprehensions.
def count_up(n):
    i = 0
    while i < n:
        yield i
        i += 1

def evens(src):
    for v in src:
        if v % 2 == 0:
            yield v

def squares(src):
    for v in src:
        yield v * v

def main(n):
    total = sum(squares(evens(count_up(n)))) % 1000003
    lc = [x * 3 for x in range(n) if x % 3]
    dc = {x: x % 17 for x in range(n // 4)}
    sc = {x % 1013 for x in lc}
    nested = [[j for j in range(i % 10)] for i in range(n // 20)]
    ge = sum(len(r) for r in nested)
    return total, len(lc), sum(dc.values()), len(sc), ge

print([main(2500000) for _ in range(2)])
