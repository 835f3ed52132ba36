# Operator methods of dict and set, called as methods (also through super()),
# and refused when called with a receiver of another type.
class D(dict):
    def __getitem__(self, k):
        return super().__getitem__(k) * 10
    def __setitem__(self, k, v):
        super().__setitem__(k, v + 1)
    def __delitem__(self, k):
        super().__delitem__(k)

d = D()
d['a'] = 1
print(d['a'])
del d['a']
print(len(d))
p = {'x': 5}
print(dict.__getitem__(p, 'x'))
dict.__setitem__(p, 'y', 6)
dict.__delitem__(p, 'x')
print(sorted(p.items()))
print(set.__contains__({1, 2}, 1), frozenset.__contains__(frozenset([3]), 4))
for call in (lambda: dict.__getitem__(5, 'a'), lambda: dict.__setitem__([], 1, 2),
             lambda: set.__contains__('abc', 'a'), lambda: dict.__getitem__(d, 'a')):
    try:
        call()
        print('accepted')
    except TypeError:
        print('TypeError')
