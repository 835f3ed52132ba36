# The test runner's console after standard input has ended: the host hands
# it one Ctrl-D at each host poll (once a simulated millisecond) while its
# queue has room, also while bytecode runs without ever waiting. Bytes taken
# from the full queue are made up again, poll by poll, by a loop that only
# runs bytecode. Nothing is printed between the read and the counts: output
# waiting to go out would give the polls work of their own.
import supervisor
import sys
import time

QUEUE = 1024
rt = supervisor.runtime


def spin_ms(ms):
    end = time.monotonic_ns() + ms * 1000000
    while time.monotonic_ns() < end:
        pass


print("start")
spin_ms(1100)
full = rt.serial_bytes_available
data = sys.stdin.read(100)
left = rt.serial_bytes_available
spin_ms(5)
later = rt.serial_bytes_available
spin_ms(200)
last = rt.serial_bytes_available
print("full after the first polls", full == QUEUE)
print("a read takes Ctrl-Ds", data == "\x04" * 100)
print("the queue short of full after it", QUEUE - 100 < left <= QUEUE - 80)
print("five polls add five", 4 <= later - left <= 6)
print("full again", last == QUEUE)
