// The texts of the reader enumerations and their reading back.
#include "drivers/rfid/rfid_reader_base.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace stl::driver::rfid {
namespace {

TEST(RFIDReaderTexts, ValuesHaveTheirTexts)
{
    EXPECT_EQ(rfidConnectionTypeToString(ConnectionTypeE::RS485), "RS485");
    EXPECT_EQ(rfidManufacturerToString(ManufacturerE::Elatec), "Elatec");
    EXPECT_EQ(rfidModelToString(ModelE::NANO_US), "NANO-US");
    EXPECT_EQ(rfidModelToString(ModelE::Virtual), "Virtual");
    EXPECT_EQ(ElatecTWN4Base::m_connectionTypeList[0], ConnectionTypeE::Serial);
}

TEST(RFIDReaderTexts, TextsAreReadIgnoringCaseAndAnythingElseIsUnknownWithAWarning)
{
    struct Case {
        const char* text;
        uint32_t connection;  // value of each reading
        uint32_t manufacturer;
        uint32_t model;
    };
    const Case cases[] = {
        {"nano-us", 0, 0, 3},   {"rs485", 2, 0, 0},  {"unknown", 0, 0, 0}, {"VIRTUAL", 3, 3, 4},
        {"Netronix ", 0, 0, 0}, {"elatec", 0, 2, 0}, {"twn4", 0, 0, 2},    {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const stl::String text(c.text);
        zarn::test::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(stringToRFIDConnectionType(text)), c.connection) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(stringToRFIDManufacturer(text)), c.manufacturer) << c.text;
        EXPECT_EQ(static_cast<uint32_t>(stringToRFIDModel(text)), c.model) << c.text;
        // Only a text that names no entry of a table warns; "unknown" is the entry of value 0.
        const bool known = stl::String(c.text).ciCompare("unknown") == 0;
        EXPECT_EQ(log.contains("warning", "Invalid connection type \"" + std::string(c.text) + "\""),
                  !known && c.connection == 0)
            << c.text;
        EXPECT_EQ(log.contains("warning", "Invalid manufacturer"), !known && c.manufacturer == 0) << c.text;
        EXPECT_EQ(log.contains("warning", "Invalid model"), !known && c.model == 0) << c.text;
    }
}

TEST(CardPresence, ACardCountsOncePerPresentation)
{
    CardPresence presence;
    EXPECT_TRUE(presence.arrived("A"));
    EXPECT_FALSE(presence.arrived("A"));
    EXPECT_TRUE(presence.arrived("B"));  // swapped without a gap
    presence.left();
    EXPECT_TRUE(presence.arrived("B"));
}

}  // namespace
}  // namespace stl::driver::rfid
