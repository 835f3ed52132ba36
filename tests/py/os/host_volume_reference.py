# The test runner's folder volume through os and open, where it agrees with
# CPython's os on the same folder: names, file sizes, which entries are
# directories, missing paths, and reading in text and byte mode.
import os


def errno_of(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args[0]
    return 'no error'


print(sorted(os.listdir('host_tree')), sorted(os.listdir('host_tree/sub/')))
print('host_tree' in os.listdir(), 'host_volume_reference.py' in os.listdir('.'))
for p in ('host_tree/a.txt', 'host_tree/b.bin', 'host_tree/sub/c.txt', 'host_tree/sub/../a.txt'):
    st = os.stat(p)
    print(p, st[0] & 0xF000 == 0x8000, st[6])
for p in ('host_tree', 'host_tree/sub', 'host_tree/./sub/'):
    print(p, os.stat(p)[0] & 0xF000 == 0x4000)
for p in ('host_tree/missing', 'host_tree/sub/missing/x', 'missing/'):
    print(p, errno_of(os.stat, p), errno_of(os.listdir, p), errno_of(open, p), errno_of(open, p, 'rb'))

with open('host_tree/a.txt') as f:
    print(repr(f.read()))
with open('host_tree/sub/../a.txt', 'rt') as f:
    print([line for line in f])
with open('host_tree/b.bin', 'rb') as f:
    print(f.read(2), f.seek(-2, 2), f.read(), f.tell(), f.seek(1), f.read(1))
with open('host_tree/sub/c.txt') as f:
    print(repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open('host_tree/./sub//c.txt', 'rb') as f:
    print(f.readlines())
