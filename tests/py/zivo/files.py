# Arrays in files on the board's drive: save and load (.npy) with their
# header bytes, every element type, views, byte order, long headers and
# damaged files; savetxt and loadtxt with their options and errors; and the
# OSError of a write that does not fit the drive.
import os
from zivo import numpy as np

u8, i8, u16, i16, f4, b1 = np.uint8, np.int8, np.uint16, np.int16, np.float, np.bool


def attempt(f, *args, **kw):
    try:
        r = f(*args, **kw)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)
    if type(r) is np.ndarray:
        return (r.dtype, r.shape, r.tolist() if r.ndim else [])
    return r


def raw(path):
    with open(path, 'rb') as f:
        return f.read()


def put(path, data):
    with open(path, 'wb') as f:
        f.write(data)


# --- save and load ------------------------------------------------------------------------------------
m = np.array([[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]], dtype=f4)
np.save('/m.npy', m)
data = raw('/m.npy')
print(len(data), data[:128])
np.save('/u.npy', np.array([1, 2, 3, 4, 5], dtype=u8))
print(raw('/u.npy'))
for name, a in [('float 2-D', m), ('uint8', np.array([0, 255], dtype=u8)), ('int8', np.array([-128, 127], dtype=i8)),
                ('uint16', np.array([[1, 65535]], dtype=u16)), ('int16', np.array([-32768, 7], dtype=i16)),
                ('bool', np.array([True, False], dtype=b1)), ('transposed', m.T), ('stepped', m[::2, ::-3]),
                ('empty', np.zeros((0,), dtype=f4)), ('empty 2-D', np.zeros((2, 0), dtype=i16)),
                ('64 int16', np.arange(64, dtype=i16))]:
    np.save('/a.npy', a)
    print(name, len(raw('/a.npy')), attempt(np.load, '/a.npy'))

# Byte order, long headers and the version bytes.
head = b"\x93NUMPY\x01\x00v\x00{'descr': '"
fixed = "', 'fortran_order': False, 'shape': ("


def npy(order_code, shape_text, body, header_length=118, version=b'\x01\x00'):
    text = ("{'descr': '" + order_code + fixed + shape_text).encode()
    text += b' ' * (header_length - 1 - len(text)) + b'\n'
    return b'\x93NUMPY' + version + bytes([header_length & 255, header_length >> 8]) + text + body


for case in [('<u2', '2,), }', b'\x01\x02\x03\x04'), ('>u2', '2,), }', b'\x01\x02\x03\x04'),
             ('|u2', '2,), }', b'\x01\x02\x03\x04'), ('>u1', '2,), }', b'\x01\x02'),
             ('>f4', '1,), }', b'\x3f\x80\x00\x00'), ('<i2', '2, 1), }', b'\xff\xff\x02\x00'),
             ('<i2', '1, 2,), }', b'\xff\xff\x02\x00'), ('<i2', '0, 3), }', b''),
             ('<u1', ' 3,), }', b'abc'), ('<u1', '3 4,), }', bytes(34)), ('<u1', '3,), }', b'abcEXTRA')]:
    put('/b.npy', npy(*case))
    print(case[:2], attempt(np.load, '/b.npy'))
put('/b.npy', npy('<u1', '3,), }', b'xyz', header_length=182))
print('header 182', attempt(np.load, '/b.npy'))
put('/b.npy', npy('<u1', '2,), }', b'xy', header_length=1000))
print('header 1000', attempt(np.load, '/b.npy'))
put('/b.npy', npy('<u1', '2,), }', b'xy', version=b'\x09\x09'))
print('version 9.9', attempt(np.load, '/b.npy'))

# Damaged files: every cut of a good file, and headers that lie.
good = npy('<i2', '2, 2), }', b'\x01\x00\x02\x00\x03\x00\x04\x00')
cuts = set()
for n in range(len(good)):
    put('/c.npy', good[:n])
    cuts.add(attempt(np.load, '/c.npy'))
print('cuts', cuts)
for name, data in [('short header length', good[:8] + b'\x10\x00' + good[10:]),
                   ('header length 0', good[:8] + b'\x00\x00' + good[10:]),
                   ('three dimensions', npy('<i2', '1, 2, 2), }', bytes(8))),
                   ('no end of shape', npy('<i2', '2' + ' ' * 60, bytes(4))),
                   ('empty shape', npy('<i2', '), }', b'')),
                   ('two spaces', npy('<i2', '2,  2), }', bytes(8))),
                   ('letters', npy('<i2', '2, x), }', bytes(8))),
                   ('huge extent', npy('<u1', '99999999999999,), }', b'')),
                   ('extent too big', npy('<f4', '4294967295,), }', b'')),
                   ('fortran order', good.replace(b'False', b'True ')),
                   ('version 2', b'\x93NUMPY\x02\x00\x76\x00\x00\x00' + good[10:]),
                   ('bad magic', b'\x93NUMPZ' + good[6:]),
                   ('float64', npy('<f8', '1,), }', bytes(8))), ('int32', npy('<i4', '1,), }', bytes(4))),
                   ('bool', npy('|b1', '1,), }', bytes(1)))]:
    put('/c.npy', data)
    print(name, attempt(np.load, '/c.npy'))
print(attempt(np.load, b'/m.npy'), attempt(np.load, '/missing.npy'), attempt(np.save, '/x.npy', [1, 2]),
      attempt(np.save, b'/x.npy', m), attempt(np.load), attempt(np.save, '/x.npy', m, m))
print('x.npy' in os.listdir('/'))

# --- savetxt and loadtxt ------------------------------------------------------------------------------
t = np.array([[1, 2, 3], [4, 5, 6]], dtype=f4)
np.savetxt('/t.txt', t)
print(raw('/t.txt'))
np.savetxt('/t.txt', t, header='x y z')
print(raw('/t.txt'))
print(attempt(np.loadtxt, '/t.txt'), attempt(np.loadtxt, '/t.txt', skiprows=2), attempt(np.loadtxt, '/t.txt', max_rows=2))
for kw in [dict(header='a\nb'), dict(header='a\n'), dict(header=''), dict(header='h', comments='%'),
           dict(header='h', comments=''), dict(delimiter=', '), dict(footer='end', comments='//'),
           dict(header=5, footer=None, comments=7), dict(delimiter=b';')]:
    np.savetxt('/t.txt', t, **kw)
    print(kw, raw('/t.txt'))
for a in [np.array([1, 2, 3], dtype=u8), np.array([-2.5, -0.0, float('inf'), float('nan')]),
          np.array([True, False], dtype=b1), t.T, t[:, ::2], np.zeros((2, 0)), np.zeros(0)]:
    np.savetxt('/t.txt', a, delimiter='|')
    print(raw('/t.txt'))
np.savetxt('/t.txt', t, delimiter='-' * 200)
print(len(raw('/t.txt')), attempt(np.loadtxt, '/t.txt', delimiter='-'))
print(attempt(np.savetxt, '/t.txt', t, delimiter=5), raw('/t.txt'))
print(attempt(np.savetxt, b'/y.txt', t), attempt(np.savetxt, '/y.txt', [1]), 'y.txt' in os.listdir('/'))


def load(text, **kw):
    put('/l.txt', text)
    return attempt(np.loadtxt, '/l.txt', **kw)


cases = [
    (b'1 2 3\n', {}), (b'1\n2\n3\n', {}), (b'', {}), (b'# only\n# comments\n', {}), (b'1 2\n', dict(skiprows=1)),
    (b'1,2,3\n1, 2, 3\n', dict(delimiter=',')), (b'1,,3\n', dict(delimiter=',')), (b'1;2,3\n', dict(delimiter=',;')),
    (b'% c\n1 2\n', dict(comments='%')), (b'# c\n1 2\n', dict(comments='%')),
    (b'# c\n1 2\n3 4\n', dict(skiprows=1)), (b'# c\n1 2\n3 4\n', dict(skiprows=2)),
    (b'# c\n1 2\n3 4\n', dict(max_rows=2)), (b'1\n2\n3\n', dict(max_rows=0)), (b'1\n2\n3\n', dict(max_rows=-1)),
    (b'1\n2\n3\n', dict(max_rows=65535)), (b'1\n2\n3\n', dict(max_rows=1)),
    (b'1 2 3\n4 5 6\n', dict(usecols=1)), (b'1 2 3\n4 5 6\n', dict(usecols=(2, 0))),
    (b'1 2 3\n4 5 6\n', dict(usecols=(0, 1, 2, 0))), (b'1 2 3\n4 5 6\n', dict(usecols=(0, 5))),
    (b'1 2 3\n4 5 6\n', dict(usecols=-1)), (b'1 2 3\n4 5 6\n', dict(usecols=())),
    (b'1 2 3\n', dict(usecols=1.5)), (b'1 2 3\n', dict(usecols=True)), (b'1 2 3\n', dict(usecols=['a'])),
    (b'2.5 -0.4 255\n', dict(dtype=u8)), (b'300\n', dict(dtype=u8)), (b'-0.6\n', dict(dtype=u8)),
    (b'-2.5 2.5\n', dict(dtype=i16)), (b'1e3 inf nan -INFINITY\n', {}), (b'nan\n', dict(dtype=i16)),
    (b'1e10\n', dict(dtype=i16)), (b'0 2 -0.0\n', dict(dtype=b1)), (b'1\n', dict(dtype=ord('d'))),
    (b'x 1\n', {}), (b'x y\n1 2\n', dict(skiprows=1)), (b'1 2 # x y\n3 4\n', {}),
    (b'1 2\n3 4', {}), (b'1 2\n3\n', {}), (b'1 2 3\n4 5\n', {}), (b'1 2\n\n3 4\n', {}), (b'\t1\t2 \r\n3 4\r\n', {}),
    (b'1' * 40 + b'\n', {}), (b'1' * 40 + b' 2\n3 4\n', dict(usecols=1)), (b'# ' + b'x' * 300 + b'\n1\n', {}),
    (b'1 ' * 70 + b'\n', {}), (b'1\n', dict(delimiter=5)), (b'1 2\n', dict(delimiter='')), (b'1#2\n3#4\n', dict(comments='')),
    (b'1\n', dict(dtype=1.5)), (b'\x00\n', {}),
]
for text, kw in cases:
    r = load(text, **kw)
    print(text[:24], kw, r if not isinstance(r, tuple) else (r[0], r[1], r[2][:3]))
print(attempt(np.loadtxt, '/missing.txt'), attempt(np.loadtxt, b'/l.txt'), attempt(np.loadtxt, '/l.txt', 1))

# A number straddling the 127-byte reads comes back whole.
put('/l.txt', b'# ' + b'-' * 123 + b'\n123.5 7\n')
print(attempt(np.loadtxt, '/l.txt'))

# --- a full drive ----------------------------------------------------------------------------------
# Writes that do not fit raise OSError; the file is closed and can be removed.
big = np.zeros(64 * 1024, dtype=f4)
errors = set()
for i in range(100):
    r = attempt(np.save, '/full%d.npy' % i, big)
    if r is not None:
        errors.add(r)
        break
print('save', errors)
r = attempt(np.savetxt, '/full.txt', big)
print('savetxt', r)
for name in os.listdir('/'):
    if name.startswith('full'):
        os.remove('/' + name)
np.save('/after.npy', m)
print(attempt(np.load, '/after.npy')[1])
