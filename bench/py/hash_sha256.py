# SHA-256 of 1 MiB, 1000 times over (a fresh object each time) and once as 1000
# updates of one object: hashing throughput from Python.
import hashlib

data = bytes(range(256)) * 4096
for _ in range(1000):
    d = hashlib.new("sha256", data).digest()
print(d.hex())
h = hashlib.new("sha256")
for _ in range(1000):
    h.update(data)
print(h.digest().hex())
