# FAT dates and times of every field value an entry can hold: os.stat gives
# the time the calendar's normalisation gives (month 0 is the December
# before, day 0 the last day of the month before, hour 24 the next day), and
# a file just created reads as made at the FAT clock's time while it is open
# (its zero date once read past the month table and crashed the board).
import os
import storage
from ramdev import RamDisk

dev = RamDisk(128)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, '/')

# Created, still open, then closed; renamed while closed.
f = open('/n.txt', 'w')
print('open new', os.stat('/n.txt')[8])
f.write('x')
f.close()
print('closed', os.stat('/n.txt')[8])
os.rename('/n.txt', '/m.txt')
print('renamed', os.stat('/m.txt')[8])
os.remove('/m.txt')

# Entries whose date and time fields are rewritten in place.
# (year - 1980, month, day, hour, minute, second / 2)
FIELDS = [
    (0, 0, 0, 0, 0, 0), (36, 0, 1, 0, 0, 0), (36, 13, 1, 0, 0, 0), (36, 15, 31, 0, 0, 0),
    (36, 2, 31, 0, 0, 0), (36, 4, 31, 0, 0, 0), (37, 2, 29, 0, 0, 0), (36, 1, 1, 24, 0, 0),
    (36, 1, 1, 31, 63, 31), (36, 12, 31, 23, 59, 29), (127, 15, 31, 31, 63, 31), (127, 12, 31, 23, 59, 29),
]
for i in range(len(FIELDS)):
    with vfs.open('/d%02d.txt' % i, 'w') as f:
        f.write('d')
for i, (y, mo, d, h, mi, s2) in enumerate(FIELDS):
    name = b'D%02d     TXT' % i
    at = dev.data.find(name)
    date = y << 9 | mo << 5 | d
    tm = h << 11 | mi << 5 | s2
    dev.data[at + 22:at + 26] = bytes((tm & 255, tm >> 8, date & 255, date >> 8))
vfs = storage.VfsFat(dev)
for i, fields in enumerate(FIELDS):
    print(fields, vfs.stat('/d%02d.txt' % i)[8])
