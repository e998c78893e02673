// stl::String beside std::string: building texts by appends, searching 4 KiB texts and ordered
// map lookups. stl::String reallocates to the exact size on every change, so its appends are
// quadratic in the final length; the figures show what that costs.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "stl/less.h"
#include "stl/string.h"

namespace {

// The two string types behind one small interface.
struct StlText {
    using Type = stl::String;
    using Map = std::map<stl::String, int, stl::Less<stl::String>>;
    static Type make(const std::string& s) { return stl::String(s.c_str(), s.size()); }
    static void append(Type& t, char c) { t.append(c); }
    static void append(Type& t, const char* piece, unsigned long n) { t.append(piece, n); }
    static unsigned long find(const Type& t, const Type& p) { return t.find(p); }
};

struct StdText {
    using Type = std::string;
    using Map = std::map<std::string, int>;
    static Type make(const std::string& s) { return s; }
    static void append(Type& t, char c) { t.push_back(c); }
    static void append(Type& t, const char* piece, unsigned long n) { t.append(piece, n); }
    static unsigned long find(const Type& t, const Type& p) { return t.find(p); }
};

std::string randomText(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string s(n, ' ');
    for (char& c : s) {
        c = static_cast<char>(letter(gen));
    }
    return s;
}

template <typename Text>
void AppendBytes(benchmark::State& state)
{
    const auto total = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        typename Text::Type t;
        for (size_t i = 0; i < total; ++i) {
            Text::append(t, 'x');
        }
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

template <typename Text>
void AppendPieces16(benchmark::State& state)
{
    const auto total = static_cast<size_t>(state.range(0));
    const char piece[] = "0123456789abcdef";
    for (auto _ : state) {
        typename Text::Type t;
        for (size_t i = 0; i < total; i += 16) {
            Text::append(t, piece, 16);
        }
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// Searches a 4 KiB text for a 12-byte pattern that sits at its end (range 1) or is missing (0).
template <typename Text>
void Find4KiB(benchmark::State& state)
{
    const bool present = state.range(0) != 0;
    std::string base = randomText(4096 - 12, 1);
    const std::string pattern = "needle-12345";
    base += present ? pattern : std::string("noodle-12345");
    const auto text = Text::make(base);
    const auto needle = Text::make(pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Text::find(text, needle));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

void StlCaseInsensitiveFind4KiB(benchmark::State& state)
{
    std::string base = randomText(4096 - 12, 1) + "NEEDLE-12345";
    const stl::String text(base.c_str(), base.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.ciFind("needle-12345"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

// Looks up every one of N keys of 8 to 24 bytes in an ordered map of N keys.
template <typename Text>
void MapLookup(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::mt19937 gen(7);
    std::uniform_int_distribution<size_t> length(8, 24);
    std::vector<typename Text::Type> keys;
    typename Text::Map map;
    for (size_t i = 0; i < n; ++i) {
        keys.push_back(Text::make("key/" + randomText(length(gen), static_cast<unsigned>(i + 11))));
        map.emplace(keys.back(), static_cast<int>(i));
    }
    for (auto _ : state) {
        int sum = 0;
        for (const auto& k : keys) {
            sum += map.find(k)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK_TEMPLATE(AppendBytes, StlText)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(AppendBytes, StdText)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(AppendPieces16, StlText)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(AppendPieces16, StdText)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(Find4KiB, StlText)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(Find4KiB, StdText)->Arg(1)->Arg(0);
BENCHMARK(StlCaseInsensitiveFind4KiB);
BENCHMARK_TEMPLATE(MapLookup, StlText)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(MapLookup, StdText)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
