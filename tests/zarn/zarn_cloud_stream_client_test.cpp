// The cloud link client's settings as the service sees them: configLoad() on the configuration
// file, and the connection status, which names a missing certificate, key or CA chain of the
// next connection; and its reading of the server's "sync_versions" object.
#include "zarn/zarn_cloud_stream_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn {
namespace {

using nlohmann::json;
using StatusE = CloudStreamClient::ConnectionStatusE;

class CloudStreamClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        for (const char* name : {"device.crt", "device.key", "ca.pem"}) {
            test::writeFile(m_dir.file(name), "-----");
        }
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(CloudStreamClientTest, TheStatusNamesMissingFilesOfTheNextConnection)
{
    struct Case {
        const char* what;
        const char* cert;
        const char* key;
        const char* ca;
        bool verify;
        StatusE status;
    };
    const Case cases[] = {
        {"all present", "device.crt", "device.key", "ca.pem", true, StatusE::Disconnected},
        {"no certificate", "missing.crt", "device.key", "ca.pem", true, StatusE::CertificateNotFound},
        {"no key", "device.crt", "missing.key", "ca.pem", true, StatusE::CertificateNotFound},
        {"no CA chain", "device.crt", "device.key", "missing.pem", true, StatusE::CertificateNotFound},
        {"no CA chain needed without verification", "device.crt", "device.key", "missing.pem", false,
         StatusE::Disconnected},
        {"paths built from the folders need the serial number", "", "", "ca.pem", true, StatusE::CertificateNotFound},
    };
    for (const Case& c : cases) {
        const auto file = [this](const char* name) { return *name != 0 ? m_dir.file(name) : std::string(); };
        ConfigManager::instance().setSection("cloud_stream", {{"address", "127.0.0.1"},
                                                              {"cert_path", file(c.cert)},
                                                              {"key_path", file(c.key)},
                                                              {"cert_dir", m_dir.path()},
                                                              {"private_key_dir", m_dir.path()},
                                                              {"cert_chain_path", file(c.ca)},
                                                              {"verify_cert", c.verify}});
        CloudStreamClient client;
        ASSERT_EQ(client.configLoad(), stl::ErrorE::Ok) << c.what;
        EXPECT_EQ(client.connectionStatus(), static_cast<int>(c.status)) << c.what;
    }
}

TEST_F(CloudStreamClientTest, TheGeneratedSectionIsRefusedAndAnIpIsCached)
{
    CloudStreamClient client;
    EXPECT_EQ(client.configLoad(), stl::ErrorE::InvalidConfig) << "the generated address is empty";
    EXPECT_FALSE(test::fileExists(m_dir.file("SERVER_IP")));
    ConfigManager::instance().setSection("cloud_stream", {{"address", "192.0.2.44"}, {"port", 20021}});
    ASSERT_EQ(client.configLoad(), stl::ErrorE::Ok);
    EXPECT_EQ(client.config().ip, "192.0.2.44");
    EXPECT_EQ(client.config().port, 20021);
    EXPECT_EQ(test::readFile(m_dir.file("SERVER_IP")), "192.0.2.44");
}

ServerSyncVersions held()
{
    ServerSyncVersions versions;
    versions.config = 1;
    versions.timer = 2;
    versions.rfid_card = 3;
    versions.energymeter = 4;
    versions.evse = 5;
    versions.rfid_card_reader = 6;
    return versions;
}

std::vector<uint64_t> fields(const ServerSyncVersions& v)
{
    return {v.config, v.timer, v.rfid_card, v.energymeter, v.evse, v.rfid_card_reader};
}

TEST(ServerSyncVersionsTest, KeysPresentAsUnsignedNumbersAreCopiedTheOthersKept)
{
    struct Case {
        const char* name;
        const char* object;
        std::vector<uint64_t> expected;
        size_t warnings;
    };
    // The objects as they arrive: parsed from the wire.
    const Case cases[] = {
        {"all six",
         R"({"config":30,"timer":31,"rfid_card":32,"energymeter":33,"evse":34,"rfid_card_reader":35})",
         {30, 31, 32, 33, 34, 35},
         0},
        {"empty object", "{}", {1, 2, 3, 4, 5, 6}, 0},
        {"one key", R"({"evse":0})", {1, 2, 3, 4, 0, 6}, 0},
        {"unknown keys are ignored", R"({"led":9,"config":10})", {10, 2, 3, 4, 5, 6}, 0},
        {"the largest number", R"({"timer":18446744073709551615})", {1, 18446744073709551615ULL, 3, 4, 5, 6}, 0},
        {"negative, float, text, null, bool and object are skipped",
         R"({"config":-1,"timer":2.5,"rfid_card":"7","energymeter":null,"evse":true,"rfid_card_reader":{}})",
         {1, 2, 3, 4, 5, 6},
         6},
        {"a bad key beside a good one", R"({"config":"x","evse":77})", {1, 2, 3, 4, 77, 6}, 1},
    };
    for (const Case& c : cases) {
        ServerSyncVersions versions = held();
        test::LogCapture log;
        EXPECT_TRUE(readServerSyncVersions(json::parse(c.object), versions)) << c.name;
        EXPECT_EQ(fields(versions), c.expected) << c.name;
        EXPECT_TRUE(versions.received) << c.name;
        EXPECT_EQ(log.count("warning", "is not an unsigned number"), c.warnings) << c.name;
    }
}

TEST(ServerSyncVersionsTest, AnythingButAnObjectChangesNothing)
{
    for (const json& value : {json(nullptr), json(5), json("sync"), json::array({1, 2})}) {
        ServerSyncVersions versions = held();
        EXPECT_FALSE(readServerSyncVersions(value, versions)) << value.dump();
        EXPECT_EQ(fields(versions), fields(held()));
        EXPECT_FALSE(versions.received);
    }
}

}  // namespace
}  // namespace zarn
