# Files on the drive: modes, with, seek/tell, read sizes, lines, readinto,
# append, exclusive create, and the errors of open.
import os

def err(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args
    except ValueError as e:
        return 'ValueError: ' + str(e)
    return 'no error'

with open('/t.txt', 'w') as f:
    print(type(f).__name__, f.write('line one\nline two\n'), f.write('3\n'))
print('closed', err(f.write, 'x'))

with open('/t.txt') as f:
    print(repr(f.read(4)), repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open('/t.txt', 'rt') as f:
    print(f.readlines())
with open('/t.txt') as f:
    print([line for line in f])

with open('/b.bin', 'wb') as f:
    print(type(f).__name__, f.write(bytes(range(100))))
with open('/b.bin', 'rb') as f:
    print(f.read(3), f.tell())
    print(f.seek(-10, 2), f.tell(), f.read())
    print(f.seek(5), f.read(2), f.seek(3, 1), f.read(1))
    f.seek(0)
    buf = bytearray(8)
    print(f.readinto(buf), buf)
    print(len(f.read()), f.read(), f.tell())

with open('/b.bin', 'ab') as f:
    print(f.tell(), f.write(b'END'))
with open('/b.bin', 'rb') as f:
    d = f.read()
    print(len(d), d[-4:])
with open('/b.bin', 'r+b') as f:
    f.seek(2)
    f.write(b'XY')
with open('/b.bin', 'rb') as f:
    print(f.read(5))
with open('/b.bin', 'w') as f:
    pass
print(os.stat('/b.bin')[6])

# Exclusive create, and open's errors with their numbers and paths.
with open('/x.txt', 'x') as f:
    f.write('x')
print(err(open, '/x.txt', 'x'))
print(err(open, '/missing.txt'))
print(err(open, '/nodir/a.txt', 'w'))
print(err(open, '/lib', 'w'))
print(err(open, '/', 'r'))
for mode in ('rw', 'rr', 'bt', '', 'q', 'r++', 'wx'):
    print(repr(mode), err(open, '/t.txt', mode))

# Large writes and reads in several chunk sizes.
data = bytes((i * 31) & 0xFF for i in range(5000))
with open('/big.bin', 'wb') as f:
    for i in range(0, len(data), 700):
        f.write(data[i:i + 700])
with open('/big.bin', 'rb') as f:
    got = b''
    while True:
        chunk = f.read(333)
        if not chunk:
            break
        got += chunk
print(got == data, os.stat('/big.bin')[6])

# A file dropped without close is closed by the collector; closing twice is harmless.
f = open('/t.txt')
f.close()
f.close()
print(repr(f).startswith('<io.TextIOWrapper '), repr(open('/b.bin', 'rb')).startswith('<io.FileIO '))
