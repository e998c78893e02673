// The "rfid" section's JSON forms: what a reader entry and the section take, keep and write.
#include "zarn/rfid/rfid_manager_config.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace zarn::rfid {
namespace {

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;

TEST(RFIDReaderEntry, DefaultsAndTheirJsonForm)
{
    const RFIDConfig entry;
    EXPECT_EQ(entry.serialize(), (nlohmann::json{{"manufacturer", 0},
                                                 {"model", 0},
                                                 {"communication", 0},
                                                 {"enable", true},
                                                 {"speaker_volume", 100},
                                                 {"rs485_id", 0},
                                                 {"rs485_channel_id", 1},
                                                 {"serial", "/dev/ttyS0"},
                                                 {"internal_id", 0},
                                                 {"sync_version", 0}}));
}

TEST(RFIDReaderEntry, KeysAreTakenOnlyWithTheirTypes)
{
    struct Case {
        const char* what;
        nlohmann::json json;
        nlohmann::json expected;  // the fields that differ from the defaults afterwards
    };
    const Case cases[] = {
        {"all keys",
         nlohmann::json::parse(R"({"manufacturer":2,"model":2,"communication":1,"enable":false,"speaker_volume":40,
            "rs485_id":3,"rs485_channel_id":2,"serial":"/dev/ttyACM0","internal_id":77,"sync_version":12})"),
         nlohmann::json::parse(R"({"manufacturer":2,"model":2,"communication":1,"enable":false,"speaker_volume":40,
            "rs485_id":3,"rs485_channel_id":2,"serial":"/dev/ttyACM0","internal_id":77,"sync_version":12})")},
        {"internal id as text", {{"internal_id", "0078"}}, {{"internal_id", 78}}},
        {"internal id text that is no id", {{"internal_id", "7x"}}, nlohmann::json::object()},
        {"negative numbers", nlohmann::json::parse(R"({"manufacturer":-1,"speaker_volume":-5})"),
         nlohmann::json::object()},
        {"wrong types", nlohmann::json::parse(R"({"enable":1,"serial":5,"rs485_id":"3","model":1.5})"),
         nlohmann::json::object()},
        {"beyond 32 bits", nlohmann::json::parse(R"({"rs485_id":4294967296,"internal_id":4294967296})"),
         nlohmann::json::object()},
        {"unknown keys", {{"colour", "red"}}, nlohmann::json::object()},
    };
    for (const Case& c : cases) {
        RFIDConfig entry;
        ASSERT_EQ(entry.deserialize(c.json), stl::ErrorE::Ok) << c.what;
        nlohmann::json expected = RFIDConfig().serialize();
        expected.update(c.expected);
        EXPECT_EQ(entry.serialize(), expected) << c.what;
    }
    RFIDConfig entry;
    EXPECT_EQ(entry.deserialize(nlohmann::json::array()), stl::ErrorE::ParserError);

    // A value equal to the current one raises no changed flag.
    RFIDConfig flags;
    ASSERT_EQ(flags.deserialize({{"manufacturer", 0}, {"rs485_id", 9}}), stl::ErrorE::Ok);
    EXPECT_FALSE(flags.manufacturer.isChanged());
    EXPECT_TRUE(flags.rs485_id.isChanged());
    EXPECT_EQ(flags.rs485_id.get(), 9U);
}

TEST(RFIDReaderEntry, SameReaderComparesTheEightDrivingFields)
{
    RFIDConfig a;
    a.manufacturer.set(ManufacturerE::Elatec);
    RFIDConfig b = a;
    b.internal_id.set(cp::InternalId(5));
    b.sync_version.set(9UL);
    EXPECT_TRUE(a.sameReader(b));
    b.serial.set(stl::String("/dev/ttyACM3"));
    EXPECT_FALSE(a.sameReader(b));
}

TEST(RFIDSection, RoundTripAndTheRulesOfItsKeys)
{
    RFIDManagerConfig config;
    config.rfid_authorization_enabled = false;
    config.desfire_enabled = true;
    config.desfire_app_id = "A1B2C3";
    config.desfire_key_number = 2;
    config.twn4_firmware.host = "fw.example";
    config.twn4_firmware.sha256 = "00ff";
    RFIDConfig reader;
    reader.model.set(ModelE::TWN4);
    config.readers_config = {reader, reader};

    RFIDManagerConfig copy;
    ASSERT_EQ(copy.deserialize(config.serialize()), stl::ErrorE::Ok);
    EXPECT_EQ(copy.serialize(), config.serialize());
    EXPECT_EQ(config.serialize()["twn4_firmware"],
              (nlohmann::json{{"host", "fw.example"}, {"sha256", "00ff"}, {"curl_path", ""}}));

    // The key number keeps its low 8 bits; wrongly typed keys are passed over.
    RFIDManagerConfig odd;
    ASSERT_EQ(odd.deserialize(nlohmann::json::parse(R"({"desfire_key_number":258,"desfire_enabled":"yes",
        "desfire_app_id":7,"rfid_authorization_enabled":0,"readers_config":{}})")),
              stl::ErrorE::Ok);
    EXPECT_EQ(odd.desfire_key_number, 2);
    EXPECT_FALSE(odd.desfire_enabled);
    EXPECT_EQ(odd.desfire_app_id, "F53901");
    EXPECT_TRUE(odd.rfid_authorization_enabled);
    EXPECT_TRUE(odd.readers_config.empty());

    test::LogCapture log;
    EXPECT_EQ(odd.deserialize("rfid"), stl::ErrorE::ParserError);
    EXPECT_TRUE(log.contains("error", "Invalid RFIDManagerConfig data"));
}

TEST(RFIDSection, ABrokenReaderEntryKeepsTheEntriesBeforeIt)
{
    RFIDManagerConfig config;
    config.readers_config = {RFIDConfig(), RFIDConfig(), RFIDConfig()};  // replaced when a list comes
    test::LogCapture log;
    EXPECT_EQ(config.deserialize({{"readers_config", {{{"rs485_id", 1}}, "not an entry", {{"rs485_id", 3}}}},
                                  {"desfire_enabled", true}}),
              stl::ErrorE::ParserError);
    EXPECT_TRUE(log.contains("error", "Invalid RFID reader config data"));
    ASSERT_EQ(config.readers_config.size(), 1U);
    EXPECT_EQ(config.readers_config[0].rs485_id.get(), 1U);
    EXPECT_FALSE(config.desfire_enabled);
}

TEST(RFIDStatusRecords, JsonForms)
{
    RFIDManagerStatus status;
    status.rfid_authorization_enabled = false;
    status.rfid_status_list = {{cp::InternalId(4), stl::driver::rfid::RFIDConnectionStateE::Offline}};
    EXPECT_EQ(status.serialize(),
              (nlohmann::json{{"rfid_authorization_enabled", false},
                              {"rfid_status_list", {{{"internal_id", 4}, {"connection_state", 1}}}}}));
}

}  // namespace
}  // namespace zarn::rfid
