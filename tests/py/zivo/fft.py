# zivo.numpy.fft and zivo.utils.spectrogram: the sign convention and scaling
# of the transforms, inputs of every dtype and stride, the given output and
# scratch arrays of the spectrogram, and the refusals in their order.
from zivo import numpy as np
from zivo import utils


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(list(k for k in dir(np.fft) if not k.startswith("_")), np.fft.__name__)
print(np.fft.fft(np.array([1, 0, 0, 0])))
print(np.fft.fft(np.array([0, 1, 0, 0])))
re, im = np.fft.fft(np.array([1, 2, 3, 4, 5, 6, 7, 8]))
print(re, im)
print(np.fft.ifft(re, im))
print(np.fft.ifft(np.array([4, 0, 0, 0])), np.fft.fft(np.array([5])), np.fft.ifft(np.array([5])))
a = np.array([1, 2, 3, 4], dtype=np.int16)
print(np.fft.fft(a), np.fft.fft(a[::-1]), np.fft.fft(np.array([True, False, False, False], dtype=np.bool)))
print(np.fft.fft(np.array([5.0, 7.0]), np.array([1.0, -3.0])), np.fft.ifft(np.array([5.0, 7.0]), np.array([1.0, -3.0])))
print(np.fft.fft(np.array([0, float("inf")])))
r, i = np.fft.fft(np.array([1, 2, 3, 4])[4:])
print(r.shape, i.shape, a)
for args in ([1, 2], (a, None), (a, [0, 0, 0, 0]), (np.ones((2, 2)),), (np.array([1, 2, 3, 4, 5, 6]), np.ones((2, 2))),
             (np.ones(8), np.ones((2, 4))), (np.ones(8), np.ones(4)), (5,)):
    attempt(np.fft.fft, *args)
attempt(np.fft.ifft, np.ones(3))
attempt(np.fft.fft)
attempt(np.fft.fft, a, a, a)
attempt(np.fft.fft, a, imag=a)

x = np.array([1, 2, 3, 4])
print(utils.spectrogram(x), utils.spectrogram(x, log=True))
print(utils.spectrogram(np.array([1, 1, 1, 1]), log=True), utils.spectrogram(np.array([-3])))
print(utils.spectrogram(x, log=1), utils.spectrogram(np.array([1, 2, 3, 4], dtype=np.uint8)[::-1]))
print(utils.spectrogram(np.array([1, 2, 3, 4])[2:2]).shape)
big = np.zeros(8)
out = utils.spectrogram(x, out=big[::2])
print(out, big)
big = np.zeros(8)
utils.spectrogram(x, out=big[::-2])
print(big)
pad = np.full(8, 9.0)
print(utils.spectrogram(x, scratchpad=pad), pad)
y = np.array([1.0, 2.0, 3.0, 4.0])
print(utils.spectrogram(y, out=y) is y, y)
for kw in ({"out": [0, 0, 0, 0]}, {"out": np.zeros(4, dtype=np.int16)}, {"out": np.zeros((2, 2))},
           {"out": np.zeros(8)}, {"scratchpad": [0] * 8}, {"scratchpad": np.zeros(8, dtype=np.int16)},
           {"scratchpad": np.zeros(16)[::2]}, {"scratchpad": np.zeros(10)}, {"scratchpad": np.zeros(4), "out": np.zeros(3)},
           {"window": 1}):
    attempt(utils.spectrogram, x, **kw)
for arg in ([1, 2, 3, 4], np.ones(6), np.ones((2, 2))):
    attempt(utils.spectrogram, arg)
attempt(utils.spectrogram, x, x)
