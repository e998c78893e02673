#include "fakes/fake_secure_random.h"
#include "zarn/cp/internal_id.h"

#include <random>

#include <gtest/gtest.h>

namespace {

using zarn::cp::InternalId;

TEST(InternalIdTest, FromStringAcceptsDecimalDigitsUpToTheLargest32BitValue)
{
    struct Case {
        const char* text;
        bool valid;
        uint32_t value;
    };
    const Case cases[] = {
        {"", false, 0},
        {"0", true, 0},
        {"007", true, 7},
        {"42", true, 42},
        {"4294967295", true, 4294967295U},
        {"4294967296", false, 0},
        {"99999999999", false, 0},
        {"1234567890123456789012345", false, 0},
        {"00000000000000000000042", true, 42},
        {"12a", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = InternalId::fromString(c.text);
        ASSERT_EQ(parsed.hasValue(), c.valid);
        if (c.valid) {
            EXPECT_EQ(parsed->value(), c.value);
        }
    }
}

TEST(InternalIdTest, FromStringRejectsAnEmbeddedZeroByte)
{
    EXPECT_FALSE(InternalId::fromString(stl::String("12\0"
                                                    "3",
                                                    4))
                     .hasValue());
}

TEST(InternalIdTest, ToStringIsPlainDecimal)
{
    EXPECT_EQ(InternalId(0).toString(), "0");
    EXPECT_EQ(InternalId(10).toString(), "10");
    EXPECT_EQ(InternalId(4294967295U).toString(), "4294967295");
    EXPECT_EQ(InternalId::fromString(InternalId(123456789).toString())->value(), 123456789U);
}

// Draws are fixed by a known seed: the generator of seed 5489 (the standard default) yields a
// known sequence, so the test can reserve its first value and see it skipped.
class InternalIdGenerateTest : public ::testing::Test {
protected:
    zarn::test::FixedSecureRandom m_seed{5489U};
};

TEST_F(InternalIdGenerateTest, GenerateSkipsReservedValuesAndRecordsItsResult)
{
    std::mt19937 reference(5489U);
    const uint32_t first = reference();
    const uint32_t second = reference();

    InternalId::reserve(InternalId(first));
    const InternalId id = InternalId::generate();

    EXPECT_EQ(id.value(), second);
    EXPECT_EQ(InternalId::registry().count(second), 1U);
    // With both taken, the same seed moves on to the third value.
    EXPECT_EQ(InternalId::generate().value(), reference());
}

TEST_F(InternalIdGenerateTest, ReleasedValueCanBeGeneratedAgain)
{
    const InternalId id = InternalId::generate();
    InternalId::release(id);
    // A newly installed source seeds the generator again: the same seed draws the freed value.
    zarn::test::FixedSecureRandom sameSeed{5489U};
    EXPECT_EQ(InternalId::generate(), id);
}

TEST_F(InternalIdGenerateTest, ARunOfIdentifiersDrawsTheSecureSourceOnceAndFollowsItsSequence)
{
    std::mt19937 reference(5489U);
    for (int i = 0; i < 1000; ++i) {
        const InternalId id = InternalId::generate();
        ASSERT_EQ(id.value(), reference()) << "identifier " << i;
        ASSERT_EQ(InternalId::fromString(id.toString())->value(), id.value());
    }
    EXPECT_EQ(m_seed.calls, 1);
    EXPECT_EQ(InternalId::registry().size(), 1000U);
}

TEST(InternalIdTest, RegistryIsASetWithoutCounts)
{
    InternalId::reserve(InternalId(0));
    EXPECT_EQ(InternalId::registry().count(0), 0U);

    InternalId::reserve(InternalId(77));
    InternalId::reserve(InternalId(77));
    InternalId::release(InternalId(77));
    EXPECT_EQ(InternalId::registry().count(77), 0U);

    InternalId::release(InternalId(0));
    InternalId::release(InternalId(78));
    EXPECT_TRUE(InternalId::registry().empty());
}

}  // namespace
