# String processing, dict and set work, comprehensions (printed in an order
# that does not depend on hashing).
text = 'the quick brown fox jumps over the lazy dog the end'
words = text.split()
counts = {}
for w in words:
    counts[w] = (counts[w] if w in counts else 0) + 1
print([(k, counts[k]) for k in ('the', 'fox', 'end')], len(counts))
print(len(set(words)) == len(counts), len(set(words)))
print(' '.join(w.upper() for w in (words[0], words[1], words[2])), text.count('the'), text.find('fox'))
print(''.join(reversed('stressed')), 'abc' * 3, 'a,b,,c'.split(','))
print([c for c in 'hello' if c not in 'l'], {c: ord(c) for c in 'ab'} == {'a': 97, 'b': 98})
mods = {x % 5 for x in range(20)}
print(mods == {0, 1, 2, 3, 4}, len({(i, j) for i in range(3) for j in range(3)}))
matrix = [[i * 3 + j for j in range(3)] for i in range(3)]
print(matrix, [list(r) for r in zip(*matrix)])
a, b = {1, 2, 3, 4}, {3, 4, 5}
print(a & b == {3, 4}, a | b == {1, 2, 3, 4, 5}, a - b == {1, 2}, a ^ b == {1, 2, 5})
d = dict(zip('xyz', range(3)))
d['w'] = 9
del d['x']
print([(k, d[k]) for k in 'wyz'], 'x' in d, len(d))
print('%5s|%-5s|%05d' % ('ab', 'cd', 42), '{:>6}'.format('r'), '{0}{1}{0}'.format('a', 'b'))
print(text.replace('the', 'a')[:20], '  pad  '.strip())
print(list(enumerate('ab', 1)), list(map(len, [words[i] for i in range(4)])), list(filter(None, [0, 1, '', 'a'])))
