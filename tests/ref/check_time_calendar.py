#!/usr/bin/python3
"""time.localtime against CPython's time.gmtime at the boundaries of the
accepted range (2000-01-01 to 2038-01-19 03:14:07): the last and first
second around every month's end, and drawn seconds between; and time.mktime
against calendar.timegm over 2000-2099, fields out of range included (the
board normalises them). The calendar's day-by-day sweep is the unit test's
(test_timeutils, against CPython's datetime)."""
import argparse
import calendar
import sys
import time

from refrun import report, run_program

FIRST = 946684800
LAST = 2**31 - 1


# The cases are drawn on both sides by the same generator, so that the program
# stays small: a multiplicative congruential sequence of 31-bit numbers.
GENERATOR = """
def draws(seed, n):
    x = seed
    for _ in range(n):
        x = (x * 48271) %% 2147483647
        yield x

# Every month's start and the second before it, the range's ends, and a
# second drawn in each fortnight. The month lengths only choose the inputs:
# the expected values are CPython's.
def localtime_cases():
    start = %(first)d
    for year in range(2000, 2039):
        for days in (31, 29 if year %% 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31):
            if start <= %(last)d:
                yield from (start - 1, start) if start > %(first)d else (start,)
            start += days * 86400
    n = (%(last)d - %(first)d) // (14 * 86400)
    for i, r in zip(range(n), draws(1, n)):
        yield %(first)d + i * 14 * 86400 + r %% (14 * 86400)
    yield from (%(first)d + 1, %(first)d + 86399, %(last)d - 1, %(last)d)

def pick(r, lo, hi):
    return lo + r %% (hi - lo)

# Years 2002 to 2096 with every field out of range by at most a year in sum,
# so that the normalised date stays in 2000-2099; every fourth case in range.
def mktime_cases(n):
    for i, r in enumerate(draws(7, n)):
        r2 = (r * 48271) %% 2147483647
        if i %% 4 == 0:
            yield (pick(r, 2000, 2100), pick(r >> 7, 1, 13), pick(r >> 11, 1, 29), pick(r2, 0, 24),
                   pick(r2 >> 5, 0, 60), pick(r2 >> 11, 0, 60), 0, 0, 0)
        else:
            yield (pick(r, 2002, 2097), pick(r >> 7, -10, 24), pick(r >> 12, -300, 330), pick(r2, -60, 80),
                   pick(r2 >> 7, -200, 200), pick(r2 >> 15, -5000, 5000), 0, 0, 0)
    # The normalisation cases at month and year ends, in both directions.
    yield from ((2000, 13, 1, 0, 0, 0, 0, 0, 0), (2024, 2, 30, 0, 0, 0, 0, 0, 0), (2000, 1, 1, 0, 0, -1, 0, 0, 0),
                (2001, 0, 1, 0, 0, 0, 0, 0, 0), (2001, 3, 0, 0, 0, 0, 0, 0, 0), (2000, 3, -1, 24, 0, 0, 0, 0, 0),
                (2099, 12, 31, 23, 59, 59, 0, 0, 0), (2004, 2, 29, 0, 0, 0, 0, 0, 0))
""" % {"first": FIRST, "last": LAST}
N_MKTIME = 4000


def expected_mktime(t):
    year, mon = t[0], t[1]
    year += (mon - 1) // 12
    mon = (mon - 1) % 12 + 1
    return calendar.timegm((year, mon) + tuple(t[2:6]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    cases = {}
    exec(GENERATOR, cases)
    lt = list(cases["localtime_cases"]())
    mk = list(cases["mktime_cases"](N_MKTIME))
    program = "import time\n" + GENERATOR + """
for s in localtime_cases():
    print(tuple(time.localtime(s)))
for t in mktime_cases(%d):
    print(time.mktime(t))
""" % N_MKTIME
    lines = run_program(a.pyrun, program)
    failures = []
    if len(lines) != len(lt) + len(mk):
        failures.append("%d lines printed, %d expected" % (len(lines), len(lt) + len(mk)))
    for s, line in zip(lt, lines):
        g = time.gmtime(s)
        want = str((g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday, g.tm_yday, -1))
        if line != want:
            failures.append("localtime(%d): %s, CPython %s" % (s, line, want))
    for t, line in zip(mk, lines[len(lt):]):
        want = str(expected_mktime(t))
        if line != want:
            failures.append("mktime(%r): %s, calendar.timegm %s" % (t, line, want))
    return report("time calendar against CPython", failures)


if __name__ == "__main__":
    sys.exit(main())
