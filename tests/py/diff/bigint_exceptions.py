# Big integers and exceptions.
f = 1
for i in range(1, 31):
    f *= i
print(f, f // 7 ** 10, f % 1000003, -f // 13, divmod(-f, 97))
print(2 ** 100, (2 ** 100) >> 37, (1 << 70) | 5, (2 ** 64 - 1) & 0xF0F0, -(2 ** 65) ^ 12345)
print(int('123456789012345678901234567890') + 1, hex(2 ** 70), bin(2 ** 40 + 1))
print(pow(3, 40), abs(-2 ** 90), 10 ** 20 == 100000000000000000000, 2 ** 31 > 2 ** 30)

def risky(n):
    if n == 0:
        raise ValueError('zero')
    if n == 1:
        raise KeyError(n)
    return 10 // (n - 2)

for n in range(4):
    try:
        print('ok', risky(n))
    except ValueError as e:
        print('ValueError', e)
    except LookupError as e:
        print('LookupError', type(e).__name__)
    except ZeroDivisionError:
        print('ZeroDivisionError')
    finally:
        print('finally', n)

def nested():
    try:
        try:
            raise TypeError('inner')
        except TypeError:
            raise RuntimeError('outer')
    except RuntimeError as e:
        return str(e)
print(nested())

class MyError(Exception):
    pass
try:
    raise MyError('custom', 2)
except Exception as e:
    print(type(e).__name__, e.args)

def loop_with_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out += [i]
        finally:
            out += ['f%d' % i]
    return out
print(loop_with_finally())
