# Function calls: positional, keyword, default arguments, closures, bound methods.
def add3(a, b, c):
    return a + b + c

def kw(a, b=2, *, c=3):
    return a * b + c

def make_adder(n):
    def adder(x):
        return x + n
    return adder

class Counter:
    def __init__(self):
        self.total = 0

    def bump(self, k):
        self.total += k
        return self.total


def main(n):
    acc = 0
    inc = make_adder(7)
    ctr = Counter()
    for i in range(n):
        acc += add3(i, 1, 2)
        acc += kw(i, c=i & 7)
        acc += kw(i, b=3)
        acc += inc(i)
        ctr.bump(i & 15)
        acc &= 0xFFFFFFF
    return acc, ctr.total

print(main(3000000))
