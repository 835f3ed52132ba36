// The AES engine: key expansion, the forward and inverse block cipher, and the
// ECB, CBC and CTR buffer operations. The portable code is byte-oriented: only
// the two S-boxes and the round constants are stored; the column mixes use
// xtime, four bytes of a column at a time in one 32-bit word. On x86-64
// processors with the AES instructions the buffer operations run on those.
#include "shared-module/aesio/aes.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define AES_HAVE_AESNI 1
#else
#define AES_HAVE_AESNI 0
#endif

namespace {

// --- constant tables ------------------------------------------------------------------
// The tables are computed at compile time from their definitions (the
// multiplicative inverse in GF(2^8) followed by the affine map), so no value is
// typed by hand; the build holds them as read-only data.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) {
            p ^= a;
        }
        a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return p;
}

constexpr uint8_t gf_inverse(uint8_t a) {
    // a^254 is the inverse of a non-zero a, and 0 maps to 0; square and
    // multiply keeps the compile-time evaluation short.
    uint8_t r = 1;
    uint8_t base = a;
    for (unsigned e = 254; e != 0; e >>= 1) {
        if (e & 1) {
            r = gf_mul(r, base);
        }
        base = gf_mul(base, base);
    }
    return a ? r : 0;
}

constexpr uint8_t rotl8(uint8_t b, int n) { return (uint8_t)((b << n) | (b >> (8 - n))); }

constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; i++) {
        uint8_t b = gf_inverse((uint8_t)i);
        s[i] = (uint8_t)(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> make_rsbox(const std::array<uint8_t, 256> &s) {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; i++) {
        r[s[i]] = (uint8_t)i;
    }
    return r;
}

constexpr std::array<uint8_t, 11> make_rcon() {
    // Entry i (1..10) is x^(i-1) in GF(2^8); entry 0 is never read.
    std::array<uint8_t, 11> r{};
    uint8_t v = 1;
    for (int i = 1; i < 11; i++) {
        r[i] = v;
        v = gf_mul(v, 2);
    }
    return r;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();
constexpr std::array<uint8_t, 256> rsbox = make_rsbox(sbox);
constexpr std::array<uint8_t, 11> Rcon = make_rcon();
static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xed && sbox[0xff] == 0x16, "S-box of FIPS-197");
static_assert(rsbox[0x63] == 0x00 && Rcon[10] == 0x36, "inverse S-box and round constants");

// The block being transformed: byte 4c + r is row r of column c.
typedef uint8_t state_t[AES_BLOCKLEN];

// --- helpers ------------------------------------------------------------------------
// A column is handled as one 32-bit word whose byte j is row j.
static_assert(std::endian::native == std::endian::little, "column words are read little-endian");
inline uint32_t load32(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void store32(uint8_t *p, uint32_t w) { std::memcpy(p, &w, 4); }
inline uint32_t rotr32(uint32_t w, int n) { return (w >> n) | (w << (32 - n)); }

// xtime of one byte: multiplication by 2 in GF(2^8).
inline uint8_t xtime(uint8_t x) { return (uint8_t)((x << 1) ^ (((x >> 7) & 1) * 0x1b)); }
// xtime of the four bytes of a word at once.
inline uint32_t xtime4(uint32_t w) { return ((w & 0x7f7f7f7fu) << 1) ^ (((w >> 7) & 0x01010101u) * 0x1b); }

// Clears scratch that held key-derived or plaintext bytes; not elided by the compiler.
inline void wipe(void *p, size_t n) { explicit_bzero(p, n); }

inline const uint8_t *GetRoundKey(const AES_ctx *ctx) { return ctx->RoundKey256; }

// --- key schedule -------------------------------------------------------------------
void KeyExpansion(AES_ctx *ctx, const uint8_t *key) {
    uint8_t *rk = ctx->RoundKey256;
    const unsigned nk = ctx->Nk;
    const unsigned words = 4u * (ctx->Nr + 1u);
    std::memcpy(rk, key, 4u * nk);
    uint8_t temp[4];
    for (unsigned i = nk; i < words; i++) {
        std::memcpy(temp, rk + 4 * (i - 1), 4);
        if (i % nk == 0) {
            const uint8_t t0 = temp[0];
            temp[0] = (uint8_t)(sbox[temp[1]] ^ Rcon[i / nk]);
            temp[1] = sbox[temp[2]];
            temp[2] = sbox[temp[3]];
            temp[3] = sbox[t0];
        } else if (ctx->KeyLength == 32 && i % nk == 4) {
            for (uint8_t &b : temp) {
                b = sbox[b];
            }
        }
        for (unsigned j = 0; j < 4; j++) {
            rk[4 * i + j] = rk[4 * (i - nk) + j] ^ temp[j];
        }
    }
    wipe(temp, sizeof(temp));
}

// --- round steps --------------------------------------------------------------------
inline void AddRoundKey(unsigned round, state_t &state, const uint8_t *rk) {
    const uint8_t *k = rk + 16 * round;
    for (int c = 0; c < 16; c += 4) {
        store32(state + c, load32(state + c) ^ load32(k + c));
    }
}

// A substitution and a row shift in one pass, on the four column words held
// in registers: row r of column c takes the substituted byte of row r of
// column c + r * D (mod 4): D = 1 is SubBytes with ShiftRows, D = 3 (that is,
// -1) InvShiftRows with InvSubBytes. The steps commute, so the pass is exact,
// and no copy of an intermediate state (from which a round key could be
// recovered) is left in a stack buffer.
template <unsigned D>
inline uint32_t gather_column(const std::array<uint8_t, 256> &box, const uint32_t (&w)[4], unsigned c) {
    return (uint32_t)box[w[c] & 0xff] | (uint32_t)box[(w[(c + D) % 4] >> 8) & 0xff] << 8 |
           (uint32_t)box[(w[(c + 2 * D) % 4] >> 16) & 0xff] << 16 | (uint32_t)box[w[(c + 3 * D) % 4] >> 24] << 24;
}

template <unsigned D>
inline void substitute_shifted(state_t &s, const std::array<uint8_t, 256> &box) {
    const uint32_t w[4] = {load32(s), load32(s + 4), load32(s + 8), load32(s + 12)};
    const uint32_t c0 = gather_column<D>(box, w, 0), c1 = gather_column<D>(box, w, 1);
    const uint32_t c2 = gather_column<D>(box, w, 2), c3 = gather_column<D>(box, w, 3);
    store32(s, c0);
    store32(s + 4, c1);
    store32(s + 8, c2);
    store32(s + 12, c3);
}

inline void SubBytes_ShiftRows(state_t &state) { substitute_shifted<1>(state, sbox); }
inline void InvShiftRows_InvSubBytes(state_t &state) { substitute_shifted<3>(state, rsbox); }

// Each byte aj of a column becomes aj ^ t ^ xtime(aj ^ a(j+1)), t the XOR of
// the column. In a little-endian word, rotating right by 8 brings a(j+1) to j.
inline void MixColumns(state_t &state) {
    for (int c = 0; c < 16; c += 4) {
        const uint32_t w = load32(state + c);
        const uint32_t r1 = rotr32(w, 8);
        const uint32_t t = w ^ r1 ^ rotr32(w, 16) ^ rotr32(w, 24);
        store32(state + c, w ^ t ^ xtime4(w ^ r1));
    }
}

// The inverse matrix {0e 0b 0d 09}: each product is the XOR of the byte's
// doublings that the coefficient's bits select.
inline void InvMixColumns(state_t &state) {
    for (int c = 0; c < 16; c += 4) {
        const uint32_t w = load32(state + c);
        const uint32_t x2 = xtime4(w);
        const uint32_t x4 = xtime4(x2);
        const uint32_t x8 = xtime4(x4);
        const uint32_t m9 = x8 ^ w;
        const uint32_t mb = m9 ^ x2;
        const uint32_t md = m9 ^ x4;
        const uint32_t me = x8 ^ x4 ^ x2;
        store32(state + c, me ^ rotr32(mb, 8) ^ rotr32(md, 16) ^ rotr32(m9, 24));
    }
}

void Cipher(state_t &state, const AES_ctx *ctx) {
    const uint8_t *rk = GetRoundKey(ctx);
    const unsigned nr = ctx->Nr;
    AddRoundKey(0, state, rk);
    for (unsigned round = 1;; round++) {
        SubBytes_ShiftRows(state);
        if (round == nr) {
            break;
        }
        MixColumns(state);
        AddRoundKey(round, state, rk);
    }
    AddRoundKey(nr, state, rk);
}

void InvCipher(state_t &state, const AES_ctx *ctx) {
    const uint8_t *rk = GetRoundKey(ctx);
    AddRoundKey(ctx->Nr, state, rk);
    for (unsigned round = ctx->Nr; round-- > 0;) {
        InvShiftRows_InvSubBytes(state);
        AddRoundKey(round, state, rk);
        if (round != 0) {
            InvMixColumns(state);
        }
    }
}

inline void XorWithIv(uint8_t *buf, const uint8_t *iv) {
    for (int i = 0; i < 16; i += 4) {
        store32(buf + i, load32(buf + i) ^ load32(iv + i));
    }
}

inline state_t &as_state(uint8_t *buf) { return *reinterpret_cast<state_t *>(buf); }

// The counter block as one 128-bit big-endian integer, plus one; all-0xFF wraps to zero.
inline void increment_counter(uint8_t *ctr) {
    for (int i = AES_BLOCKLEN - 1; i >= 0; i--) {
        if (ctr[i] != 0xff) {
            ctr[i]++;
            return;
        }
        ctr[i] = 0;
    }
}

// --- portable modes -----------------------------------------------------------------
void portable_ecb_encrypt(const AES_ctx *ctx, uint8_t *buf) { Cipher(as_state(buf), ctx); }

void portable_ecb_decrypt(const AES_ctx *ctx, uint8_t *buf) { InvCipher(as_state(buf), ctx); }

void portable_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    const uint8_t *chain = ctx->Iv;
    for (uint32_t i = 0; i < length; i += AES_BLOCKLEN) {
        XorWithIv(buf + i, chain);
        Cipher(as_state(buf + i), ctx);
        chain = buf + i;
    }
    if (chain != ctx->Iv) {
        std::memcpy(ctx->Iv, chain, AES_BLOCKLEN);
    }
}

void portable_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    uint8_t storeNextIv[AES_BLOCKLEN];
    for (uint32_t i = 0; i < length; i += AES_BLOCKLEN) {
        std::memcpy(storeNextIv, buf + i, AES_BLOCKLEN);
        InvCipher(as_state(buf + i), ctx);
        XorWithIv(buf + i, ctx->Iv);
        std::memcpy(ctx->Iv, storeNextIv, AES_BLOCKLEN);
    }
    wipe(storeNextIv, sizeof(storeNextIv));
}

void portable_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    // Every call begins a fresh keystream block; whole blocks are XORed a word
    // at a time, the last partial block byte by byte, its unused tail dropped.
    state_t keystream;
    uint32_t i = 0;
    while (i < length) {
        std::memcpy(keystream, ctx->Iv, AES_BLOCKLEN);
        Cipher(keystream, ctx);
        increment_counter(ctx->Iv);
        if (length - i >= AES_BLOCKLEN) {
            XorWithIv(buf + i, keystream);
            i += AES_BLOCKLEN;
        } else {
            for (uint32_t k = 0; i < length; k++, i++) {
                buf[i] ^= keystream[k];
            }
        }
    }
    wipe(keystream, sizeof(keystream));
}

// --- AES instructions (x86-64) ------------------------------------------------------
// One instruction per round of a block. The context's schedule is used as it is:
// its byte order is the instructions' own. Decryption uses the equivalent inverse
// cipher, whose round keys (InvMixColumns of the middle ones) are derived per call
// and wiped after it, so the context keeps its one schedule. Independent blocks
// (CTR keystream, CBC decryption) go through the rounds eight at a time, so that
// the latency of one block's rounds overlaps the others'.
#if AES_HAVE_AESNI
#define AESNI_TARGET __attribute__((target("aes,ssse3")))

AESNI_TARGET inline __m128i load_block(const uint8_t *p) { return _mm_loadu_si128((const __m128i *)p); }
AESNI_TARGET inline void store_block(uint8_t *p, __m128i b) { _mm_storeu_si128((__m128i *)p, b); }

template <unsigned N>
AESNI_TARGET inline void encipher(__m128i (&b)[N], const uint8_t *rk, unsigned nr) {
    __m128i k = load_block(rk);
#pragma GCC unroll 8
    for (unsigned i = 0; i < N; i++) {
        b[i] = _mm_xor_si128(b[i], k);
    }
    for (unsigned r = 1; r < nr; r++) {
        k = load_block(rk + 16 * r);
#pragma GCC unroll 8
        for (unsigned i = 0; i < N; i++) {
            b[i] = _mm_aesenc_si128(b[i], k);
        }
    }
    k = load_block(rk + 16 * nr);
#pragma GCC unroll 8
    for (unsigned i = 0; i < N; i++) {
        b[i] = _mm_aesenclast_si128(b[i], k);
    }
}

// The decryption schedule: dk[r] is round key nr - r, through InvMixColumns for
// the rounds between the first and the last.
typedef __m128i DecryptionKeys[AES_KEYEXPSIZE / AES_BLOCKLEN];

AESNI_TARGET void decryption_keys(DecryptionKeys &dk, const uint8_t *rk, unsigned nr) {
    dk[0] = load_block(rk + 16 * nr);
    for (unsigned r = 1; r < nr; r++) {
        dk[r] = _mm_aesimc_si128(load_block(rk + 16 * (nr - r)));
    }
    dk[nr] = load_block(rk);
}

template <unsigned N>
AESNI_TARGET inline void decipher(__m128i (&b)[N], const DecryptionKeys &dk, unsigned nr) {
#pragma GCC unroll 8
    for (unsigned i = 0; i < N; i++) {
        b[i] = _mm_xor_si128(b[i], dk[0]);
    }
    for (unsigned r = 1; r < nr; r++) {
#pragma GCC unroll 8
        for (unsigned i = 0; i < N; i++) {
            b[i] = _mm_aesdec_si128(b[i], dk[r]);
        }
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < N; i++) {
        b[i] = _mm_aesdeclast_si128(b[i], dk[nr]);
    }
}

// Runs Step<N>::run(args..., p) over [blocks] 16-byte blocks from [p] on: eight
// at a time, then four, two and one for the rest.
template <template <unsigned> class Step, class... Args>
AESNI_TARGET inline void in_batches(uint8_t *p, uint32_t blocks, Args &...args) {
    for (; blocks >= 8; blocks -= 8, p += 8 * AES_BLOCKLEN) {
        Step<8>::run(args..., p);
    }
    if (blocks & 4) {
        Step<4>::run(args..., p);
        p += 4 * AES_BLOCKLEN;
    }
    if (blocks & 2) {
        Step<2>::run(args..., p);
        p += 2 * AES_BLOCKLEN;
    }
    if (blocks & 1) {
        Step<1>::run(args..., p);
    }
}

// The CTR counter block (a 128-bit big-endian integer) as two native halves.
struct Counter {
    uint64_t hi, lo;
};

inline Counter load_counter(const uint8_t *iv) {
    uint64_t hi, lo;
    std::memcpy(&hi, iv, 8);
    std::memcpy(&lo, iv + 8, 8);
    return {__builtin_bswap64(hi), __builtin_bswap64(lo)};
}

inline void store_counter(uint8_t *iv, Counter c) {
    const uint64_t hi = __builtin_bswap64(c.hi), lo = __builtin_bswap64(c.lo);
    std::memcpy(iv, &hi, 8);
    std::memcpy(iv + 8, &lo, 8);
}

// Keystream for N counter values from [c] on, XORed into the N blocks at [p];
// [c] advances by N, wrapping at 2^128.
template <unsigned N>
struct CtrStep {
    AESNI_TARGET static void run(const AES_ctx *ctx, Counter &c, uint8_t *p) {
        // Reversing the sixteen bytes of the little-endian 128-bit value gives the block.
        const __m128i big_endian = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i b[N];
#pragma GCC unroll 8
        for (unsigned i = 0; i < N; i++) {
            const uint64_t lo = c.lo + i;
            const uint64_t hi = c.hi + (lo < c.lo);
            b[i] = _mm_shuffle_epi8(_mm_set_epi64x((long long)hi, (long long)lo), big_endian);
        }
        encipher<N>(b, ctx->RoundKey256, ctx->Nr);
#pragma GCC unroll 8
        for (unsigned i = 0; i < N; i++) {
            store_block(p + 16 * i, _mm_xor_si128(load_block(p + 16 * i), b[i]));
        }
        c.lo += N;
        c.hi += c.lo < N;
    }
};

// Deciphers the N blocks at [p] and XORs in the chaining values; [chain] ends
// as the last ciphertext block. Every block is read before any is written.
template <unsigned N>
struct CbcDecryptStep {
    AESNI_TARGET static void run(const DecryptionKeys &dk, const unsigned &nr, __m128i &chain, uint8_t *p) {
        __m128i c[N], b[N];
#pragma GCC unroll 8
        for (unsigned i = 0; i < N; i++) {
            c[i] = b[i] = load_block(p + 16 * i);
        }
        decipher<N>(b, dk, nr);
        store_block(p, _mm_xor_si128(b[0], chain));
#pragma GCC unroll 8
        for (unsigned i = 1; i < N; i++) {
            store_block(p + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
        }
        chain = c[N - 1];
    }
};

AESNI_TARGET void aesni_ecb_encrypt(const AES_ctx *ctx, uint8_t *buf) {
    __m128i b[1] = {load_block(buf)};
    encipher<1>(b, ctx->RoundKey256, ctx->Nr);
    store_block(buf, b[0]);
}

AESNI_TARGET void aesni_ecb_decrypt(const AES_ctx *ctx, uint8_t *buf) {
    DecryptionKeys dk;
    decryption_keys(dk, ctx->RoundKey256, ctx->Nr);
    __m128i b[1] = {load_block(buf)};
    decipher<1>(b, dk, ctx->Nr);
    store_block(buf, b[0]);
    wipe(dk, sizeof(dk));
}

// Each block depends on the one before: one block at a time.
AESNI_TARGET void aesni_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    __m128i b[1] = {load_block(ctx->Iv)};
    for (uint32_t i = 0; i < length; i += AES_BLOCKLEN) {
        b[0] = _mm_xor_si128(b[0], load_block(buf + i));
        encipher<1>(b, ctx->RoundKey256, ctx->Nr);
        store_block(buf + i, b[0]);
    }
    store_block(ctx->Iv, b[0]);
}

AESNI_TARGET void aesni_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    DecryptionKeys dk;
    const unsigned nr = ctx->Nr;
    decryption_keys(dk, ctx->RoundKey256, nr);
    __m128i chain = load_block(ctx->Iv);
    in_batches<CbcDecryptStep>(buf, length / AES_BLOCKLEN, dk, nr, chain);
    store_block(ctx->Iv, chain);
    wipe(dk, sizeof(dk));
}

// Whole blocks in batches; a last partial block is XORed in a zero-padded copy,
// so the keystream bytes it does not use fall into the padding and are dropped.
AESNI_TARGET void aesni_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, uint32_t length) {
    Counter c = load_counter(ctx->Iv);
    const uint32_t whole = length / AES_BLOCKLEN, tail = length % AES_BLOCKLEN;
    in_batches<CtrStep>(buf, whole, ctx, c);
    if (tail != 0) {
        uint8_t *rest = buf + whole * AES_BLOCKLEN;
        uint8_t block[AES_BLOCKLEN] = {};
        std::memcpy(block, rest, tail);
        CtrStep<1>::run(ctx, c, block);
        std::memcpy(rest, block, tail);
        wipe(block, sizeof(block));
    }
    store_counter(ctx->Iv, c);
}
#endif

// --- engine choice ------------------------------------------------------------------
// The buffer operations of one implementation.
struct Engine {
    void (*ecb_encrypt)(const AES_ctx *, uint8_t *);
    void (*ecb_decrypt)(const AES_ctx *, uint8_t *);
    void (*cbc_encrypt)(AES_ctx *, uint8_t *, uint32_t);
    void (*cbc_decrypt)(AES_ctx *, uint8_t *, uint32_t);
    void (*ctr_xcrypt)(AES_ctx *, uint8_t *, uint32_t);
};

constexpr Engine portable_engine = {portable_ecb_encrypt, portable_ecb_decrypt, portable_cbc_encrypt,
                                    portable_cbc_decrypt, portable_ctr_xcrypt};

// The AES instructions where the processor has them, chosen on first use. Any
// value of the environment variable FERROLITE_AES_PORTABLE keeps the portable
// code on every processor: the reference check runs once each way with it.
const Engine &engine() {
#if AES_HAVE_AESNI
    static constexpr Engine aesni_engine = {aesni_ecb_encrypt, aesni_ecb_decrypt, aesni_cbc_encrypt,
                                            aesni_cbc_decrypt, aesni_ctr_xcrypt};
    static const Engine *chosen = nullptr;
    if (chosen == nullptr) {
        __builtin_cpu_init();
        const bool aesni = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
                           std::getenv("FERROLITE_AES_PORTABLE") == nullptr;
        chosen = aesni ? &aesni_engine : &portable_engine;
    }
    return *chosen;
#else
    return portable_engine;
#endif
}

}  // namespace

// --- keying -------------------------------------------------------------------------
void AES_init_ctx(AES_ctx *ctx, const uint8_t *key, uint32_t key_len) {
    ctx->KeyLength = key_len;
    ctx->Nk = (uint8_t)(key_len / 4);
    ctx->Nr = (uint8_t)(ctx->Nk + 6);
    KeyExpansion(ctx, key);
}

void AES_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, uint32_t key_len, const uint8_t *iv) {
    AES_init_ctx(ctx, key, key_len);
    std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

// --- modes --------------------------------------------------------------------------
void AES_ECB_encrypt(const AES_ctx *ctx, uint8_t *buf) { engine().ecb_encrypt(ctx, buf); }

void AES_ECB_decrypt(const AES_ctx *ctx, uint8_t *buf) { engine().ecb_decrypt(ctx, buf); }

void AES_CBC_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) { engine().cbc_encrypt(ctx, buf, length); }

void AES_CBC_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) { engine().cbc_decrypt(ctx, buf, length); }

void AES_CTR_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, uint32_t length) { engine().ctr_xcrypt(ctx, buf, length); }
