# The builtins table: every name in its fixed order; help, input and open
# come again at the end, the same objects as their first rows.
import builtins
names = list(builtins.__dict__)
print(len(names))
for i in range(0, len(names), 8):
    print(' '.join(names[i:i + 8]))
print(builtins.__dict__['help'] is help, builtins.__name__, type(builtins.__dict__['len']).__name__)
