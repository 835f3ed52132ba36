# Imports of modules and packages, absolute and relative, and refused .krx files.
import sys
import impmod
import impmod as again
print(impmod.double(4), impmod is again, impmod.runs)
from impmod import double
print(double(5))
import imppkg
print(imppkg.PKG_NAME, imppkg.LEAF_VALUE, imppkg.leaf.LEAF_VALUE)
import imppkg.user
print(imppkg.user.total, imppkg.user.relative_value, imppkg.user.absolute_value)
from imppkg import user
print(user is imppkg.user, 'imppkg.user' in sys.modules, 'imppkg.leaf' in sys.modules)
try:
    import impmissing
except ImportError:
    print('ImportError')
try:
    from impmod import missing_name
except ImportError:
    print('ImportError name')
# A refused compiled module leaves no entry behind: a second import tries
# the file again and is refused again, never handed an empty module.
for name in ('impbadkrx', 'impoldkrx'):
    for attempt in range(2):
        try:
            __import__(name)
            print('imported?!')
        except ValueError as e:
            print(name, attempt, e, name in sys.modules)
