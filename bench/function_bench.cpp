// stl::Function beside std::function: calls, construction with small and large captures (the
// standard one moves large captures to the heap, stl::Function keeps up to 128 bytes inline),
// copies and moves.
#include <benchmark/benchmark.h>

#include <array>
#include <functional>

#include "stl/functional.h"

namespace {

template <typename Sig>
using StlFn = stl::Function<Sig>;
template <typename Sig>
using StdFn = std::function<Sig>;

// A capture of the given size in bytes.
template <size_t N>
struct Capture {
    std::array<unsigned char, N> bytes{};
    int operator()(int v) const { return v + bytes[N - 1]; }
};

template <template <typename> class Fn>
void Call(benchmark::State& state)
{
    int base = 3;
    Fn<int(int)> f([base](int v) { return v * base; });
    int v = 1;
    for (auto _ : state) {
        v = f(v) & 0xFFFF;
        benchmark::DoNotOptimize(v);
    }
}

template <template <typename> class Fn, size_t N>
void ConstructAndCall(benchmark::State& state)
{
    const Capture<N> capture{};
    for (auto _ : state) {
        Fn<int(int)> f(capture);
        benchmark::DoNotOptimize(f(1));
    }
}

template <template <typename> class Fn, size_t N>
void Copy(benchmark::State& state)
{
    const Fn<int(int)> source(Capture<N>{});
    for (auto _ : state) {
        Fn<int(int)> copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

template <template <typename> class Fn, size_t N>
void Move(benchmark::State& state)
{
    Fn<int(int)> a(Capture<N>{});
    for (auto _ : state) {
        Fn<int(int)> b(std::move(a));
        a = std::move(b);
        benchmark::DoNotOptimize(a);
    }
}

BENCHMARK_TEMPLATE(Call, StlFn);
BENCHMARK_TEMPLATE(Call, StdFn);
BENCHMARK_TEMPLATE(ConstructAndCall, StlFn, 8);
BENCHMARK_TEMPLATE(ConstructAndCall, StdFn, 8);
BENCHMARK_TEMPLATE(ConstructAndCall, StlFn, 96);
BENCHMARK_TEMPLATE(ConstructAndCall, StdFn, 96);
BENCHMARK_TEMPLATE(Copy, StlFn, 8);
BENCHMARK_TEMPLATE(Copy, StdFn, 8);
BENCHMARK_TEMPLATE(Copy, StlFn, 96);
BENCHMARK_TEMPLATE(Copy, StdFn, 96);
BENCHMARK_TEMPLATE(Move, StlFn, 96);
BENCHMARK_TEMPLATE(Move, StdFn, 96);

}  // namespace

BENCHMARK_MAIN();
