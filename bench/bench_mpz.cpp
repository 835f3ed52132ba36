// Big-integer benchmarks: multiply (n by n digits), floor division with
// remainder (2n by n digits) and decimal text (n digits) at 100, 1,000 and
// 10,000 decimal digits. bench/bigint_cpython.py times the same in CPython.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/mpz.h"
#include "rtos/main_thread.h"

namespace {

constexpr size_t HEAP_BYTES = 16 * 1024 * 1024;
alignas(16) uint8_t g_heap[HEAP_BYTES];

struct Heap {
    Heap() {
        kr_state_ctx.thread.stack_top = (char *)rtos_main_stack_end();
        gc_init(g_heap, g_heap + HEAP_BYTES);
    }
    ~Heap() { gc_deinit(); }
};

// A positive number of exactly n decimal digits, the same for a given seed.
void random_decimal(mpz_t *z, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '0');
    s[0] = (char)('1' + rng() % 9);
    for (size_t i = 1; i < n; i++) {
        s[i] = (char)('0' + rng() % 10);
    }
    mpz_init_zero(z);
    mpz_set_from_str(z, s.data(), n, false, 10);
}

void BM_Multiply(benchmark::State &state) {
    Heap heap;
    size_t n = (size_t)state.range(0);
    mpz_t a, b, r;
    random_decimal(&a, n, 1);
    random_decimal(&b, n, 2);
    mpz_init_zero(&r);
    for (auto _ : state) {
        mpz_mul_inpl(&r, &a, &b);
        benchmark::DoNotOptimize(r.dig);
    }
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&r);
}
BENCHMARK(BM_Multiply)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Divide(benchmark::State &state) {
    Heap heap;
    size_t n = (size_t)state.range(0);
    mpz_t a, b, q, r;
    random_decimal(&a, 2 * n, 3);
    random_decimal(&b, n, 4);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    for (auto _ : state) {
        mpz_divmod_inpl(&q, &r, &a, &b);
        benchmark::DoNotOptimize(q.dig);
    }
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&q);
    mpz_deinit(&r);
}
BENCHMARK(BM_Divide)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ToDecimal(benchmark::State &state) {
    Heap heap;
    size_t n = (size_t)state.range(0);
    mpz_t a;
    random_decimal(&a, n, 5);
    std::string buf(n + 16, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(mpz_as_str_inpl(&a, 10, nullptr, 'a', 0, buf.data()));
    }
    mpz_deinit(&a);
}
BENCHMARK(BM_ToDecimal)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
