# struct_time, localtime and mktime: the limits and errors of the calendar.
import time

st = time.struct_time((2000, 1, 1, 0, 0, 0, 5, 1, -1))
print(st)
print(st.tm_year, st[0], st == (2000, 1, 1, 0, 0, 0, 5, 1, -1), isinstance(st, tuple))
print(time.struct_time(["a"] * 9).tm_isdst)
try:
    st.tm_year = 1
except AttributeError as e:
    print("AttributeError", e)

for arg in (range(9), [0] * 8, (0,) * 10, 5):
    try:
        time.struct_time(arg)
    except Exception as e:
        print(type(e).__name__, e)
try:
    time.struct_time((0,) * 9, x=1)
except TypeError as e:
    print("TypeError", e)

print(time.localtime(946684800))
print(time.localtime(2147483647))
print(time.localtime(1e9))
for secs in (946684799, -1, 2147483648, float("nan"), float("inf"), "x"):
    try:
        time.localtime(secs)
    except Exception as e:
        print(repr(secs), type(e).__name__, e)

for call in (time.localtime, lambda: time.localtime(None), time.time):
    try:
        call()
    except RuntimeError as e:
        print("RuntimeError", e)

cases = [
    (2000, 1, 1, 0, 0, 0, 0, 0, 0),
    (2000, 13, 1, 0, 0, 0, 0, 0, 0),
    (2024, 2, 30, 0, 0, 0, 0, 0, 0),
    (2000, 1, 1, 0, 0, -1, 0, 0, 0),
    (2000, 1, 1, 0, 0, 0, "x", None, []),
    (2038, 1, 19, 3, 14, 7, 0, 0, 0),
]
for t in cases:
    print(t[:6], time.mktime(t))
for x in (946684800, 1234567890, 2147483647):
    print(x, time.mktime(time.localtime(x)) == x)

for t in ((1999, 12, 31, 23, 59, 59, 0, 0, 0), [2000, 1, 1, 0, 0, 0, 0, 0, 0], (2000, 1, 1, 0, 0, 0, 0, 0),
          (2000, "1", 1, 0, 0, 0, 0, 0, 0)):
    try:
        time.mktime(t)
    except Exception as e:
        print(type(e).__name__, e)
