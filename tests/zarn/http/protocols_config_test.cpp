// The "protocols" section as the REST API reads it (defaults filled for missing entries only) and
// writes it (a failed write is reported and keeps the new section in memory).
#include "zarn/http/protocols_config.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class ProtocolsConfigTest : public ::testing::Test {
protected:
    void load(const json& document)
    {
        writeFile(m_dir.file("config.json"), document.dump());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    json stored() const { return json::parse(readFile(m_dir.file("config.json"))); }

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
};

json fullDefaults()
{
    const json block = {{"server_url", ""}, {"use_ssl", false},  {"insecure_skip_verify", false},
                        {"ca_cert", ""},    {"client_cert", ""}, {"client_key", ""}};
    return {{"user_access", {{"modbus_tcp", false}, {"mqtt", false}, {"ocpp", false}}},
            {"modbus_tcp", {{"enabled", false}}},
            {"mqtt",
             {{"enabled", false},
              {"broker_address", ""},
              {"port", 1883},
              {"username", ""},
              {"password", ""},
              {"topic", ""},
              {"client_id", ""},
              {"use_tls", false},
              {"insecure_skip_verify", false},
              {"ca_cert", ""},
              {"client_cert", ""},
              {"client_key", ""}}},
            {"ocpp",
             {{"enabled", false},
              {"version", "1.6"},
              {"station_id", ""},
              {"heartbeat_interval", 30},
              {"ocpp16", block},
              {"ocpp20", block}}}};
}

TEST_F(ProtocolsConfigTest, MissingEntriesGetDefaultsAndPresentOnesStayAsStored)
{
    struct Case {
        const char* what;
        json section;
        json expectedChanges;  // merged over the full defaults
    };
    const Case cases[] = {
        {"null section", nullptr, json::object()},
        {"array section", json::array({1, 2}), json::object()},
        {"string section", "on", json::object()},
        {"modbus port dropped",
         {{"modbus_tcp", {{"enabled", true}, {"port", 1502}}}},
         {{"modbus_tcp", {{"enabled", true}}}}},
        {"user access gets ocpp only",
         {{"user_access", {{"mqtt", true}}}},
         {{"user_access", {{"mqtt", true}, {"ocpp", false}}}}},
        {"present mqtt unchanged", {{"mqtt", {{"enabled", true}}}}, {{"mqtt", {{"enabled", true}}}}},
        {"present ocpp unchanged",
         {{"ocpp", {{"enabled", true}, {"version", "2.0.1"}}}},
         {{"ocpp", {{"enabled", true}, {"version", "2.0.1"}}}}},
        {"types kept",
         {{"mqtt", {{"port", "1883"}}}, {"modbus_tcp", "x"}},
         {{"mqtt", {{"port", "1883"}}}, {"modbus_tcp", "x"}}},
    };
    load({{"version", "1.0"}});
    const std::string file = readFile(m_dir.file("config.json"));
    EXPECT_EQ(http::loadProtocolsConfig(), fullDefaults()) << "missing section";
    EXPECT_FALSE(ConfigManager::instance().dirty());
    for (const Case& c : cases) {
        ConfigManager::instance().setSection("protocols", c.section);
        json expected = fullDefaults();
        for (const auto& [key, value] : c.expectedChanges.items()) {
            expected[key] = value;
        }
        EXPECT_EQ(http::loadProtocolsConfig(), expected) << c.what;
        EXPECT_EQ(http::loadProtocolsConfig(), expected) << c.what;
        EXPECT_EQ(ConfigManager::instance().getSection("protocols"), c.section) << c.what;
    }
    EXPECT_EQ(readFile(m_dir.file("config.json")), file);
}

TEST_F(ProtocolsConfigTest, GeneratedDefaultFileReadsAsTheFullDefaults)
{
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    EXPECT_EQ(http::loadProtocolsConfig(), fullDefaults());
}

TEST_F(ProtocolsConfigTest, SaveWritesTheFileAndAFailedSaveKeepsTheSectionInMemory)
{
    load({{"version", "1.0"}, {"device", {{"model", "M"}}}});
    json section = http::loadProtocolsConfig();
    section["mqtt"]["broker_address"] = "10.0.0.2";
    ASSERT_TRUE(http::saveProtocolsConfig(section));
    EXPECT_EQ(stored()["protocols"], section);
    EXPECT_EQ(stored()["device"], (json{{"model", "M"}}));

    // The temporary file of the crash-safe write cannot be made.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("config.json.tmp")));
    section["mqtt"]["broker_address"] = "10.0.0.3";
    LogCapture log;
    EXPECT_FALSE(http::saveProtocolsConfig(section));
    EXPECT_TRUE(log.contains("error", "Failed to save protocols config"));
    EXPECT_EQ(stored()["protocols"]["mqtt"]["broker_address"], "10.0.0.2");
    EXPECT_EQ(http::loadProtocolsConfig()["mqtt"]["broker_address"], "10.0.0.3");
}

}  // namespace
}  // namespace zarn::test
