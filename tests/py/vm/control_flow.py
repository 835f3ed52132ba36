# Loops, break/continue/else, try/except/else/finally, with, and unwinding
# through finally blocks.
def loops():
    out = []
    for i in range(10):
        if i == 2:
            continue
        if i == 6:
            break
        out.append(i)
    else:
        out.append('no-break')
    n = 0
    while n < 3:
        n += 1
    else:
        out.append('while-else')
    return out

print(loops())

def finally_order():
    log = []
    for i in range(3):
        try:
            if i == 1:
                continue
            if i == 2:
                break
            log.append('body%d' % i)
        finally:
            log.append('finally%d' % i)
    return log

print(finally_order())

def ret_in_finally():
    try:
        return 'try'
    finally:
        print('finally runs before return')

print(ret_in_finally())

def exc_flow(x):
    try:
        if x == 0:
            raise ValueError('zero')
        r = 10 // x
    except ValueError as e:
        return 'value error: %s' % e
    except ZeroDivisionError:
        return 'unreachable'
    else:
        return 'ok %d' % r
    finally:
        print('cleanup', x)

print(exc_flow(0))
print(exc_flow(5))

class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, t, v, tb):
        print('exit', self.name, t.__name__ if t else None)
        return self.swallow

with Ctx('a') as c:
    print('inside', c.name)
with Ctx('b', swallow=True):
    raise KeyError('k')
print('after swallow')
try:
    with Ctx('c'):
        raise IndexError('i')
except IndexError as e:
    print('propagated', repr(e))

def nested():
    for i in range(3):
        with Ctx('n%d' % i):
            try:
                if i == 1:
                    break
            finally:
                print('inner finally', i)
    return 'done'

print(nested())
