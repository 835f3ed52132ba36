# Imports from the drive: a module at the top, one in /lib, a package in
# /lib, and the ImportError of a name that is nowhere.
import os
import sys

with open('/top_mod.py', 'w') as f:
    f.write('NAME = "top"\n')
with open('/lib/lib_mod.py', 'w') as f:
    f.write('def twice(x):\n    return 2 * x\n')
os.mkdir('/lib/pkg')
with open('/lib/pkg/__init__.py', 'w') as f:
    f.write('from . import sub\nVALUE = sub.VALUE + 1\n')
with open('/lib/pkg/sub.py', 'w') as f:
    f.write('VALUE = 41\n')
print(sys.path)
import top_mod
import lib_mod
import pkg
print(top_mod.NAME, lib_mod.twice(21), pkg.VALUE, pkg.sub.VALUE)
try:
    import not_anywhere
except ImportError as e:
    print('ImportError', e)
