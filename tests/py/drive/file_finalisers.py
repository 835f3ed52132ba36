# Files finalised by a collection that runs inside a FAT operation (the
# block device's methods allocate, or collect): a file already closed
# finalises silently, one still open has its close deferred until the engine
# is free, so its data reaches the volume and nothing is printed (this once
# printed "OSError: " per file, lost the data and crashed the board).
import gc
import storage
from ramdev import RamDisk


class Collecting(RamDisk):
    collect = False

    def readblocks(self, n, buf):
        if self.collect:
            gc.collect()
        super().readblocks(n, buf)

    def writeblocks(self, n, buf):
        if self.collect:
            gc.collect()
        super().writeblocks(n, buf)


dev = Collecting(128)
storage.VfsFat.mkfs(dev)
storage.mount(storage.VfsFat(dev), '/')

# Closed files, collected while the device works.
for i in range(400):
    with open('/f.txt', 'w') as fh:
        fh.write('abc')
gc.collect()
print('closed files', open('/f.txt').read())


# Files dropped open, each collected from inside the device's methods.
def write_unclosed(i):
    f = open('/u%d.txt' % i, 'w')
    f.write('data %d' % i)


for i in range(6):
    write_unclosed(i)
dev.collect = True
with open('/other.txt', 'w') as f:
    f.write('x' * 600)
dev.collect = False
gc.collect()
print('unclosed files', [open('/u%d.txt' % i).read() for i in range(6)])


# Closing files while the engine is busy: a closed one is no error, an open
# one is refused with EBUSY and stays open.
class Busy(RamDisk):
    victims = None

    def writeblocks(self, n, buf):
        if self.victims is not None:
            victims, self.victims = self.victims, None
            for f in victims:
                try:
                    f.close()
                    print('close in device ok')
                except OSError as e:
                    print('close in device', e.args[0])
        super().writeblocks(n, buf)


bdev = Busy(128)
storage.VfsFat.mkfs(bdev)
storage.umount('/')
storage.mount(storage.VfsFat(bdev), '/')
done = open('/done.txt', 'w')
done.close()
still = open('/still.txt', 'w')
still.write('kept')
bdev.victims = [done, still]
with open('/trigger.txt', 'w') as f:
    f.write('t')
still.close()
print('after busy close', open('/still.txt').read())
print('done')
