# Big integers of a few dozen words: Machin's pi in fixed point, an unbounded
# spigot, factorial digit sums, fast-doubling Fibonacci, gcd, modular powers,
# negative floor division and shifts.
def machin(digits):
    scale = 10 ** (digits + 10)
    def arctan_inv(x):
        total = term = scale // x
        x2 = x * x
        k = 3
        sign = -1
        while term:
            term //= x2
            total += sign * (term // k)
            sign = -sign
            k += 2
        return total
    return (4 * (4 * arctan_inv(5) - arctan_inv(239))) // 10 ** 10

def spigot(n):
    out = []
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    while len(out) < n:
        if 4 * q + r - t < m * t:
            out.append(m)
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return "".join(str(d) for d in out)

def fact_digit_sums(n):
    f = 1
    total = 0
    for i in range(1, n + 1):
        f *= i
        if i % 25 == 0:
            total += sum(int(c) for c in str(f))
    return total

def fib_pair(n):
    if n == 0:
        return 0, 1
    a, b = fib_pair(n >> 1)
    c = a * ((b << 1) - a)
    d = a * a + b * b
    return (d, c + d) if n & 1 else (c, d)

def gcd(a, b):
    while b:
        a, b = b, a % b
    return a

def pow_mod(b, e, m):
    r = 1
    b %= m
    while e:
        if e & 1:
            r = r * b % m
        b = b * b % m
        e >>= 1
    return r

def gcd_and_pow():
    acc = 0
    m = (1 << 1279) - 1
    for i in range(1, 40):
        a, _ = fib_pair(1000 + 37 * i)
        b, _ = fib_pair(900 + 53 * i)
        g = gcd(a * 12345678901, b * 12345678901)
        acc ^= g % 1000003
        acc ^= pow_mod(a, b % 100000 + 7, m) % 1000003
    return acc

def negatives():
    acc = 0
    x = -(3 ** 900) + 12345
    for i in range(1, 1500):
        acc += (x // (i * 7919)) % 1000003
        acc += ((x >> (i % 300)) ^ (x << (i % 50))) % 998244353
        acc += (-x // -(i + 1)) % 65537
        acc %= 1 << 61
    return acc

acc = 0
for rep in range(295):
    p = machin(1000)
    acc = (acc + p) % 1000003
print(str(p)[:30], str(p)[-30:], acc)
for rep in range(16):
    s = spigot(600)
print(s[-30:])
for rep in range(120):
    t = fact_digit_sums(500)
print(t)
acc = 0
for rep in range(7):
    for n in range(1000, 3001):
        acc = (acc + fib_pair(n)[0]) % 1000000007
f = fib_pair(3000)[0]
print(len(str(f)), f % 1000000007, acc)
for rep in range(60):
    g = gcd_and_pow()
print(g)
for rep in range(100):
    v = negatives()
print(v)
