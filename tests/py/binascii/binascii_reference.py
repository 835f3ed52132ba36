# hexlify/unhexlify, Base64 both ways and CRC-32 over a table of inputs; the
# expected output is CPython's binascii.
import binascii

DATA = [b"", b"\x00", b"\x01\xab", b"ABC", b"AB", b"A", bytes(range(256)), b"hello world" * 20]

for d in DATA:
    print(binascii.hexlify(d), binascii.hexlify(d, ":"), binascii.unhexlify(binascii.hexlify(d)) == d)
    enc = binascii.b2a_base64(d)
    print(enc, binascii.b2a_base64(d, newline=False), binascii.a2b_base64(enc) == d)
    print(binascii.crc32(d), binascii.crc32(d, 12345), binascii.crc32(d, -1), binascii.crc32(d, 2 ** 40 + 7))

print(binascii.unhexlify(b"01AB"), binascii.unhexlify("0aFf"), binascii.hexlify(bytearray(b"\xff\x10"), b"-"))
for text in (b"QUJD", b"QUI=", b"QQ==", b"QU JD\n", b"QQ==QUJD", b"", "QUJD", b"Q!U@J#D", b"QU=JD"):
    print(binascii.a2b_base64(text))
# Checksums continue piece by piece.
a, b = b"The quick brown fox ", b"jumps over the lazy dog"
print(binascii.crc32(b, binascii.crc32(a)) == binascii.crc32(a + b), binascii.crc32(memoryview(a)))
