// The APDU texts of the cloud server as the station reads them before anything reaches the card
// reader, and the card's answer as it goes back.
#include "zarn/cloud_desfire_auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::cloud {
namespace {

TEST(CloudDesfireAuthTest, ApduTextsBecomeBytesOnlyWhenWhollyHexadecimal)
{
    const std::string nulInside = std::string("90") + '\0' + "60";
    struct Case {
        std::string text;
        bool read;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"90600000", true, {0x90, 0x60, 0x00, 0x00}},
        {"aFbC", true, {0xAF, 0xBC}},  // either case
        {"906", true, {0x90}},         // a final single digit is dropped
        {"9", true, {}},               // so a single digit is an empty APDU
        {"", true, {}},
        {"zz", false, {}},
        {"90 60", false, {}},   // no separators
        {"0x9060", false, {}},  // no prefix
        {"906g", false, {}},    // the odd last character is checked too
        {"9060-", false, {}},
        {nulInside, false, {}},                                                // an embedded NUL
        {std::string(600, 'a') + "a", true, std::vector<uint8_t>(300, 0xAA)},  // no length limit
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes{0x55};
        EXPECT_EQ(apduFromHex(c.text, bytes), c.read) << '"' << c.text << '"';
        if (c.read) {
            EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(bytes, std::vector<uint8_t>{0x55}) << "left alone for \"" << c.text << '"';
        }
    }
}

TEST(CloudDesfireAuthTest, TheCardAnswerGoesBackAsUpperCaseHexadecimal)
{
    EXPECT_EQ(upperHex({0xAF, 0x0b, 0x00, 0x9c}), "AF0B009C");
    EXPECT_EQ(upperHex({}), "");
}

}  // namespace
}  // namespace zarn::cloud
