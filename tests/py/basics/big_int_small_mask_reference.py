# A big int ANDed with a small int: a mask that is not negative picks low bits
# of the big int's two's complement (negative big ints included, either
# operand order, & and &=); a negative small int keeps the high bits.
values = []
for bits in (31, 32, 33, 47, 48, 63, 64, 65, 100, 200, 777):
    for delta in (-3, -1, 0, 1, 2, 0x10001, 0x7FFFFFFF):
        v = (1 << bits) + delta
        values.extend((v, -v))
values.extend((1 << 30, -(1 << 30) - 1, 0x1234567890ABCDEF, -0x1234567890ABCDEF, (1 << 64) - 1, -(1 << 64)))
masks = (0, 1, 2, 3, 0xFF, 0xFFFF, 0x10000, 0x12345, 0x3FFFFFFF, (1 << 30) - 2, -1, -2, -0x10000, -(1 << 30))

for v in values:
    row = []
    for m in masks:
        a = v & m
        b = m & v
        c = v
        c &= m
        if a != b or a != c:
            print("order or in-place differs", v, m, a, b, c)
        row.append(a)
    print(hex(v), row)

# Typical uses: parity, low bytes, bit tests in a loop.
x = 3 ** 200
odd = 0
low = []
while x:
    odd += x & 1
    low.append(x & 0xFF)
    x >>= 7
print(odd, sum(low), low[:8])
y = -(7 ** 90)
print([(y >> k) & 0xF for k in range(0, 64, 4)], y & 0x3FFFFFFF, (y - 1) & 1, y & 0)
