# The monotonic clock on the simulated clock, and sleep's rounding and limits.
import time

t0 = time.monotonic()
n0 = time.monotonic_ns()
time.sleep(10)
t1 = time.monotonic()
n1 = time.monotonic_ns()
# A 10 s sleep advances both clocks by 10 s (plus the clock reads' own cost).
print("monotonic step", 10.0 <= t1 - t0 < 10.01)
print("monotonic_ns step", 10 * 10**9 <= n1 - n0 < 10 * 10**9 + 10**7)
print(type(t0).__name__, type(n0).__name__)

# Durations in milliseconds, rounded to the nearest, halves up.
for seconds, lo, hi in ((0, 0, 2), (0.0004, 0, 2), (0.0006, 1, 3), (1, 1000, 1002), (-0.001, 0, 2), (True, 1000, 1002)):
    a = time.monotonic_ns()
    r = time.sleep(seconds)
    ms = (time.monotonic_ns() - a) / 1e6
    print(seconds, r, lo <= ms < hi)

for bad in (-0.002, -1, float("nan"), float("inf"), float("-inf"), 2147484.0, 1e12, "1", None):
    try:
        time.sleep(bad)
        print(bad, "slept")
    except Exception as e:
        print(repr(bad), type(e).__name__, e)

for bad_call in (lambda: time.monotonic(1), lambda: time.sleep(), lambda: time.sleep(seconds=1)):
    try:
        bad_call()
    except TypeError as e:
        print("TypeError", e)
