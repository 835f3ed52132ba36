# Loops and small-integer arithmetic: nested ranges, while loops, bit operations.
def collatz_steps(limit):
    total = 0
    for start in range(1, limit):
        n = start
        while n != 1:
            if n & 1:
                n = 3 * n + 1
            else:
                n >>= 1
            total += 1
    return total

def grid(n):
    s = 0
    for i in range(n):
        for j in range(n):
            s += (i * j) % 7 - (i ^ j) & 3
    return s

for _ in range(2):
    print(collatz_steps(90000), grid(1000))
