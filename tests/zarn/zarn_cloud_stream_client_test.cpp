// The cloud link client's settings as the service sees them: configLoad() on the configuration
// file, and the connection status, which names a missing certificate, key or CA chain of the
// next connection.
#include "zarn/zarn_cloud_stream_client.h"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace zarn
