// SHA-256 throughput on 1 MiB: the library's own one-shot call, and the hash
// object's update over the same buffer, which should cost no more (it hands
// the caller's buffer to the library whole).
#include <benchmark/benchmark.h>

#include <mbedtls/sha256.h>

#include <vector>

#include "shared-bindings/hashlib/Hash.h"
#include "shared-bindings/hashlib/__init__.h"

namespace {

constexpr size_t MIB = 1u << 20;

void BM_Sha256Library(benchmark::State &state) {
    std::vector<uint8_t> buf(MIB, 0x3c);
    uint8_t out[32];
    for (auto _ : state) {
        mbedtls_sha256_ret(buf.data(), buf.size(), out, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)MIB);
}
BENCHMARK(BM_Sha256Library)->Unit(benchmark::kMillisecond);

void BM_Sha256HashObjectUpdate(benchmark::State &state) {
    std::vector<uint8_t> buf(MIB, 0x3c);
    hashlib_hash_obj_t h{};
    if (!common_hal_hashlib_new(&h, "sha256")) {
        state.SkipWithError("sha256 set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(common_hal_hashlib_hash_update(&h, buf.data(), buf.size()));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)MIB);
}
BENCHMARK(BM_Sha256HashObjectUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
