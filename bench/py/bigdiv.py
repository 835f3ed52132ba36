# Big integers divided by big integers: the unbounded pi spigot, Euclid's gcd,
# Newton's integer square root, fast-doubling Fibonacci and modular powers.
def pi_spigot(n):
    # Gibbons' streaming algorithm: every digit divides one big number by another.
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    out = []
    while len(out) < n:
        if 4 * q + r - t < m * t:
            out.append(m)
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = q * k, (2 * q + r) * x, t * x, k + 1, (q * (7 * k + 2) + r * x) // (t * x), x + 2
    return "".join(str(d) for d in out)

def gcd(a, b):
    while b:
        a, b = b, a % b
    return a

def isqrt(n):
    x = 1 << ((n.bit_length() + 1) // 2)
    while True:
        y = (x + n // x) // 2
        if y >= x:
            return x
        x = y

def fib_pair(n):
    # (F(n), F(n + 1)) by fast doubling.
    if n == 0:
        return 0, 1
    a, b = fib_pair(n >> 1)
    c = a * (2 * b - a)
    d = a * a + b * b
    return (d, c + d) if n & 1 else (c, d)

def pow_mod(b, e, m):
    r = 1
    b %= m
    while e:
        if e & 1:
            r = r * b % m
        b = b * b % m
        e >>= 1
    return r

def run():
    digits = pi_spigot(1500)
    g = 0
    for i in range(1, 150):
        g += gcd(fib_pair(1000 + 37 * i)[0] * (3 ** 400 + i), fib_pair(2000 + 23 * i)[0] * (7 ** 300 - i)) % 1000003
    s = isqrt(7 * 10 ** 20000)
    f = fib_pair(300000)[0]
    t = str(s % 10 ** 4000) + str(f % 10 ** 4000)
    m = (1 << 1279) - 1
    p = pow_mod(3, m - 1, m) + pow_mod(5, 10 ** 300 + 7, (1 << 2203) - 1) % 10 ** 9
    print(digits[-20:], g, t[:20], t[-20:], f % 1000000007, f.bit_length(), p % 999983, divmod(-f, s)[1] % 1000)


for _ in range(5):
    run()
