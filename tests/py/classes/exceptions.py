# Exceptions: chaining, attributes, errno texts and the uncaught traceback.
import errno

def fail(n):
    if n == 0:
        raise ValueError("bottom")
    fail(n - 1)

try:
    fail(2)
except ValueError as e:
    print(type(e).__name__, e.args, e.__cause__, e.__context__)

try:
    try:
        1 / 0
    except ZeroDivisionError as e:
        raise KeyError("k") from e
except KeyError as e:
    print(repr(e), type(e.__cause__).__name__)

try:
    try:
        raise OSError(2)
    except OSError:
        raise RuntimeError("during")
except RuntimeError as e:
    print(repr(e.__context__), str(e.__context__))

print(str(OSError(errno.ENOENT, "x")), errno.errorcode[errno.EIO], errno.ETIMEDOUT)
print(str(OSError(110)), str(OSError(5)))
e = OSError(13)
print(e.errno, e.strerror)
print(StopIteration(4).value, isinstance(KeyError(), LookupError))


class AppError(Exception):
    def __init__(self, msg, code):
        super().__init__(msg)
        self.code = code


def main():
    try:
        raise AppError("bad thing", 3)
    except AppError as err:
        print("caught", err, err.code, err.args)
        raise RuntimeError("wrapped") from err

main()
