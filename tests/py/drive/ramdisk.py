# A RAM block device written in Python, formatted with VfsFat.mkfs and
# mounted with storage: mount, getmount, umount, remount, the routing of paths
# to it, its protection, and full-volume and bad-device errors. Its bytes end
# up in /ram.img on the drive, for the checks of the test driver.
import os
import storage

class RamDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512

def err(f, *a, **k):
    try:
        f(*a, **k)
    except OSError as e:
        return e.args[0]
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
    return 'no error'

dev = RamDisk(256)
blank = storage.VfsFat(dev)
print(err(blank.ilistdir), err(blank.stat, '/x'), blank.stat('/'))
print(err(storage.mount, blank, '/sd'))
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
print(vfs.label, vfs.readonly, list(vfs.ilistdir()))
vfs.label = 'RAMDISK'
print(vfs.label)

storage.mount(vfs, '/sd')
print(storage.getmount('/sd') is vfs, os.listdir('/sd'), os.stat('/sd'))
with open('/sd/hello.txt', 'w') as f:
    f.write('hello from RAM\n')
os.mkdir('/sd/sub')
with open('/sd/sub/data.bin', 'wb') as f:
    f.write(bytes(range(256)) * 8)
print(sorted(os.listdir('/sd')), os.listdir('/'), 'placeholder.txt' in os.listdir('/sd'))
print(list(vfs.ilistdir(b'/')) [0][0].__class__.__name__, sorted(vfs.ilistdir('/')))
print(err(os.rename, '/sd/hello.txt', '/hello.txt'), err(os.mkdir, '/sd'))
st = os.statvfs('/sd')
print(st[0], st[9], st[2] < 256)

# Mount errors: at a mount point, inside a mount, on a missing or file path, a
# non-VfsFat, a path that is not a string.
other = storage.VfsFat(RamDisk(64))
print(err(storage.mount, other, '/sd'))
print(err(storage.mount, other, '/sd/sub'))
print(err(storage.mount, other, '/nope'))
print(err(storage.mount, other, '/code.py'))
print(err(storage.mount, dev, '/lib'))
print(err(storage.mount, 5, 6))
print(err(storage.mount, other, '/lib', True))
print(err(storage.getmount, '/sd/'), err(storage.umount, b'/sd'), err(storage.umount, '/lib'))

# Read-only mount: every write refused with EROFS, reads still work.
storage.umount('/sd')
print('sd' in os.listdir('/'), 'placeholder.txt' in os.listdir('/sd'))
storage.mount(vfs, '/sd', readonly=True)
print(vfs.readonly, err(open, '/sd/new.txt', 'w'), err(os.mkdir, '/sd/x'), err(os.remove, '/sd/hello.txt'),
      err(os.rename, '/sd/hello.txt', '/sd/h2.txt'), err(setattr, vfs, 'label', 'X'))
print(open('/sd/hello.txt').read(), end='')
storage.remount('/sd', False)
print(vfs.readonly, err(storage.remount, '/lib'), err(storage.remount, '/nope/deeper'))
with open('/sd/new.txt', 'w') as f:
    f.write('after remount')
storage.umount(vfs)
print(err(storage.umount, vfs))

# A volume too small for what is written: ENOSPC, with the written part kept.
tiny = RamDisk(64)
storage.VfsFat.mkfs(tiny)
tv = storage.VfsFat(tiny)
storage.mount(tv, '/sd')
f = open('/sd/full.bin', 'wb')
print(err(f.write, bytes(64 * 512)))
f.close()
print(0 < os.stat('/sd/full.bin')[6] < 64 * 512)
storage.umount('/sd')

# Devices that misbehave: errors, never a crash, and the drive still works.
class Bad(RamDisk):
    def __init__(self, blocks, answer):
        super().__init__(blocks)
        self.answer = answer
        self.armed = False
    def readblocks(self, n, buf):
        super().readblocks(n, buf)
        if self.armed:
            if self.answer == 'raise':
                raise RuntimeError('device failed')
            return self.answer
    def writeblocks(self, n, buf):
        super().writeblocks(n, buf)
        if self.armed:
            if self.answer == 'raise':
                raise RuntimeError('device failed')
            return self.answer
for answer in (3, -5, 'text', 'raise'):
    bad = Bad(64, answer)
    storage.VfsFat.mkfs(bad)
    bv = storage.VfsFat(bad)
    with open('/code.py') as f:
        pass
    bad.armed = True
    print(answer, err(bv.stat, '/a'), err(bv.open, '/a.txt', 'w'), err(bv.mkdir, '/d'))
    bad.armed = False
    print(sorted(x[0] for x in bv.ilistdir('/')))
    del bad, bv
print(open('/code.py').read(), end='')

# A device that keeps the buffer it was handed cannot read or change it later.
class Keeper(RamDisk):
    kept = None
    def readblocks(self, n, buf):
        super().readblocks(n, buf)
        Keeper.kept = buf
kd = Keeper(64)
storage.VfsFat.mkfs(kd)
kv = storage.VfsFat(kd)
def poke(view):
    view[0] = 1
print(sorted(kv.ilistdir('/')), len(Keeper.kept), err(poke, Keeper.kept), bytes(Keeper.kept))

# A device that reaches for a volume from inside its own method: refused
# with EBUSY (the engine is busy with the operation the device serves), and
# the outer operation completes unharmed.
class Meddler(RamDisk):
    inner = []
    armed = False
    def readblocks(self, n, buf):
        super().readblocks(n, buf)
        if Meddler.armed:
            Meddler.armed = False
            Meddler.inner += [err(os.listdir, '/'), err(open, '/code.py'), err(self.vfs.stat, '/a.txt'),
                              err(storage.VfsFat, self)]
            Meddler.armed = True
md = Meddler(64)
storage.VfsFat.mkfs(md)
mv = storage.VfsFat(md)
md.vfs = mv
with mv.open('/a.txt', 'w') as f:
    f.write('meddled ' * 200)
Meddler.armed = True
mv2 = storage.VfsFat(md)
text = mv2.open('/a.txt', 'r').read()
Meddler.armed = False
print(text == 'meddled ' * 200, Meddler.inner[:4], len(Meddler.inner) > 4)

# The formatted RAM disk's bytes go to the drive for fsck and mtools.
with open('/ram.img', 'wb') as f:
    f.write(dev.data)
print(os.stat('/ram.img')[6])
