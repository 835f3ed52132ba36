# Word counting, grouping and ordering with list and dict methods; output is
# sorted wherever hash order would show, and sort keys have no ties (sort is not stable).
text = 'one two three two three three four four four four'
counts = {}
for w in text.split():
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()), sorted(counts, key=lambda k: (-counts[k], k)))
groups = {}
for w in counts:
    groups.setdefault(len(w), []).append(w)
print(sorted((k, sorted(v)) for k, v in groups.items()))
stack = []
for ch in '(a[b]{c}(d))':
    if ch in '([{':
        stack.append(ch)
    elif ch in ')]}':
        stack.pop()
print(stack, len(stack))
nums = [5, 3, 8, 1, 9, 2]
nums.sort()
nums.reverse()
nums.insert(2, 7)
nums.remove(1)
print(nums, nums.index(7), nums.count(9), nums.pop(), nums.pop(0), nums)
merged = dict(a=1, b=2)
merged.update({'b': 3, 'c': 4})
print(sorted(merged.items()), merged.pop('a'), sorted(merged.keys()), sorted(merged.values()))
primes = [n for n in range(2, 60) if all(n % d for d in range(2, int(n ** 0.5) + 1))]
print(primes, sum(primes), max(primes), min(primes))
print(sorted(set('mississippi')), sorted({1, 5, 3} | {2}), sorted(range(10), key=lambda x: (x % 3, x)))
