// AES engine throughput on 1 MiB buffers in CBC and CTR, each key size, and
// CTR in many small calls (each call begins a fresh keystream block).
#include <benchmark/benchmark.h>

#include <vector>

#include "shared-module/aesio/aes.h"

namespace {

constexpr uint32_t MIB = 1u << 20;

enum class Mode { cbc_encrypt, cbc_decrypt, ctr };

void run(benchmark::State &state, Mode mode) {
    // Both sizes come from the registered Args: key bytes first, then bytes per call.
    uint32_t key_len = (uint32_t)state.range(0);
    uint32_t chunk = (uint32_t)state.range(1);
    std::vector<uint8_t> key(key_len, 0x5a), iv(16, 0xa5), buf(MIB, 0x3c);
    AES_ctx ctx{};
    // The key is expanded once, outside the timed loop, so the figures leave key set-up out.
    AES_init_ctx_iv(&ctx, key.data(), key_len, iv.data());
    for (auto _ : state) {
        // The chunk must divide MIB evenly, or the last call would run past the end of buf. CBC
        // also needs a multiple of the 16-byte block.
        for (uint32_t off = 0; off < MIB; off += chunk) {
            switch (mode) {
                case Mode::cbc_encrypt: AES_CBC_encrypt_buffer(&ctx, buf.data() + off, chunk); break;
                case Mode::cbc_decrypt: AES_CBC_decrypt_buffer(&ctx, buf.data() + off, chunk); break;
                case Mode::ctr: AES_CTR_xcrypt_buffer(&ctx, buf.data() + off, chunk); break;
            }
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * MIB);
}

void BM_AesCbcEncrypt(benchmark::State &state) { run(state, Mode::cbc_encrypt); }
void BM_AesCbcDecrypt(benchmark::State &state) { run(state, Mode::cbc_decrypt); }
void BM_AesCtr(benchmark::State &state) { run(state, Mode::ctr); }

}  // namespace

BENCHMARK(BM_AesCbcEncrypt)->Args({16, MIB})->Args({32, MIB});
BENCHMARK(BM_AesCbcDecrypt)->Args({16, MIB})->Args({32, MIB});
// The last pair is the many-small-calls case: 64-byte chunks make 1048576 / 64 = 16384 calls per
// iteration, against one call for the others.
BENCHMARK(BM_AesCtr)->Args({16, MIB})->Args({24, MIB})->Args({32, MIB})->Args({16, 64});
