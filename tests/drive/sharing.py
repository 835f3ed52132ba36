# One file open through two handles, or removed or renamed while open, on the
# drive and on a RAM disk: refused with EACCES (13) as usual systems do, while
# reads through several handles go on; each of these once left the volume
# with shared or lost clusters. The RAM disk's bytes end up in /ram.img for
# the driver's fsck. Each line printed is checked by check_sharing.py.
import os
import storage
from ramdev import RamDisk, err  # put on the drive by check_sharing.py


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def cases(root):
    f, g = root + '/f.bin', root + '/g.bin'
    # Truncating a file open for writing, then writing another file: the
    # truncation is refused, so the other file's clusters are its own.
    a = open(f, 'wb')
    a.write(b'A' * 4096)
    a.flush()
    print(root, 'truncate open', err(lambda: open(f, 'wb').close()))
    with open(g, 'wb') as h:
        h.write(b'G' * 4096)
    a.seek(0)
    a.write(b'B' * 4096)
    a.close()
    print(root, 'after truncate', read(f) == b'B' * 4096, read(g) == b'G' * 4096)
    # Two writers, a reader beside a writer, a writer beside a reader.
    a = open(f, 'wb')
    print(root, 'second writer', err(open, f, 'wb'), err(open, f, 'ab'), err(open, f, 'r+b'))
    print(root, 'reader beside writer', err(open, f, 'rb'))
    a.write(b'one writer')
    a.close()
    r1 = open(f, 'rb')
    r2 = open(f, 'rb')
    print(root, 'two readers', r1.read(3), r2.read(), r1.read())
    print(root, 'writer beside readers', err(open, f, 'wb'), err(open, f, 'a'))
    r1.close()
    print(root, 'writer beside one reader', err(open, f, 'wb'))
    r2.close()
    # Removing and renaming a file open for writing with unflushed data.
    a = open(f, 'wb')
    a.write(b'unflushed')
    print(root, 'remove open', err(os.remove, f), 'rename open', err(os.rename, f, root + '/h.bin'),
          'rename onto open', err(os.rename, g, f))
    a.write(b' and more')
    a.close()
    print(root, 'after remove and rename', read(f), sorted(os.listdir(root)))
    # A reader blocks removal too; once closed, everything is allowed again.
    r = open(f, 'rb')
    print(root, 'remove while read', err(os.remove, f))
    r.close()
    os.rename(f, root + '/h.bin')
    os.remove(root + '/h.bin')
    # A reader the program dropped unclosed stands in no writer's way, even
    # while a stale word of the native stack still names it.
    size = len(open(g, 'rb').read())
    with open(g, 'wb') as h:
        h.write(b'%d' % size)
    print(root, 'dropped reader', read(g))
    with open(g, 'ab') as h:
        h.write(b'!')
    print(root, 'closed handle', err(os.remove, g), sorted(os.listdir(root)))


cases('/sd')

dev = RamDisk(256)
storage.VfsFat.mkfs(dev)
storage.mount(storage.VfsFat(dev), '/lib')
cases('/lib')
# The sharing table holds 32 open files of a volume: the next open of
# another file is refused with EMFILE (24) until one is closed.
held = [open('/lib/m%02d.txt' % i, 'w') for i in range(32)]
print('table full', err(open, '/lib/m32.txt', 'w'), err(open, '/lib/m00.txt'))
held.pop().close()
held.append(open('/lib/m32.txt', 'w'))
for h in held:
    h.close()
print('files', len(os.listdir('/lib')))
storage.umount('/lib')
with open('/ram.img', 'wb') as out:
    out.write(dev.data)
print('done')
