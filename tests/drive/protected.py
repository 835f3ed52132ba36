# Run with the drive protected for Python: every write is refused with EROFS.
import os

def err(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args[0]
    return 'no error'

print(err(open, '/new.txt', 'w'), err(open, '/code.py', 'a'), err(open, '/code.py', 'r+'))
print(err(os.mkdir, '/x'), err(os.remove, '/code.py'), err(os.rmdir, '/lib'), err(os.rename, '/code.py', '/c.py'))
print(err(os.utime, '/code.py', (1600000000, 0)))
import storage
v = storage.getmount('/')
print(v.readonly, err(setattr, v, 'label', 'X'))
print(open('/code.py').read(), end='')
