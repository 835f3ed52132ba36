# Printing helpers shared by the array-function tests: one line per case
# with its shape, stored dtype and elements, or the exception it raised.
from zivo import numpy as np


def show(label, r):
    if type(r) is np.ndarray:
        print(label, r.shape, r.dtype, r.tolist())
    else:
        print(label, repr(r))


def attempt(label, f):
    try:
        show(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)
