# Exceptions raised and caught: try/except, finally, custom classes, re-raise across frames.
class AppError(Exception):
    pass

class DeepError(AppError):
    def __init__(self, depth):
        self.depth = depth

def fail(i):
    if i % 3 == 0:
        raise ValueError(i)
    if i % 3 == 1:
        raise DeepError(i)
    return i

def nested(d):
    if d == 0:
        raise KeyError("bottom")
    return nested(d - 1)

def main(n):
    caught = 0
    fin = 0
    for i in range(n):
        try:
            caught += fail(i)
        except ValueError:
            caught += 1
        except AppError as e:
            caught += e.depth % 5
        finally:
            fin += 1
        try:
            nested(i % 8)
        except LookupError:
            caught += 2
        d = {}
        try:
            d["x"]
        except KeyError:
            caught += 1
    return caught, fin

print(main(720000))
