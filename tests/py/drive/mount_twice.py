# One volume mounted at two paths: unmounting by path removes the entry of
# the path named and leaves the other (it once removed the newer entry).
import os
import storage
from ramdev import RamDisk, err

root = RamDisk(128)
storage.VfsFat.mkfs(root)
storage.mount(storage.VfsFat(root), '/')
os.mkdir('/sd')
os.mkdir('/lib')
dev = RamDisk(128)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
with vfs.open('/mark.txt', 'w') as f:
    f.write('on the RAM disk')
storage.mount(vfs, '/sd')
storage.mount(vfs, '/lib')
storage.umount('/sd')
print('/sd', os.listdir('/sd'), '/lib', os.listdir('/lib'), storage.getmount('/lib') is vfs)
print('getmount /sd', err(storage.getmount, '/sd'))
storage.umount('/lib')
print('/lib', os.listdir('/lib'))
