# Nested interrupt masking holds a watchdog expiry until the outermost
# enable_interrupts(); an uncaught WatchDogTimeout ends its traceback with
# the generic form of the class.
import microcontroller, time
from watchdog import WatchDogMode, WatchDogTimeout
wdt = microcontroller.watchdog
wdt.timeout = 0.01
wdt.mode = WatchDogMode.RAISE
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.delay_us(50000)
microcontroller.enable_interrupts()
for i in range(100):
    pass
print("inner enable: still held", wdt.mode)
try:
    microcontroller.enable_interrupts()
    for i in range(100):
        pass
    print("not raised")
except WatchDogTimeout as e:
    print("raised after the outermost enable", wdt.mode)
wdt.timeout = 0.01
wdt.mode = WatchDogMode.RAISE
while True:
    pass
