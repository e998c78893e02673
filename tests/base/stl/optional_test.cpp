#include <gtest/gtest.h>

#include "stl/optional.h"
#include "stl/string.h"

namespace {

using stl::Optional;
using stl::String;

// Counts live instances so that assignments can be seen to construct and destroy.
struct Live {
    static int count;
    int value;
    Live(int v) : value(v) { ++count; }
    Live(const Live& o) : value(o.value) { ++count; }
    Live& operator=(const Live& o) = default;
    ~Live() { --count; }
    bool operator==(const Live& o) const { return value == o.value; }
};
int Live::count = 0;

TEST(Optional, CopyAssignmentFollowsBothSides)
{
    struct Case {
        const char* name;
        bool targetHolds;
        bool sourceHolds;
    };
    const Case cases[] = {
        {"both hold: value assigned", true, true},
        {"only source holds: value constructed", false, true},
        {"only target holds: target emptied", true, false},
        {"neither holds: nothing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Optional<Live> target = c.targetHolds ? Optional<Live>(Live(1)) : Optional<Live>();
            const Optional<Live> source = c.sourceHolds ? Optional<Live>(Live(2)) : Optional<Live>();
            target = source;
            EXPECT_EQ(target.hasValue(), c.sourceHolds);
            if (c.sourceHolds) {
                EXPECT_EQ(target->value, 2);
            }
            EXPECT_EQ(Live::count, c.sourceHolds ? 2 : 0);
        }
        EXPECT_EQ(Live::count, 0);
    }
}

TEST(Optional, StringValuesAreDestroyedAndBuilt)
{
    Optional<String> holding(String("abc"));
    const Optional<String> empty;
    holding = empty;
    EXPECT_FALSE(holding);
    holding = Optional<String>(String("x"));
    ASSERT_TRUE(holding.hasValue());
    EXPECT_EQ(*holding, "x");
    holding = String("y");
    EXPECT_EQ(holding.value(), "y");
    holding.reset();
    EXPECT_FALSE(holding.hasValue());
    holding.reset();
}

TEST(Optional, MovedFromSourceKeepsItsFlag)
{
    Optional<String> source(String("abc"));
    Optional<String> target;
    target = std::move(source);
    EXPECT_TRUE(source.hasValue());
    EXPECT_EQ(source->length(), 0u);  // a moved-from String is empty
    EXPECT_EQ(*target, "abc");
    Optional<String> built(std::move(target));
    EXPECT_TRUE(target.hasValue());
    EXPECT_EQ(*built, "abc");
}

TEST(Optional, InequalityComparesPresenceThenValue)
{
    struct Case {
        Optional<unsigned int> a;
        Optional<unsigned int> b;
        bool differ;
    };
    const Case cases[] = {
        {{}, {}, false}, {{}, 0u, true}, {0u, {}, true}, {5u, 5u, false}, {5u, 6u, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a != c.b, c.differ);
        EXPECT_EQ(c.a == c.b, !c.differ);
    }
}

TEST(Optional, ValueOfAnEmptyOptionalThrows)
{
    Optional<unsigned int> empty;
    EXPECT_THROW((void)empty.value(), stl::BadOptionalAccess);
    const Optional<String> constEmpty;
    EXPECT_THROW((void)constEmpty.value(), stl::BadOptionalAccess);
    EXPECT_EQ(empty.valueOr(7u), 7u);
    empty = 3u;
    EXPECT_EQ(empty.valueOr(7u), 3u);
    empty = stl::nullopt;
    EXPECT_FALSE(empty);
}

TEST(Optional, LayoutIsTheValueThenTheFlag)
{
    static_assert(sizeof(Optional<unsigned int>) == 2 * sizeof(unsigned int), "32-bit value, flag, padding");
    Optional<Live> o;
    o.emplace(4);
    o.emplace(5);
    EXPECT_EQ(Live::count, 1);
    EXPECT_EQ(o->value, 5);
}

}  // namespace
