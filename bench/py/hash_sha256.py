# SHA-256 of 1 MiB, 64 times over (a fresh object each time) and once as 64
# updates of one object: hashing throughput from Python.
import hashlib

data = bytes(range(256)) * 4096
for _ in range(640):
    d = hashlib.new("sha256", data).digest()
print(d.hex())
h = hashlib.new("sha256")
for _ in range(640):
    h.update(data)
print(h.digest().hex())
