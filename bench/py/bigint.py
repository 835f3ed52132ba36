# Big-integer arithmetic: factorial, Fibonacci, powers, division and conversion to text.
def fact(n):
    r = 1
    for i in range(2, n + 1):
        r *= i
    return r

def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a

def pi_digits(n):
    # Machin's formula in fixed point.
    scale = 10 ** (n + 10)
    def arctan_inv(x):
        total = term = scale // x
        x2 = x * x
        k = 1
        sign = -1
        while term:
            term //= x2
            total += sign * (term // (2 * k + 1))
            sign = -sign
            k += 1
        return total
    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    return pi // 10 ** 10

for _ in range(64):
    f = fact(1500)
    b = fib(30000)
    p = pi_digits(4000)
print(f % 1000000007, len(str(f)), b % 998244353, str(p)[-20:], 3 ** 20000 % (10 ** 30 + 57), (f // b) % 97, (1 << 3000) // 12345 % 1000)
