# An item's __eq__ that empties the list during count/index/remove: the scan
# stops at the list's current end instead of reading freed storage.
class Shrinker:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.clear()
        self.target.extend([0] * 50)
        self.target.clear()
        return False

lst = []
lst.extend([Shrinker(lst) for _ in range(200)])
print(lst.count(1), len(lst))
lst.extend([Shrinker(lst) for _ in range(200)])
try:
    lst.index(1)
except ValueError:
    print('not found', len(lst))
lst.extend([Shrinker(lst) for _ in range(200)])
try:
    lst.remove(1)
except ValueError:
    print('remove: not found', len(lst))
