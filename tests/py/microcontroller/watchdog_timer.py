# microcontroller.watchdog in simulated time: the limits of timeout and mode,
# a fed watchdog running on, the timeout after the last feed, the one
# pre-built WatchDogTimeout, and the states after it.
import microcontroller
import time
import watchdog
from watchdog import WatchDogMode, WatchDogTimeout
from outcome import show

wdt = microcontroller.watchdog
print(wdt.mode, wdt.timeout, type(wdt).__name__)
print(WatchDogMode.RAISE, repr(WatchDogMode.RESET), [k for k in dir(watchdog) if not k.startswith("__")])


def set_timeout(t):
    wdt.timeout = t

def set_mode(m):
    wdt.mode = m

show(lambda: set_mode(WatchDogMode.RAISE))      # timeout 0.0 at start
show(lambda: set_mode(WatchDogMode.RESET))
for t in (0.0009, 0, -1, float("nan"), "x", 4294967.5, 4294968, float("inf"), 1e10):
    show(lambda: set_timeout(t))
print(wdt.timeout)
for t in (4294967, 0.001, 0.0015, 0.01):
    show(lambda: set_timeout(t))
    print(wdt.timeout == float(t))
show(lambda: set_mode(1))
show(lambda: set_mode("RAISE"))
show(lambda: set_mode(WatchDogMode.RESET))   # valid timeout: still refused
print(wdt.mode)
show(lambda: wdt.feed())                     # disarmed: nothing

def sleep_until_timeout(limit):
    t0 = time.monotonic()
    try:
        while time.monotonic() - t0 < limit:
            time.sleep(0.01)
    except WatchDogTimeout as e:
        return e, time.monotonic() - t0
    return None, time.monotonic() - t0

# Fed every second, a 2 s watchdog runs on; unfed, it fires 2 s after the last feed.
wdt.timeout = 2
wdt.mode = WatchDogMode.RAISE
print(wdt.mode)
for i in range(4):
    time.sleep(1)
    wdt.feed()
print("fed", wdt.mode)
e1, after = sleep_until_timeout(5)
print(type(e1).__name__, 1.9 < after < 2.1, wdt.mode, e1.args, e1, repr(e1))
wdt.feed()
print(wdt.mode)

# Setting RAISE again does not feed; a new timeout restarts the count.
wdt.mode = WatchDogMode.RAISE
time.sleep(1.5)
wdt.mode = WatchDogMode.RAISE
e2, after = sleep_until_timeout(5)
print(e2 is e1, 0.4 < after < 0.6)
wdt.mode = WatchDogMode.RAISE
time.sleep(1.5)
wdt.timeout = 1
e3, after = sleep_until_timeout(5)
print(e3 is e1, 0.9 < after < 1.1, wdt.timeout)

# Disarmed by mode None: nothing fires.
wdt.mode = WatchDogMode.RAISE
wdt.mode = None
e4, after = sleep_until_timeout(3)
print(e4, wdt.mode)

# Programs may raise and catch the class themselves.
try:
    raise WatchDogTimeout("own")
except WatchDogTimeout as e:
    print(e.args, isinstance(e, Exception))
