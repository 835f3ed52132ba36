# zivo.scipy.signal.sosfilt and zivo.numpy.convolve: worked filters and
# sums, states carried from block to block, inputs of every dtype and
# stride, and the refusals in their order.
from zivo import numpy as np
from zivo.scipy import signal


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(list(k for k in dir(signal) if not k.startswith("_")), signal.__name__)
echo = [[1, 0, 0, 1, -0.5, 0]]
delay = [(0, 1, 0, 1, 0, 0)]
print(signal.sosfilt(echo, [1, 0, 0]), signal.sosfilt(echo, [1, 0, 0], zi=np.zeros((1, 2))))
print(signal.sosfilt(delay, (1, 2, 3), zi=np.zeros((1, 2))), signal.sosfilt(delay, range(1, 4), zi=np.array([[5.0, 0.0]])))
both = signal.sosfilt(echo + delay, [1, 2, 3, 4])
print(both, signal.sosfilt(delay, signal.sosfilt(echo, [1, 2, 3, 4])))
# Block by block: the final state of one call continues in the next.
x = [1, -2, 3, 0.5, 0, 7, -1, 2]
whole, zf = signal.sosfilt(echo + delay, x, zi=np.zeros((2, 2)))
first, z = signal.sosfilt(echo + delay, x[:3], zi=np.zeros((2, 2)))
second, z = signal.sosfilt(echo + delay, x[3:], zi=z)
print(whole, first, second, zf, z)
print(signal.sosfilt([], [1, 2]), signal.sosfilt((), [1, 2], zi=np.zeros((0, 2))))
print(signal.sosfilt(echo, []), signal.sosfilt(echo, [], zi=np.array([[3.0, 4.0]])))
a = np.array([1, 2, 3, 4, 5, 6], dtype=np.int16)
print(signal.sosfilt(np.array(echo), a[::-2]), signal.sosfilt(echo, [5, 3, 1]))
zi = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
print(signal.sosfilt(echo + delay, [0, 0], zi=zi.T[:2, :]), signal.sosfilt(echo + delay, [0, 0], zi=np.array([[1.0, 4.0], [2.0, 5.0]])), zi)
print(signal.sosfilt([[1, 0, 0, True, 0, 0]], [2]), signal.sosfilt([[2, 0, 0, 1.0, 0, 0]], np.array([3], dtype=np.uint8)))
print(signal.sosfilt([], [1.5], zi=np.zeros(2)))
for args, kw in (((echo, b"\x01"), {}), ((5, [1]), {}), ((echo, np.ones((1, 3))), {}), ((echo, [1, "a"]), {}),
                 ((echo, [1]), {"zi": [[0, 0]]}), ((echo, [1]), {"zi": np.zeros((2, 2))}),
                 ((echo, [1]), {"zi": np.zeros((1, 2), dtype=np.int16)}), ((echo, [1]), {"zi": np.zeros((3, 3), dtype=np.int16)}),
                 ((echo, [1]), {"zi": np.zeros(2)}), ((echo + [[1, 0, 0, 1, 0]], [1]), {}), (([[1, 0, 0, 1, 0, 0, 0]], [1]), {}),
                 (([[1, 0, "b", 1, 0, 0]], [1]), {}), (([[1, 0, 0, 1.0001, 0, 0]], [1]), {}),
                 (([[1, 0, 0, float("nan"), 0, 0]], [1]), {}), (([1, 0, 0, 1, 0, 0], [1]), {}), ((echo, [1], np.zeros((1, 2))), {}),
                 ((echo,), {"x": [1]}), ((echo, [1]), {"y": 1})):
    attempt(signal.sosfilt, *args, **kw)

print(np.convolve(np.array([1, 2, 3], dtype=np.int16), np.array([1, 1], dtype=np.int16)))
print(np.convolve(np.array([3]), np.array([-2.5])), np.convolve(np.array([-0.0, 4]), np.array([1])))
print(np.convolve(np.array([200, 200], dtype=np.uint8), np.array([2], dtype=np.uint8)),
      np.convolve(np.array([True, False, True], dtype=np.bool), np.array([1, 1])))
print(np.convolve(np.array([1, 2, 3])[::-1], np.array([1, 1])), np.convolve(np.array([1, 2, 3, 4, 5])[::2], np.array([1, 1])))
m = np.array([[1, 2], [3, 4], [5, 6]], dtype=np.int8)
print(np.convolve(m[:, 1], np.array([1, -1])), np.convolve(np.array([1.0, 1e8, -1e8]), np.array([1.0, 1.0, 1.0])))
print(np.convolve(np.array([-1.0]), np.array([0.0])), np.convolve(np.array([1, 2]), np.array([1, 2, 3, 4])))
for args in (([1, 2], np.array([1])), (np.array([1]), (1,)), (np.ones((2, 2)), [1]), (np.ones((2, 2)), np.array([1])[1:]),
             (np.array([1])[1:], np.ones(2)), (np.array([]), np.ones(2)), (np.ones(2), np.ones(2), np.ones(2))):
    attempt(np.convolve, *args)
attempt(np.convolve, np.ones(2))
attempt(np.convolve, np.ones(2), np.ones(2), mode="full")
