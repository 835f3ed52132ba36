# OrderedDict({...}) is compiled as a call followed by direct stores; whatever
# the name is bound to, the stores only ever write a real dict.
from collections import OrderedDict
d = OrderedDict({'b': 2, 'a': 1, 'c': 3})
print(list(d.keys()))
print(type(d).__name__)

class MyDict(dict):
    pass

OrderedDict = MyDict
m = OrderedDict({'x': 1})
print(m['x'], type(m).__name__)

for name, ctor in (('list', list), ('int', int), ('tuple', tuple)):
    OrderedDict = ctor
    try:
        OrderedDict({'a': 1})
        print(name, 'stored')
    except TypeError:
        print(name, 'TypeError')
