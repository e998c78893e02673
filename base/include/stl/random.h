// Uniform random draws. Every draw reads one 32-bit value from the random source and seeds a
// fresh Mersenne Twister with it, so no generator state survives between calls (costly: meant
// for rare draws such as pairing codes). Locks: none; the source pointer is atomic.
#pragma once

#include <cstdint>
#include <random>
#include <type_traits>

namespace stl::random {

// Where the seed of each draw comes from. The real source is std::random_device("default");
// a test installs a fixed one.
class IRandomSource {
public:
    virtual ~IRandomSource() = default;
    virtual uint32_t next() = 0;
};

// Installs a source (null restores the real one) / restores the real one.
void setRandomSource(IRandomSource* source);
void resetRandomSource();

// One 32-bit seed value from the current source.
uint32_t seedValue();

// Does nothing: every draw seeds itself.
void seed(int value);

// A uniformly distributed integer in [min, max], both ends included.
template <typename T>
T random(T min, T max)
{
    static_assert(std::is_integral_v<T>, "random draws integers");
    std::mt19937 generator(seedValue());
    std::uniform_int_distribution<T> distribution(min, max);
    return distribution(generator);
}

}  // namespace stl::random
