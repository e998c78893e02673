#include <gtest/gtest.h>

#include <limits>

#include "stl/math.h"

namespace {

TEST(Sign, OfFloats)
{
    struct Case {
        float value;
        int sign;
    };
    const Case cases[] = {
        {2.5f, 1},
        {-1.0f, -1},
        {0.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), -1},
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {std::numeric_limits<float>::denorm_min(), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stl::math::sign(c.value), c.sign) << c.value;
    }
}

}  // namespace
