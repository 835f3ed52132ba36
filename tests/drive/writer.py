# Write-heavy program for the crash test: files written in turn under 100
# names, each closed and synced before its name and number are printed, and
# a log appended and rewritten between them. Killed at random points by the
# test driver.
import os

def content(i):
    return bytes((i * 7 + j) & 0xFF for j in range(500 + (i * 997) % 6000))

i = 0
while True:
    name = '/w%03d.bin' % (i % 100)
    with open(name, 'wb') as f:
        f.write(content(i))
    os.sync()
    print('synced', name, i)
    with open('/log.txt', 'a') as f:
        f.write('entry %d\n' % i)
    if i % 5 == 4:
        with open('/log.txt', 'w') as f:
            f.write('restart %d\n' % i)
    i += 1
