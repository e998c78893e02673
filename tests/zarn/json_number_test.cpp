// Checked conversions of outside numbers: every row a number that either converts exactly as a
// cast would or is refused (saturated) instead of converting undefined.
#include "zarn/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace {

using nlohmann::json;

constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo63 = 9223372036854775808.0;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JsonNumber, TruncationIntoAnIntegerTypeTakesOnlyWhatTheTypeHolds)
{
    const struct {
        double value;
        bool fitsU32;
        uint32_t u32;
        bool fitsI64;
        int64_t i64;
        bool fitsU64;
    } cases[] = {
        {0.0, true, 0, true, 0, true},
        {-0.9, true, 0, true, 0, true},  // truncated toward zero first
        {-1.0, false, 0, true, -1, false},
        {4294967295.9, true, 4294967295U, true, 4294967295LL, true},
        {4294967296.0, false, 0, true, 4294967296LL, true},
        {-kTwoTo63, false, 0, true, std::numeric_limits<int64_t>::min(), false},
        {kTwoTo63, false, 0, false, 0, true},
        {kTwoTo64, false, 0, false, 0, false},
        {1e300, false, 0, false, 0, false},
        {-1e300, false, 0, false, 0, false},
        {kInf, false, 0, false, 0, false},
        {-kInf, false, 0, false, 0, false},
        {kNaN, false, 0, false, 0, false},
    };
    for (const auto& c : cases) {
        uint32_t u32 = 7;
        int64_t i64 = 7;
        uint64_t u64 = 7;
        EXPECT_EQ(zarn::number::truncate(c.value, u32), c.fitsU32) << c.value;
        EXPECT_EQ(u32, c.fitsU32 ? c.u32 : 7U) << c.value;  // untouched when refused
        EXPECT_EQ(zarn::number::truncate(c.value, i64), c.fitsI64) << c.value;
        EXPECT_EQ(i64, c.fitsI64 ? c.i64 : 7) << c.value;
        EXPECT_EQ(zarn::number::truncate(c.value, u64), c.fitsU64) << c.value;
    }
}

TEST(JsonNumber, SaturationClampsAtTheBoundsAndGivesItsValueForNaN)
{
    EXPECT_EQ(zarn::number::saturate<uint32_t>(1e300), UINT32_MAX);
    EXPECT_EQ(zarn::number::saturate<uint32_t>(-1e300), 0U);
    EXPECT_EQ(zarn::number::saturate<uint32_t>(kTwoTo64), UINT32_MAX);
    EXPECT_EQ(zarn::number::saturate<uint32_t>(kInf), UINT32_MAX);
    EXPECT_EQ(zarn::number::saturate<uint32_t>(11040.7), 11040U);
    EXPECT_EQ(zarn::number::saturate<long long>(-1e300), std::numeric_limits<long long>::min());
    EXPECT_EQ(zarn::number::saturate<long long>(kTwoTo64), std::numeric_limits<long long>::max());
    EXPECT_EQ(zarn::number::saturate<uint32_t>(kNaN), 0U);
    EXPECT_EQ(zarn::number::saturate<uint32_t>(kNaN, 16U), 16U);
}

TEST(JsonNumber, JsonValuesConvertByTheirKindAndRange)
{
    const struct {
        const char* text;
        bool fitsU32;
        uint32_t u32;
        bool fitsFloat;
    } cases[] = {
        {"16", true, 16, true},
        {"16.9", true, 16, true},
        {"-5", false, 0, true},
        {"4294967295", true, 4294967295U, true},
        {"4294967296", false, 0, true},
        {"18446744073709551615", false, 0, true},
        {"18446744073709551616", false, 0, true},  // parsed as a fraction: still a float
        {"1e300", false, 0, false},
        {"-1e300", false, 0, false},
        {"\"16\"", false, 0, false},
        {"true", false, 0, false},
        {"null", false, 0, false},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.text);
        uint32_t u32 = 0;
        EXPECT_EQ(zarn::number::integerOf(value, u32), c.fitsU32) << c.text;
        if (c.fitsU32) {
            EXPECT_EQ(u32, c.u32) << c.text;
        }
        float f = 0.0F;
        EXPECT_EQ(zarn::number::floatOf(value, f), c.fitsFloat) << c.text;
        EXPECT_TRUE(std::isfinite(f)) << c.text;
    }
    // An infinity cannot be parsed (the parser refuses 1e400) but can be built in memory.
    uint32_t u32 = 0;
    float f = 0.0F;
    EXPECT_FALSE(zarn::number::integerOf(json(kInf), u32));
    EXPECT_FALSE(zarn::number::floatOf(json(-kInf), f));
    EXPECT_FALSE(zarn::number::integerOf(json(kNaN), u32));
    EXPECT_FALSE(zarn::number::floatOf(json(kNaN), f));
    int8_t small = 0;
    EXPECT_FALSE(zarn::number::integerOf(json(-129), small));
    EXPECT_TRUE(zarn::number::integerOf(json(-128), small));
    EXPECT_EQ(small, -128);
    double d = 0.0;
    EXPECT_TRUE(zarn::number::doubleOf(json(1e300), d));
    EXPECT_FALSE(zarn::number::doubleOf(json(kInf), d));
    EXPECT_FALSE(zarn::number::doubleOf(json(kNaN), d));
}

TEST(JsonNumber, DocumentsWithANumberBeyondEveryIntegerTypeDoNotFit)
{
    const struct {
        const char* text;
        bool fits;
    } cases[] = {
        {R"({"a":1,"b":[2.5,-3,"1e300"],"c":{"d":18446744073709551615}})", true},
        {R"({"a":-9223372036854775808,"b":9.2e18})", true},
        {R"({"a":1e300})", false},
        {R"({"a":-1e300})", false},
        {R"({"a":18446744073709551616})", false},
        {R"({"a":[1,{"b":[9.3e18]}]})", false},
        {R"(1e19)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zarn::number::numbersFit(json::parse(c.text)), c.fits) << c.text;
    }
    EXPECT_FALSE(zarn::number::numbersFit(json{{"a", json::array({1, kInf})}}));
    EXPECT_FALSE(zarn::number::numbersFit(json{{"a", kNaN}}));
    // A deep document is walked without recursion.
    std::string deep(10000, '[');
    deep += "1e300";
    deep += std::string(10000, ']');
    EXPECT_FALSE(zarn::number::numbersFit(json::parse(deep)));
}

// A number is outside its field when the field's type cannot hold it; list members are named by
// their position.
TEST(JsonNumber, NumbersOutsideTheirFieldAreNamedWithTheirPlace)
{
    using zarn::number::FieldE;
    const struct {
        const char* text;
        FieldE kind;
        bool outside;
    } values[] = {
        {"255", FieldE::Unsigned8, false},
        {"256", FieldE::Unsigned8, true},
        {"-1", FieldE::Unsigned8, true},
        {"255.9", FieldE::Unsigned8, false},
        {"65535", FieldE::Unsigned16, false},
        {"65536", FieldE::Unsigned16, true},
        {"1e5", FieldE::Unsigned16, true},
        {"4294967296", FieldE::Unsigned32, true},
        {"\"65536\"", FieldE::Unsigned16, false},  // another type is the reader's to judge
        // A float that reads back at 2^63 or beyond would be refused when sent again.
        {"1e18", FieldE::Float32, false},
        {"9223372036854775808", FieldE::Float32, true},
        {"9223372000000000000", FieldE::Float32, true},
        {"-1e19", FieldE::Float32, true},
        {"-0.5", FieldE::Float32, false},
        {"-0.5", FieldE::UnsignedFloat32, true},
        {"0.3", FieldE::UnsignedFloat32, false},
    };
    for (const auto& v : values) {
        EXPECT_EQ(zarn::number::outsideField(json::parse(v.text), v.kind, false), v.outside) << v.text;
    }
    const zarn::number::FieldRule rules[] = {
        {nullptr, "gpio", FieldE::Unsigned16, false},
        {"timing", "ms", FieldE::Unsigned32, false},
    };
    const struct {
        const char* text;
        const char* named;
    } lists[] = {
        {R"({"list":[{"gpio":1},{"gpio":70000}]})", "list[1].gpio"},
        {R"({"list":[{"timing":{"ms":4294967296}}]})", "list[0].timing.ms"},
        {R"({"list":[5,{"gpio":2}]})", ""},
        {R"({"list":{"gpio":70000}})", ""},
        {R"({"other":[{"gpio":70000}]})", ""},
        // a document that is no object has no list
        {R"([{"gpio":70000}])", ""},
        {"5", ""},
        {"null", ""},
        {R"("list")", ""},
        {"true", ""},
    };
    for (const auto& l : lists) {
        EXPECT_EQ(zarn::number::firstOutsideFieldOfEach(json::parse(l.text), "list", rules, std::size(rules)), l.named)
            << l.text;
    }
}

// The writes that fill a record from its defaults take a number only in the form its reader
// stores: a whole unsigned number for an unsigned field, any number for a float.
TEST(JsonNumber, ValuesAReaderWouldSkipAreNamed)
{
    using zarn::number::FieldE;
    const zarn::number::FieldRule rules[] = {
        {nullptr, "count", FieldE::Unsigned32, true},
        {nullptr, "offset", FieldE::Signed32, false},
        {"price", "per_kwh", FieldE::UnsignedFloat32, false},
    };
    const struct {
        const char* text;
        const char* named;
    } bodies[] = {
        {R"({"count":7,"offset":-3,"price":{"per_kwh":0.3}})", ""},
        {R"({"count":"7"})", "count"},
        {R"({"count":1.5})", "count"},
        {R"({"count":-1})", "count"},
        {R"({"count":true})", "count"},
        {R"({"count":null})", "count"},
        {R"({"offset":-3.5})", "offset"},
        {R"({"price":{"per_kwh":"0.30"}})", "price.per_kwh"},
        {R"({"price":{"per_kwh":1}})", ""},
        {R"({"other":"x"})", ""},
        {"[1]", ""},
    };
    for (const auto& b : bodies) {
        EXPECT_EQ(zarn::number::firstMistypedField(json::parse(b.text), rules), b.named) << b.text;
    }
}

}  // namespace
