# Deep recursion: Fibonacci, Ackermann, Takeuchi, mutual recursion and plain descents 2,000 deep.
import sys

if hasattr(sys, "setrecursionlimit"):
    sys.setrecursionlimit(10000)


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def ack(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ack(m - 1, 1)
    return ack(m - 1, ack(m, n - 1))


def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


def is_even(n):
    return True if n == 0 else is_odd(n - 1)


def is_odd(n):
    return False if n == 0 else is_even(n - 1)


def depth_sum(n):
    if n == 0:
        return 0
    return n + depth_sum(n - 1)


class Node:
    def __init__(self, value, rest):
        self.value = value
        self.rest = rest

    def total(self):
        return self.value if self.rest is None else self.value + self.rest.total()


def main():
    out = [fib(23), ack(2, 400), ack(3, 6), tak(18, 12, 6)]
    chain = None
    for i in range(1900):
        chain = Node(i, chain)
    acc = 0
    for i in range(80):
        acc += depth_sum(2000 - i) + chain.total()
        acc += is_even(1500 + i) + is_odd(1501 + i)
    out.append(acc)
    return out

print([main() for _ in range(8)])
