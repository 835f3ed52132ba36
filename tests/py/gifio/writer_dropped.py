# A GIF writer dropped while open, on a path: its finaliser still writes the
# trailer and closes the file it opened, which the collector may finalise
# first (the file once lost its trailer and "OSError: " was printed). A
# writer on the caller's stream leaves it open; a failed construction leaves
# the file it opened to the collector; writers made and dropped past the
# volume's 32 open files give each file back.
import gc
import displayio
import gifio

CS = displayio.Colorspace


def drop(path, frames, **kw):
    g = gifio.GifWriter(path, 2, 1, CS.L8, loop=False, **kw)
    for f in frames:
        g.add_frame(f, 0)


def tail(path):
    with open(path, 'rb') as f:
        d = f.read()
    return len(d), d[-4:].hex()


print('--- dropped, collected')
drop('/a.gif', [bytes([0, 255])])
drop('/b.gif', [])
drop('/c.gif', [bytes([0, 255])] * 3)
gc.collect()
for p in ('/a.gif', '/b.gif', '/c.gif'):
    print(p, *tail(p))

print('--- closed by deinit and with: writable at once')
g = gifio.GifWriter('/d.gif', 2, 1, CS.L8, loop=False)
g.deinit()
with gifio.GifWriter('/e.gif', 2, 1, CS.L8, loop=False) as w:
    w.add_frame(bytes([0, 255]), 0)
for p in ('/d.gif', '/e.gif'):
    print(p, *tail(p))
    with open(p, 'ab') as f:
        f.write(b'!')
    print(p, *tail(p))

print('--- on the caller\'s file')
f = open('/s.gif', 'wb')
g = gifio.GifWriter(f, 2, 1, CS.L8, loop=False)
g.add_frame(bytes([0, 255]), 0)
g = None
gc.collect()
f.write(b'more')
f.close()
with open('/s.gif', 'rb') as f:
    d = f.read()
print('/s.gif', len(d), d[-8:])

print('--- many dropped')
for i in range(40):
    drop('/m%d.gif' % i, [bytes([i, i])])
gc.collect()
print(sorted({tail('/m%d.gif' % i) for i in range(40)}))

print('--- failed constructions')
refused = 0
for i in range(40):
    try:
        gifio.GifWriter('/x%d.gif' % i, 1, 1, CS.RGB888)
    except TypeError:
        refused += 1
gc.collect()
print(refused, sorted({tail('/x%d.gif' % i) for i in range(40)}))
with open('/x0.gif', 'wb') as f:
    f.write(b'reused')
print(*tail('/x0.gif'))
