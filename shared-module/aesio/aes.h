// The AES block cipher (128-, 192- and 256-bit keys, chosen when a context is
// keyed) and its in-place buffer modes ECB, CBC and CTR. Plain functions over a
// caller-owned context: nothing is allocated, checked or reported here; the
// caller validates key lengths, buffer lengths and modes before calling in.
#pragma once

#include <cstddef>
#include <cstdint>

#define AES_BLOCKLEN 16
// The largest key schedule: 4 words per round key, 15 round keys for 256 bits.
#define AES_KEYEXPSIZE 240

struct AES_ctx {
    // The expanded key schedule, 4 * (Nr + 1) words in key byte order; round key
    // r is bytes 16r .. 16r + 15. The views share the first byte.
    union {
        uint8_t RoundKey256[AES_KEYEXPSIZE];
        uint8_t RoundKey192[208];
        uint8_t RoundKey128[176];
    };
    // CBC: the chaining value; CTR: the 128-bit big-endian counter block.
    uint8_t Iv[AES_BLOCKLEN];
    uint32_t KeyLength;  // 16, 24 or 32
    uint8_t Nr;          // rounds: 10, 12 or 14
    uint8_t Nk;          // key words: 4, 6 or 8
};

// Keys [ctx] with the [key_len] (16, 24 or 32) bytes at [key]; Iv is left as it was.
void AES_init_ctx(AES_ctx *ctx, const uint8_t *key, uint32_t key_len);
// AES_init_ctx, then the 16 bytes at [iv] become Iv.
void AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, uint32_t key_len, const uint8_t *iv);

// One 16-byte block at [buf] enciphered / deciphered in place; ctx unchanged.
void AES_ECB_encrypt(const AES_ctx *ctx, uint8_t *buf);
void AES_ECB_decrypt(const AES_ctx *ctx, uint8_t *buf);

// CBC over [length] bytes (a multiple of 16, 0 included) in place; Iv ends as
// the last ciphertext block, so consecutive calls form one chain.
void AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);
void AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);

// CTR over any [length] in place, both directions: every call starts a fresh
// keystream block from the counter, which advances once per block begun; the
// unused tail of the last keystream block is discarded.
void AES_CTR_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length);
