# The module tree of the array library, its constants, and ndinfo's refusals.
import zivo
import zivo.numpy
import zivo.scipy.optimize
from zivo import numpy as np

print(zivo.__name__, zivo.__version__, type(zivo.__version__).__name__, len(zivo.__version__))
print(np.__name__, zivo.scipy.__name__, zivo.scipy.linalg.__name__, np.linalg.__name__, np.fft.__name__,
      zivo.utils.__name__)
print(zivo.numpy is np, zivo.scipy.optimize is zivo.scipy.optimize, np.linalg is zivo.scipy.linalg)
for name in ["zivo.numpy.fft", "zivo.numpy.linalg", "zivo.scipy", "zivo.scipy.linalg", "zivo.scipy.signal",
             "zivo.scipy.special", "zivo.utils"]:
    m = __import__(name)
    for part in name.split(".")[1:]:
        m = getattr(m, part)
    print(name, m.__name__)
print(np.bool, np.uint8, np.int8, np.uint16, np.int16, np.float)
print(np.pi, np.e, np.inf, np.nan != np.nan, np.inf > 3e38, -np.inf < -3e38)
print(np.array([np.pi]).tobytes(), np.array([np.e]).tobytes())
print(hasattr(np, "dtype"), type(np.ndarray).__name__, np.ndarray.__name__)
print(sorted(k for k in dir(np) if not k.startswith("_")))

# ndinfo's successful output holds a heap address; it is checked by the unit
# test of the array core. Here: the refusals, which print nothing.
a = np.array([1, 2, 3])
for bad in [[1, 2], 5]:
    try:
        np.ndinfo(bad)
    except TypeError as ex:
        print(ex)
try:
    np.ndinfo(a, a)
except TypeError as ex:
    print(ex)
