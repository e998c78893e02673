#include "stl/random.h"

#include "stl/secure_random.h"

namespace stl::random {

uint32_t seedValue()
{
    uint8_t bytes[4] = {};
    (void)secure_random::fill(bytes, sizeof(bytes));
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void seed(int)
{
}

int32_t SeededSource::randomInt(int32_t lo, int32_t hi)
{
    if (hi < lo) {
        return lo;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    std::uniform_int_distribution<int32_t> distribution(lo, hi);
    return distribution(m_engine);
}

}  // namespace stl::random
