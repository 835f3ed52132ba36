# The test runner's folder volumes (this folder at /, host_tree/sub at /lib)
# as protected FAT volumes: ilistdir, stat and statvfs in a FAT volume's
# shapes, every writing call refused with EROFS, and paths that climb out of
# a volume's folder found missing although the host file exists.
import os
import storage
import sys

vol = storage.getmount('/')


def err(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args
    except Exception as e:
        return type(e).__name__
    return 'no error'


# Entries are (name, mode, 0, size), a directory's size 0; a bytes path gives bytes names.
print(list(vol.ilistdir('/host_tree')))
print(list(vol.ilistdir(b'host_tree/sub')), list(storage.getmount('/lib').ilistdir()))
print(err(vol.ilistdir, 'host_tree/a.txt'), err(vol.ilistdir, 'host_tree/missing'))
# stat: mode, five zeros, size, and the modification time three times.
for p in ('host_tree/a.txt', 'host_tree/sub', '/lib/c.txt'):
    st = os.stat(p)
    print(p, st[:7], len(st), st[7] == st[8] == st[9], type(st[7]).__name__)
sv = os.statvfs('/')
print(len(sv), sv[0] == sv[1] > 0, sv[2] >= sv[3] >= sv[4] >= 0, sv[5:9], sv[9] > 0)
print(os.statvfs('host_tree')[:3] == sv[:3], os.statvfs('/lib')[:3] == sv[:3])

# Refused before the path is looked at, as on a protected drive.
print(err(os.remove, 'host_tree/a.txt'), err(os.remove, 'host_tree/missing'), err(os.unlink, 'host_tree/b.bin'))
print(err(os.mkdir, 'host_tree/new'), err(os.mkdir, 'host_tree/sub'), err(os.rmdir, 'host_tree/sub'))
print(err(os.rename, 'host_tree/a.txt', 'host_tree/z.txt'), err(os.utime, 'host_tree/a.txt', (1700000000, 0)))
print([err(open, 'host_tree/a.txt', m) for m in ('w', 'wb', 'a', 'x', 'r+', 'rb+', 'w+t')])
print(err(open, 'host_tree/new.txt', 'w'), err(open, '/lib/c.txt', 'a'), err(open, 'host_tree/a.txt', 'rw'))
print(sorted(os.listdir('host_tree')), os.stat('host_tree/a.txt')[6], os.sync())
# Files open read-only, as a FAT file opened with "r".
f = open('host_tree/a.txt')
print(repr(f)[:20], type(open('host_tree/b.bin', 'rb')).__name__, err(f.write, 'x'))
f.close()
print(err(f.read), f.close(), err(open, 'host_tree'), err(open, '/'))

# ".." stops at the top of a volume's folder: each of these exists on the host.
lib = storage.getmount('/lib')
for p in ('../os/host_tree/a.txt', 'host_tree/../../os/host_volume.py', '/lib/../a.txt', '/lib/../sub/c.txt'):
    print(p, err(open, p))
print(err(vol.stat, '../os/host_volume.py'), err(vol.ilistdir, 'host_tree/../..'), err(lib.stat, '/../c.txt'))
print(repr(open('/lib/./c.txt').read(5)), repr(open('host_tree/sub/../a.txt').read(5)), lib.stat('/.//c.txt')[6])
# The component that ".." drops must be a directory.
print(err(open, 'host_tree/x/../a.txt'), err(vol.stat, 'host_tree/a.txt/../b.bin'), err(lib.ilistdir, 'c.txt/..'))
# os makes a path absolute first, so there ".." is taken against "/".
print(os.stat('/lib/../host_tree/a.txt')[6], os.stat('../host_tree/sub/c.txt')[6])
sys.path.append('../import')
print(err(__import__, 'impmod'), 'host_volume.py' in os.listdir('/'), sorted(os.listdir('/lib')))
# The host folders are no FAT volumes for storage.
print(err(storage.remount, '/lib', False), err(storage.remount, '/', False))
