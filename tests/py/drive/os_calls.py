# The os module over the drive: the default files, directories, renames,
# status, time stamps, the current directory and each call's OSError number.
import os

def err(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args[0]
    except (TypeError, ValueError) as e:
        return type(e).__name__
    return 'no error'

print(sorted(os.listdir()), sorted(os.listdir('/')), os.listdir('/sd'), os.listdir('/lib'))
print(os.stat('/code.py'), os.stat('/sd'))
print(os.stat('/'), os.stat('/settings.toml')[6])
print(os.sep, os.unlink is os.remove, os.getcwd())

os.mkdir('/d')
os.mkdir('/d/e/')
with open('/d/e/f.txt', 'w') as f:
    f.write('hello')
print(sorted(os.listdir('/d')), os.listdir('/d/e'), os.stat('/d/e/f.txt')[0] == 0x8000, os.stat('/d')[0] == 0x4000)

# Errors and their numbers.
cases = [
    ('mkdir existing', os.mkdir, '/d'),
    ('mkdir root', os.mkdir, '/'),
    ('mkdir in missing', os.mkdir, '/nope/x'),
    ('remove missing', os.remove, '/nope'),
    ('remove dir', os.remove, '/d'),
    ('rmdir file', os.rmdir, '/d/e/f.txt'),
    ('rmdir not empty', os.rmdir, '/d/e'),
    ('rmdir missing', os.rmdir, '/nope'),
    ('remove root', os.remove, '/'),
    ('stat missing', os.stat, '/nope'),
    ('listdir missing', os.listdir, '/nope'),
    ('listdir file', os.listdir, '/code.py'),
    ('chdir missing', os.chdir, '/nope'),
    ('stat int', os.stat, 5),
    # Names the FAT engine refuses: each character it cannot store, and a
    # name one past its 255 characters.
    ('mkdir star', os.mkdir, '/a*b'),
    ('open question mark', lambda p: open(p, 'w'), '/a?b'),
    ('stat angle brackets', os.stat, '/a<b>'),
    ('remove bar', os.remove, '/a|b'),
    ('mkdir quote', os.mkdir, '/a"b'),
    ('mkdir 256 characters', os.mkdir, '/' + 'n' * 256),
    ('open 255 characters', lambda p: open(p, 'w').close() or os.remove(p), '/' + 'n' * 255),
]
for name, f, arg in cases:
    print(name, err(f, arg))
print('rename missing', err(os.rename, '/nope', '/x'))
print('rename onto dir', err(os.rename, '/code.py', '/d'))

# Renames: plain, onto an existing file (replaced), into a directory.
with open('/a.txt', 'w') as f:
    f.write('A')
with open('/b.txt', 'w') as f:
    f.write('BB')
os.rename('/a.txt', '/c.txt')
os.rename('/c.txt', '/b.txt')
os.rename('/b.txt', '/d/moved.txt')
print('a.txt' in os.listdir('/'), 'b.txt' in os.listdir('/'), open('/d/moved.txt').read())

# The current directory: relative paths, "." and "..".
os.chdir('d')
print(os.getcwd(), sorted(os.listdir()), open('moved.txt').read(), os.stat('e')[0] == 0x4000)
os.chdir('e')
print(os.getcwd(), os.listdir(), os.listdir('..') == os.listdir('/d'))
os.chdir('../..')
print(os.getcwd())
os.chdir('/d/./e/..')
print(os.getcwd(), sorted(os.listdir()))
print(err(os.chdir, 'nope'), os.getcwd())
os.chdir('/')
print(os.getcwd())

# Clean-up: remove files, then directories.
os.remove('/d/e/f.txt')
os.rmdir('/d/e')
os.unlink('/d/moved.txt')
os.rmdir('/d')
print(sorted(os.listdir('/')))

# Time stamps: the fixed FAT clock, utime with even and odd seconds, and the
# years a FAT date cannot hold.
print(os.stat('/code.py')[7:])
os.utime('/code.py', (1600000000, 0))
print(os.stat('/code.py')[7:])
os.utime('/code.py', (1600000001, 5))
print(os.stat('/code.py')[8])
for t in (-1, 0, 315532799, 2**32, 2**70):
    print(t, err(os.utime, '/code.py', (t, 0)))
print(err(os.utime, '/code.py', [1600000000, 0]), err(os.utime, '/code.py', (1,)), err(os.utime, '/nope', (1600000000, 0)),
      err(os.utime, '/code.py', ('x', 0)), err(os.utime, '/code.py', (True, 0)))
os.utime('/code.py', (4294967295, 0))
print(os.stat('/code.py')[7])

# statvfs: block size twice, counts, and 255 last; free space shrinks with a write.
s1 = os.statvfs('/')
with open('/fill.bin', 'wb') as f:
    f.write(bytes(20000))
s2 = os.statvfs('/')
print(len(s1), s1[0] == s1[1], s1[2] > s1[3] > 0, s1[3] == s1[4], s1[9], s1[3] > s2[3])
os.remove('/fill.bin')
print(os.statvfs('/')[3] == s1[3])

u = os.uname()
print(u.sysname, u.nodename, u.machine, u.release == u[2], u.version.startswith(u.release + ' on '))
os.sync()
print(os.getenv('NOT_A_KEY'), os.getenv('NOT_A_KEY', 'dflt'), err(os.getenv, 5))
with open('/settings.toml', 'w') as f:
    f.write('GREETING = "hi there"\nNUM = 42\n')
print(os.getenv('GREETING'), repr(os.getenv('NUM')), repr(os.getenv(key='NUM', default=0)))
