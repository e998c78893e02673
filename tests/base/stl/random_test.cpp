#include <gtest/gtest.h>

#include <set>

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

class FixedSource : public stl::random::IRandomSource {
public:
    uint32_t next() override
    {
        ++calls;
        return 12345;
    }
    int calls = 0;
};

TEST(Random, EveryDrawSeedsFromTheSourceAndKeepsNoState)
{
    FixedSource source;
    stl::random::setRandomSource(&source);
    const int first = stl::random::random(0, 1000000);
    stl::random::seed(99);  // has no effect
    const int second = stl::random::random(0, 1000000);
    stl::random::resetRandomSource();
    EXPECT_EQ(first, second);
    EXPECT_EQ(source.calls, 2);
}

}  // namespace
