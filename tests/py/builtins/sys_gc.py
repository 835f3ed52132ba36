# sys and gc: the description of the interpreter, sys.exit, path rebinding, the collector switch.
import sys, gc
print(sys.version[:17], len(sys.version))
print(sys.version_info, sys.platform, sys.byteorder)
print(sys.maxsize, type(sys.maxsize), sys.maxsize + 1)
print(sys.implementation.name, sys.implementation._krx, sys.implementation.version)
print(sys.implementation._machine)
print(sys.implementation[0])
try:
    sys.exit()
except SystemExit as e:
    print('exit', e.args)
try:
    sys.exit(3)
except SystemExit as e:
    print('exit', e.args)
try:
    sys.version = 'x'
except AttributeError:
    print('AttributeError')
old = sys.path
sys.path = ['/x']
print(sys.path)
sys.path = old
print(sys.argv)
gc.disable(); print(gc.isenabled()); gc.enable(); print(gc.isenabled())
print(gc.collect(), type(gc.mem_free()), type(gc.mem_alloc()))
print(sys.stdout is sys.stdout)
for name in ('argv', 'modules'):
    try:
        setattr(sys, name, [])
    except AttributeError:
        print('AttributeError', name)
