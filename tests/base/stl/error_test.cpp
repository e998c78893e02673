#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "stl/error.h"
#include "stl/string_utils.h"
#include "support/test_support.h"

namespace {

// The numbers travel on the cloud link: the whole table is compared with the golden listing.
TEST(ErrorText, EveryCodeKeepsItsNumberAndName)
{
    std::ostringstream listing;
    for (uint32_t v = 1; v <= 87; ++v) {
        listing << v << ' ' << stlErrorToString(static_cast<stl::ErrorE>(v)) << '\n';
    }
    EXPECT_EQ(listing.str(), zarn::test::readFile(zarn::test::dataPath("error_codes.txt")));
}

TEST(ErrorText, EnumeratorsCarryTheirWireNumbers)
{
    struct Case {
        stl::ErrorE value;
        uint32_t number;
    };
    const Case cases[] = {
        {stl::ErrorE::Ok, 1},
        {stl::ErrorE::Assert, 12},
        {stl::ErrorE::ItemDoesNotExist, 15},
        {stl::ErrorE::DeviceNotAvailable, 34},
        {stl::ErrorE::NotFound, 35},
        {stl::ErrorE::TooMuchItems, 54},
        {stl::ErrorE::SSLFDError, 62},
        {stl::ErrorE::OpWouldBlock, 74},
        {stl::ErrorE::AddressFamilyNotSupported, 82},
        {stl::ErrorE::ParserError, 83},
        {stl::ErrorE::NotConfigSynced, 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(c.value), c.number) << stlErrorToString(c.value);
    }
}

TEST(ErrorText, ValuesWithoutANameAreUnknown)
{
    const uint32_t values[] = {0, 88, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint32_t v : values) {
        EXPECT_STREQ(stlErrorToString(static_cast<stl::ErrorE>(v)), "Unknown") << v;
    }
}

TEST(ErrorText, TextIsStaticAndTheStringFormMatchesIt)
{
    const uint32_t values[] = {1, 35, 39, 87, 0, 88};
    for (uint32_t v : values) {
        const auto e = static_cast<stl::ErrorE>(v);
        EXPECT_EQ(stlErrorToString(e), stlErrorToString(e)) << v;  // the same pointer
        EXPECT_EQ(stl::string::toString(e), stlErrorToString(e)) << v;
    }
}

}  // namespace
