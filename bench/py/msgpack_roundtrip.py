# msgpack pack and unpack of a ~100 KB document through a BytesIO, repeated.
# Run against python3-msgpack: bench/run --cpython /usr/bin/python3 msgpack_roundtrip
import io
import msgpack
from fmt_doc import document

doc = document()
n = 0
for _ in range(680):
    s = io.BytesIO()
    msgpack.pack(doc, s)
    s.seek(0)
    n += len(msgpack.unpack(s)["records"])
print(n)
