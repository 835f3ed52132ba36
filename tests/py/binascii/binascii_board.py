# The board's binascii rules: one separator byte, blanks between hex pairs,
# the padding rule of a2b_base64, and the exact errors.
import binascii


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


print(binascii.hexlify(b"\x01\xab\xcd", "::"), binascii.hexlify(b"\x01\xab", ""), binascii.hexlify(b"", 5))
attempt(binascii.hexlify, b"\x01", 5)
for text in (" 01 ab ", "\t01\nAB\r", "0 1", "abc", "zz", "01a"):
    attempt(binascii.unhexlify, text)
for text in (b"QQ", b"QQ=", b"Q", b"QUJ", b"QQ=\n=", b"QQ==x", b"Q=Q=="):
    attempt(binascii.a2b_base64, text)
attempt(binascii.b2a_base64, "abc")
attempt(binascii.crc32, "abc")
attempt(binascii.crc32, b"abc", 1.5)
attempt(binascii.b2a_base64, b"a", True, 1)
attempt(binascii.b2a_base64, b"a", line=False)
attempt(binascii.a2b_base64, 5)
attempt(binascii.b2a_base64, b"\x00", False)
