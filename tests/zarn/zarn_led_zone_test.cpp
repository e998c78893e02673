#include "zarn/zarn_led_zone.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

TEST(LedZoneIndexTest, OnlyUnsignedNumbersNameAZone)
{
    struct Case {
        const char* jsonText;
        bool hasZone;
        unsigned int zone;
    };
    const Case cases[] = {
        {"3", true, 3},           {"0", true, 0},      {"4294967294", true, 4294967294U},
        {"4294967295", false, 0},  // the largest value means no zone
        {"4294967299", true, 3},   // low 32 bits
        {"null", false, 0},       {"-1", false, 0},    {"2.5", false, 0},
        {"3.0", false, 0},        {"\"3\"", false, 0}, {"true", false, 0},
        {"{}", false, 0},         {"[3]", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jsonText);
        const auto zone = zarn::parseLedZoneIndex(json::parse(c.jsonText));
        ASSERT_EQ(zone.hasValue(), c.hasZone);
        if (c.hasZone) {
            EXPECT_EQ(*zone, c.zone);
        }
    }
    // A signed number built in memory is no unsigned number.
    EXPECT_FALSE(zarn::parseLedZoneIndex(json(3)).hasValue());
}

TEST(LedZoneIndexTest, EncodingIsAnUnsignedNumberOrNull)
{
    const json some = zarn::encodeLedZoneIndex(stl::Optional<unsigned int>(7U));
    EXPECT_TRUE(some.is_number_unsigned());
    EXPECT_EQ(some, 7);
    EXPECT_TRUE(zarn::encodeLedZoneIndex(stl::Optional<unsigned int>()).is_null());
    EXPECT_EQ(*zarn::parseLedZoneIndex(zarn::encodeLedZoneIndex(stl::Optional<unsigned int>(9U))), 9U);
}

}  // namespace
