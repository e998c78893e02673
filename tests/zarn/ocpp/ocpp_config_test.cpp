// The OCPP 1.6 configuration keys as the central system sees them (GetConfiguration,
// ChangeConfiguration) and as the stack reads them, over a document the builder made.
#include "zarn/ocpp/ocpp_config.h"

#include <gtest/gtest.h>

#include "zarn/ocpp/ocpp_ini_builder.h"

namespace {

using ocpp::types::CiStringType;
using ocpp::types::ocpp16::ConfigurationStatus;
using ocpp::types::ocpp16::KeyValue;

class OcppConfigTest : public ::testing::Test {
protected:
    OcppConfigTest()
        : document(buildIniFromJson(
              nlohmann::json{
                  {"server_url", "ws://127.0.0.1:9000/ocpp"}, {"station_id", "ST-1"}, {"authorization_key", "0a1b2c"}},
              true, OcppStationData{"Operator", "ModelX", "SN1", "3.0.0", 2})),
          config(document)
    {
    }

    std::vector<KeyValue> get(std::vector<CiStringType<50>> keys, std::vector<CiStringType<50>>* unknown = nullptr)
    {
        std::vector<KeyValue> values;
        std::vector<CiStringType<50>> unknownKeys;
        config.getConfiguration(keys, values, unknownKeys);
        if (unknown != nullptr) {
            *unknown = unknownKeys;
        }
        return values;
    }

    ocpp::helpers::IniFile document;
    OcppConfig config;
};

TEST_F(OcppConfigTest, AllKeysInByteOrderEachReadableOneWithAValue)
{
    const auto values = get({});
    ASSERT_EQ(values.size(), CONFIGURATION_VALUES.size());
    ASSERT_EQ(values.size(), 58u);
    EXPECT_EQ(values.front().key.str(), "AdditionalRootCertificateCheck");
    EXPECT_EQ(values.back().key.str(), "WebSocketPingInterval");
    std::vector<std::string> keys;
    for (const auto& v : values) {
        keys.push_back(v.key.str());
        const uint32_t flags = CONFIGURATION_VALUES.at(v.key.str());
        EXPECT_EQ(v.value.has_value(), (flags & kOcppKeyReadable) != 0) << v.key.str();
        EXPECT_EQ(v.readonly, (flags & kOcppKeyWritable) == 0) << v.key.str();
        // Every readable key has an entry from the first moment.
        const char* section = (flags & kOcppKeyInOcppSection) != 0 ? OCPP_PARAMS : STACK_PARAMS;
        if ((flags & kOcppKeyReadable) != 0) {
            EXPECT_TRUE(document.has(section, v.key.str())) << v.key.str();
        }
    }
    auto before = [&](const char* a, const char* b) {
        return std::find(keys.begin(), keys.end(), a) < std::find(keys.begin(), keys.end(), b);
    };
    EXPECT_TRUE(before("CertSigningRepeatTimes", "CertificateSignedMaxChainSize"));
    EXPECT_TRUE(before("CertSigningWaitMinimum", "CertificateSignedMaxChainSize"));
    EXPECT_TRUE(before("ChargePointIdentifier", "ChargeProfileMaxStackLevel"));
}

TEST_F(OcppConfigTest, FlagGroupsOfTheTable)
{
    std::map<uint32_t, int> groups;
    for (const auto& entry : CONFIGURATION_VALUES) {
        ++groups[entry.second];
    }
    const std::map<uint32_t, int> expected = {{11, 32}, {9, 21}, {15, 1}, {10, 1}, {7, 2}, {1, 1}};
    EXPECT_EQ(groups, expected);
}

TEST_F(OcppConfigTest, RequestedKeysAnsweredInRequestOrderExactSpellingOnly)
{
    std::vector<CiStringType<50>> unknown;
    const auto values =
        get({"heartbeatinterval", "FirmwareVersion", "AuthorizationKey", "FirmwareVersion", "NoSuchKey"}, &unknown);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].key.str(), "FirmwareVersion");
    EXPECT_TRUE(values[0].readonly);
    EXPECT_EQ(values[0].value->str(), "3.0.0");
    // Written, never reported.
    EXPECT_EQ(values[1].key.str(), "AuthorizationKey");
    EXPECT_FALSE(values[1].readonly);
    EXPECT_FALSE(values[1].value.has_value());
    EXPECT_EQ(values[2].key.str(), "FirmwareVersion");
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].str(), "heartbeatinterval");
    EXPECT_EQ(unknown[1].str(), "NoSuchKey");
}

TEST_F(OcppConfigTest, ChangeConfigurationAnswersAndWhatTheGettersSeeAtOnce)
{
    struct Case {
        const char* key;
        const char* value;
        ConfigurationStatus status;
        const char* section;  // where the value is found afterwards (nullptr: unchanged)
    };
    const Case cases[] = {
        {"HeartbeatInterval", "-5", ConfigurationStatus::Rejected, nullptr},
        {"HeartbeatInterval", "60", ConfigurationStatus::Accepted, "Ocpp"},
        // A numeric key takes decimal digits within its range only.
        {"HeartbeatInterval", "sixty", ConfigurationStatus::Rejected, nullptr},
        {"HeartbeatInterval", "4294967296", ConfigurationStatus::Rejected, nullptr},
        {"TransactionMessageAttempts", "2.5", ConfigurationStatus::Rejected, nullptr},
        {"BlinkRepeat", " 3", ConfigurationStatus::Rejected, nullptr},
        {"LightIntensity", "101", ConfigurationStatus::Rejected, nullptr},
        {"LightIntensity", "100", ConfigurationStatus::Accepted, "Ocpp"},
        {"MeterValueSampleInterval", "", ConfigurationStatus::Rejected, nullptr},
        {"ResetRetries", "4294967295", ConfigurationStatus::Accepted, "Ocpp"},
        {"WebSocketPingInterval", "30", ConfigurationStatus::RebootRequired, "Ocpp"},
        {"MeterValueSampleInterval", "1-0", ConfigurationStatus::Rejected, nullptr},
        {"ConnectionUrl", "ws://other:9000/ocpp", ConfigurationStatus::RebootRequired, "ChargePoint"},
        {"ChargePointIdentifier", "ST-2", ConfigurationStatus::RebootRequired, "ChargePoint"},
        {"NumberOfConnectors", "4", ConfigurationStatus::Rejected, nullptr},
        {"FirmwareVersion", "9.9.9", ConfigurationStatus::Rejected, nullptr},
        {"NoSuchKey", "1", ConfigurationStatus::NotSupported, nullptr},
        {"heartbeatinterval", "1", ConfigurationStatus::NotSupported, nullptr},
        {"AuthorizationKey", "fedcba", ConfigurationStatus::Accepted, "Ocpp"},
        {"CpoName", "North-East", ConfigurationStatus::Accepted, "Ocpp"},
        {"StopTransactionOnInvalidId", "TRUE", ConfigurationStatus::Accepted, "Ocpp"},
        // A line break could not be kept: refused, nothing changes.
        {"CpoName", "two\nlines", ConfigurationStatus::Rejected, nullptr},
    };
    for (const Case& c : cases) {
        const std::string before = document.get(c.section ? c.section : "Ocpp", c.key);
        EXPECT_EQ(config.setConfiguration(c.key, c.value), c.status) << c.key << "=" << c.value;
        if (c.section != nullptr) {
            EXPECT_EQ(document.get(c.section, c.key), c.value) << c.key;
        } else {
            EXPECT_NE(document.get("Ocpp", c.key), c.value) << c.key;
        }
        (void)before;
    }
    // The getters read the stored texts: the refused values left the accepted ones, TRUE is not true.
    EXPECT_EQ(config.heartbeatInterval(), std::chrono::seconds(60));
    EXPECT_EQ(config.webSocketPingInterval(), std::chrono::seconds(30));
    EXPECT_FALSE(config.stopTransactionOnInvalidId());
    EXPECT_EQ(config.authorizationKey(), "fedcba");
    EXPECT_EQ(config.cpoName(), "North-East");
}

TEST_F(OcppConfigTest, GetterConversions)
{
    struct Case {
        const char* stored;
        uint32_t number;
        bool flag;
    };
    const Case cases[] = {
        {"60", 60, false},        {"  42abc", 42, false},     {"+7", 7, false},  {"", 0, false},     {"abc", 0, false},
        {"4294967297", 1, false}, {"-5", 4294967291u, false}, {"true", 0, true}, {"True", 0, false}, {"1", 1, false},
    };
    for (const Case& c : cases) {
        document.set(OCPP_PARAMS, "BlinkRepeat", c.stored);
        document.set(OCPP_PARAMS, "LocalPreAuthorize", c.stored);
        EXPECT_EQ(config.blinkRepeat(), c.number) << '"' << c.stored << '"';
        EXPECT_EQ(config.localPreAuthorize(), c.flag) << '"' << c.stored << '"';
    }
}

TEST_F(OcppConfigTest, HeartbeatSetterStoresDecimalSecondsAndBypassesTheTable)
{
    config.heartbeatInterval(std::chrono::seconds(120));
    EXPECT_EQ(document.get(OCPP_PARAMS, "HeartbeatInterval"), "120");
    EXPECT_EQ(config.heartbeatInterval(), std::chrono::seconds(120));
}

TEST_F(OcppConfigTest, ChangeSinkHearsStoredChangesOnly)
{
    std::vector<std::string> heard;
    config.setChangeSink([&](const std::string& section, const std::string& key, const std::string& value) {
        heard.push_back(section + "/" + key + "=" + value);
    });
    config.setConfiguration("HeartbeatInterval", "-1");
    config.setConfiguration("NumberOfConnectors", "3");
    config.setConfiguration("ConnectionUrl", "ws://b/ocpp");
    config.setConfiguration("AuthorizationKey", "123456");
    config.heartbeatInterval(std::chrono::seconds(10));
    EXPECT_EQ(heard,
              (std::vector<std::string>{"ChargePoint/ConnectionUrl=ws://b/ocpp", "Ocpp/AuthorizationKey=123456"}));
}

}  // namespace
