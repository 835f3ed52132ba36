# Published AES vectors (FIPS-197 appendix C, SP 800-38A F.1, F.2, F.5) for 128-,
# 192- and 256-bit keys in ECB, CBC and CTR, enciphered and deciphered back.
import aesio

h = bytes.fromhex

# FIPS-197 C.1-C.3: key bytes 00 01 02 ... of each length, one block.
for n in (16, 24, 32):
    aes = aesio.AES(bytes(range(n)))
    out = bytearray(16)
    aes.encrypt_into(h("00112233445566778899aabbccddeeff"), out)
    back = bytearray(16)
    aes.decrypt_into(out, back)
    print("fips197", n * 8, out.hex(), back.hex())

KEYS = {
    128: h("2b7e151628aed2a6abf7158809cf4f3c"),
    192: h("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
    256: h("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
}
MESSAGE = h("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
CBC_IV = h("000102030405060708090a0b0c0d0e0f")
CTR_COUNTER = h("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")


def ecb_blocks(aes, data, decrypt):
    out = bytearray(len(data))
    for i in range(0, len(data), 16):
        block = bytearray(16)
        (aes.decrypt_into if decrypt else aes.encrypt_into)(data[i:i + 16], block)
        out[i:i + 16] = block
    return out


for bits in (128, 192, 256):
    key = KEYS[bits]
    ct = ecb_blocks(aesio.AES(key), MESSAGE, False)
    print("ecb", bits, ct.hex())
    print("ecb back", ecb_blocks(aesio.AES(key, aesio.MODE_ECB), ct, True) == MESSAGE)

    for name, mode, iv in (("cbc", aesio.MODE_CBC, CBC_IV), ("ctr", aesio.MODE_CTR, CTR_COUNTER)):
        ct = bytearray(64)
        aesio.AES(key, mode, iv).encrypt_into(MESSAGE, ct)
        print(name, bits, ct.hex())
        pt = bytearray(64)
        aesio.AES(key, mode, iv).decrypt_into(ct, pt)
        print(name, "back", pt == MESSAGE)
        # The same message over two calls of two blocks continues the chain
        # or the counter.
        aes = aesio.AES(key, mode, iv)
        first = bytearray(32)
        second = bytearray(32)
        aes.encrypt_into(MESSAGE[:32], first)
        aes.encrypt_into(MESSAGE[32:], second)
        print(name, "split", first + second == ct)
