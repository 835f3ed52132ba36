# User exception classes: OSError subclasses, custom __str__, and the uncaught exception line.
class MyOSError(OSError):
    pass
e = MyOSError(2)
print(repr(e), str(e), e.errno, isinstance(e, OSError))
try:
    raise MyOSError
except OSError as x:
    print("caught", repr(x))
class E2(Exception):
    def __str__(self):
        return "custom"
try:
    raise E2(1)
except E2 as e:
    print(str(e), repr(e), e.args)
raise MyOSError(2)
