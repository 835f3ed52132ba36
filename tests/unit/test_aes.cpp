// The AES engine's context: key schedule sizes and the FIPS-197 expansion,
// and the chaining value / counter block that each mode leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared-module/aesio/aes.h"

namespace {

std::vector<uint8_t> hex(const char *s) {
    std::vector<uint8_t> out;
    for (; s[0] && s[1]; s += 2) {
        out.push_back((uint8_t)std::stoi(std::string(s, 2), nullptr, 16));
    }
    return out;
}

// The counter block [c] plus [n] as a 128-bit big-endian integer.
std::vector<uint8_t> plus(std::vector<uint8_t> c, unsigned n) {
    while (n--) {
        for (int i = 15; i >= 0 && ++c[i] == 0; i--) {
        }
    }
    return c;
}

TEST(Aes, KeySchedule) {
    // FIPS-197 appendix A: the key, the rounds, and the last word of each schedule.
    struct Case {
        const char *key;
        uint8_t nk, nr;
        const char *last_word;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 4, 10, "b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, 12, "01002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, 14, "706c631e"},
    };
    for (const Case &c : cases) {
        AES_ctx ctx{};
        std::memset(ctx.Iv, 0xa5, sizeof(ctx.Iv));
        std::vector<uint8_t> key = hex(c.key);
        AES_init_ctx(&ctx, key.data(), (uint32_t)key.size());
        EXPECT_EQ(ctx.KeyLength, key.size());
        EXPECT_EQ(ctx.Nk, c.nk);
        EXPECT_EQ(ctx.Nr, c.nr);
        EXPECT_EQ(std::memcmp(ctx.RoundKey256, key.data(), key.size()), 0);
        size_t end = 16u * (c.nr + 1u);
        EXPECT_EQ(std::vector<uint8_t>(ctx.RoundKey256 + end - 4, ctx.RoundKey256 + end), hex(c.last_word)) << c.key;
        // Keying leaves the chaining value alone.
        EXPECT_EQ(ctx.Iv[0], 0xa5);
    }
}

TEST(Aes, ChainingValueAfterEachMode) {
    std::vector<uint8_t> key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    std::vector<uint8_t> iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::vector<uint8_t> buf(64, 0x11);

    AES_ctx ctx{};
    AES_init_ctx_iv(&ctx, key.data(), 16, iv.data());
    AES_CBC_encrypt_buffer(&ctx, buf.data(), 64);
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), std::vector<uint8_t>(buf.end() - 16, buf.end()));
    std::vector<uint8_t> ct = buf;
    AES_init_ctx_iv(&ctx, key.data(), 16, iv.data());
    AES_CBC_decrypt_buffer(&ctx, buf.data(), 64);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), std::vector<uint8_t>(ct.end() - 16, ct.end()));
    AES_CBC_encrypt_buffer(&ctx, buf.data(), 0);
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), std::vector<uint8_t>(ct.end() - 16, ct.end()));

    // CTR: one counter step per keystream block begun.
    for (unsigned n : {0u, 1u, 15u, 16u, 17u, 64u}) {
        AES_init_ctx_iv(&ctx, key.data(), 16, iv.data());
        AES_CTR_xcrypt_buffer(&ctx, buf.data(), n);
        EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), plus(iv, (n + 15) / 16)) << n;
    }

    // ECB never touches it.
    AES_init_ctx_iv(&ctx, key.data(), 16, iv.data());
    AES_ECB_encrypt(&ctx, buf.data());
    AES_ECB_decrypt(&ctx, buf.data());
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), iv);
}

}  // namespace
