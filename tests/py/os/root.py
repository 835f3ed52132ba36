# os on the root above all mounts, answered without a volume: its status, the
# operations refused there, and the module's constant parts.
import os

def err(f, *a):
    try:
        f(*a)
    except OSError as e:
        return e.args
    except TypeError as e:
        return 'TypeError'
    except ValueError as e:
        return 'ValueError: ' + str(e)
    return 'no error'

print(os.getcwd(), os.stat('/'), os.stat(b'/'))
print(err(os.remove, '/'), err(os.mkdir, '/'), err(os.rmdir, '/'), err(os.utime, '/', (0, 0)))
print(err(os.stat, 5), err(os.mkdir, None))
print(os.sep, os.unlink is os.remove, os.__name__)
u = os.uname()
print(len(u), u.sysname, u.nodename, u.machine)
print(u[2] == u.release, u.version.startswith(u.release + ' on '), len(u.version) == len(u.release) + 14)
r = os.urandom(16)
print(type(r).__name__, len(os.urandom(0)), len(r), r != os.urandom(16), err(os.urandom, -1), err(os.urandom, 'x'))
