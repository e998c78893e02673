#include <gtest/gtest.h>

#include <set>

#include "fakes/fake_secure_random.h"
#include "stl/random.h"

namespace {

TEST(Random, DrawsStayInsideTheClosedRange)
{
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(stl::random::random(1, 1), 1);
    }
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = stl::random::random(0, 9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 10u);  // both ends included
}

TEST(Random, EveryDrawSeedsFromTheSecureSourceAndKeepsNoState)
{
    zarn::test::FixedSecureRandom source(12345U);
    EXPECT_EQ(stl::random::seedValue(), 12345U);
    const int first = stl::random::random(0, 1000000);
    stl::random::seed(99);  // has no effect
    const int second = stl::random::random(0, 1000000);
    EXPECT_EQ(first, second);
    EXPECT_EQ(source.calls, 3);
    std::mt19937 reference(12345U);
    EXPECT_EQ(first, std::uniform_int_distribution<int>(0, 1000000)(reference));
}

TEST(Random, SeededSourceRepeatsItsDrawsForTheSameSeed)
{
    stl::random::SeededSource a(7U);
    stl::random::SeededSource b(7U);
    for (int i = 0; i < 100; ++i) {
        const int32_t v = a.randomInt(-5, 5);
        ASSERT_EQ(v, b.randomInt(-5, 5));
        ASSERT_GE(v, -5);
        ASSERT_LE(v, 5);
    }
    EXPECT_EQ(a.randomInt(3, 2), 3);  // an empty range gives its lower end
}

}  // namespace
