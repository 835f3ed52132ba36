a = 0x1F + 0o7 + 0b1 + 1_000 + 1.5e-3 + 3j
b = f'{a!r:>10} {{x}}' 'and' r'\n' + str(b'\x00')
c = a if b else not a and (a or b) is not None
d = x[1:2, ::3]
global g
nonlocal_ = 1
