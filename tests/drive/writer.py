# Write-heavy program for the crash test: file after file, each closed and
# synced before its name is printed; a log file appended and rewritten
# between them. Killed at random points by the test driver; a run that
# lives long enough ends after 200 files, so no synced name is rewritten.
import os

def content(i):
    return bytes((i * 7 + j) & 0xFF for j in range(300 + (i * 97) % 3000))

i = 0
while i < 200:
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
    i += 1
