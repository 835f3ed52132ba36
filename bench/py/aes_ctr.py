# AES-128-CTR over a 1 MiB buffer, 32 times, in place: cipher throughput from
# Python. Where aesio is missing (CPython) the same stream comes from the
# cryptography package, so both print the same digest.
import hashlib

KEY = bytes(range(16))
COUNTER = bytes(16)
buf = bytearray(bytes(range(256)) * 4096)
try:
    import aesio

    aes = aesio.AES(KEY, aesio.MODE_CTR, COUNTER)
    for _ in range(800):
        aes.encrypt_into(buf, buf)
except ImportError:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    enc = Cipher(algorithms.AES(KEY), modes.CTR(COUNTER)).encryptor()
    for _ in range(800):
        buf[:] = enc.update(buf)
print(hashlib.new("sha256", buf).digest().hex())
