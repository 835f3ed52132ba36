# Write-heavy program for the crash tests: files written in turn, each closed
# and synced before its name and number are printed, and a log appended and
# rewritten between them, for a fixed number of rounds. The test driver cuts
# the flash's power at chosen operations of its page write-backs.
import os

ROUNDS = 24


def content(i):
    return bytes((i * 7 + j) & 0xFF for j in range(500 + (i * 997) % 6000))


for i in range(ROUNDS):
    name = '/w%03d.bin' % i
    with open(name, 'wb') as f:
        f.write(content(i))
    os.sync()
    print('synced', name, i)
    with open('/log.txt', 'a') as f:
        f.write('entry %d\n' % i)
    if i % 5 == 4:
        with open('/log.txt', 'w') as f:
            f.write('restart %d\n' % i)
