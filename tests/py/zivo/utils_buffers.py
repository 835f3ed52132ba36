# zivo.utils buffer conversions: 16- and 32-bit integers of either
# signedness and byte order read from any buffer into float arrays, offset,
# count and out, and the refusals in their order (checks before any write).
from zivo import numpy as np
from zivo import utils


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(list(k for k in dir(utils) if not k.startswith("_")), utils.__name__)
b = b"\x01\x00\xff\xff"
for f in (utils.from_int16_buffer, utils.from_uint16_buffer, utils.from_int32_buffer, utils.from_uint32_buffer):
    print(f(b), f(b, byteswap=True), f(b, byteswap=1), f(b"\x00\x00\x00\x80"), f(b"\x00\x00\x00\x80", byteswap=True))
print(utils.from_int32_buffer(b"\x01\x00\x00\x01")[0] == 2 ** 24, utils.from_int16_buffer(b""))
print(utils.from_int16_buffer(b"\xaa\x01\x00", offset=1), utils.from_int16_buffer(b"\x01\x00", offset=2))
print(utils.from_int16_buffer(bytearray(b"\x01\x00\x02\x00\x03\x00"), count=2), utils.from_int16_buffer(b, count=0),
      utils.from_int16_buffer(b, count=-4), utils.from_int16_buffer(b, count=2))
print(utils.from_int16_buffer(np.array([-2, 300], dtype=np.int16)), utils.from_uint16_buffer(np.array([1.0])))
out = np.full(10, 7.0)
print(utils.from_int16_buffer(b"\x01\x00\x02\x00\x03\x00\x04\x00", out=out) is out, out)
out = np.full((2, 3), 7.0)
utils.from_uint16_buffer(b"\x01\x00\x02\x00\x03\x00\x04\x00", out=out)
print(out)
for args, kw in ((b"\x01\x02\x03", {}), (b"\x01\x02\x03\x04\x05", {"count": 1}), (b"\x01\x00", {"offset": 2, "count": 1}),
                 (b, {"offset": 5}), (b, {"offset": -1}), (b, {"count": 3}), (b, {"out": np.zeros(1)}),
                 (b, {"out": np.zeros(2, dtype=np.int16)}), (b, {"out": np.zeros(4)[::2]}), (b, {"out": np.zeros(4)[::-1]}),
                 (b, {"out": np.zeros((2, 2))[:, ::-1]}), (b, {"out": [0, 0]}), (5, {"out": [0, 0]}),
                 (b, {"offset": "x"}), (5, {"offset": "x"}), (b, {"count": 1.5}), (b, {"size": 1})):
    attempt(utils.from_int16_buffer, args, **kw)
print(utils.from_int16_buffer(5), utils.from_int16_buffer([1, 2]), utils.from_int16_buffer(None, count="x"))
out = np.full(2, 7.0)
attempt(utils.from_int16_buffer, b + b, out=out)
print(out)
attempt(utils.from_int16_buffer)
attempt(utils.from_int16_buffer, b, 1)
