// Random draws of two kinds.
//
// `random` draws a uniformly distributed integer for a rare purpose (an identifier seed, a
// pairing code): every call seeds a fresh Mersenne Twister with 32 bits of the secure random
// source (stl/secure_random.h), so no generator state survives between calls. A test that needs
// fixed draws installs a fixed secure source.
//
// `ISeededSource` gives reproducible draws to a simulation; `SeededSource` is the real one, a
// Mersenne Twister seeded once.
//
// Lock: none for `random`, which keeps no state. A SeededSource guards its generator with its own
// leaf mutex (std::mutex), held only for one draw.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <type_traits>

namespace stl::random {

// One 32-bit value of the secure random source (0 when the source failed).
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

// Reproducible draws for a simulation.
class ISeededSource {
public:
    virtual ~ISeededSource() = default;
    // A uniformly distributed integer in [lo, hi], both ends included.
    virtual int32_t randomInt(int32_t lo, int32_t hi) = 0;
};

// A Mersenne Twister seeded once: the same seed gives the same draws.
class SeededSource final : public ISeededSource {
public:
    explicit SeededSource(uint32_t seed) : m_engine(seed) {}
    int32_t randomInt(int32_t lo, int32_t hi) override;

private:
    std::mutex m_lock;
    std::mt19937 m_engine;
};

}  // namespace stl::random
