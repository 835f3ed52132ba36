# Used by gen_loops.py: a generator whose names are this module's globals.
SCALE = 10


def scaled(n):
    for i in range(n):
        yield i * SCALE
