"""CPython's timings of the big-integer work in bench_mpz: multiply (n by n
digits), divmod (2n by n digits) and str() (n digits) at 100, 1,000 and 10,000
decimal digits. Prints microseconds per operation for comparison."""
import random
import sys
import timeit

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)


def number(n, seed):
    rng = random.Random(seed)
    return int(str(rng.randint(1, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(n - 1)))


def per_op_us(stmt, min_time=0.2):
    timer = timeit.Timer(stmt)
    count, total = timer.autorange()
    while total < min_time:
        count *= 2
        total = timer.timeit(count)
    return total / count * 1e6


for n in (100, 1000, 10000):
    a, b = number(n, 1), number(n, 2)
    big, div = number(2 * n, 3), number(n, 4)
    print("multiply %5d digits: %10.2f us" % (n, per_op_us(lambda: a * b)))
    print("divide   %5d digits: %10.2f us" % (n, per_op_us(lambda: divmod(big, div))))
    print("str      %5d digits: %10.2f us" % (n, per_op_us(lambda: str(a))))
