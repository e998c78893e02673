// ctest-timeout: 180
// The RPC layer over TLS against the strict central system behind an https server: the server
// is checked (authority, name, validity) unless the installer relaxed the checks, profile 2
// sends its Basic authentication inside TLS, and profile 3 shows its client certificate.
#include <gtest/gtest.h>

#include "ocpp/rpc/rpc_client.h"
#include "support/test_certificates.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::rpc;
using zarn::test::CsmsPeer;
using zarn::test::TestCertificates;

class RpcClientTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_TRUE(certs.ok());
        ASSERT_TRUE(certs.addClient("station", "ca", "CP-TLS"));
    }

    RpcConnectSettings settings(int port) const
    {
        RpcConnectSettings s;
        s.version = OcppVersion::V16;
        s.url = "wss://127.0.0.1:" + std::to_string(port) + "/ocpp";
        s.identifier = "CP-TLS";
        s.securityProfile = 2;
        s.basicPassword = "0a1b2c";
        s.caFile = certs.caFile();
        return s;
    }

    nlohmann::json serverTls(const std::string& name, bool requestCert = false) const
    {
        return {{"cert", certs.certFile(name)},
                {"key", certs.keyFile(name)},
                {"ca", certs.caFile()},
                {"requestCert", requestCert}};
    }

    TestCertificates certs;
};

TEST_F(RpcClientTlsTest, ServerChecksRefuseUnlessRelaxed)
{
    struct Case {
        const char* server;
        bool allowInsecure;
        bool skipName;
        bool connects;
    };
    const Case cases[] = {
        {"server", false, false, true},      {"untrusted", false, false, false}, {"untrusted", true, false, true},
        {"wrong-name", false, false, false}, {"wrong-name", false, true, true},  {"wrong-name", true, false, true},
        {"expired", false, false, false},    {"expired", true, false, true},
    };
    for (const Case& c : cases) {
        CsmsPeer csms;
        const int port = csms.listen(serverTls(c.server));
        ASSERT_GT(port, 0);
        RpcConnectSettings s = settings(port);
        s.allowInsecureTls = c.allowInsecure;
        s.skipServerNameCheck = c.skipName;
        RpcClient client;
        EXPECT_EQ(client.connect(s) == stl::ErrorE::Ok, c.connects)
            << c.server << " insecure=" << c.allowInsecure << " skipName=" << c.skipName;
        client.close();
    }
}

TEST_F(RpcClientTlsTest, ProfileTwoSendsBasicInsideTls)
{
    CsmsPeer csms;
    const int port = csms.listen(serverTls("server"));
    ASSERT_GT(port, 0);
    RpcClient client;
    ASSERT_EQ(client.connect(settings(port)), stl::ErrorE::Ok);
    const nlohmann::json* connect = csms.waitEvent("connect", 5000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["password"], "0a1b2c");
    EXPECT_EQ((*connect)["identity"], "CP-TLS");
}

TEST_F(RpcClientTlsTest, ProfileThreeShowsTheClientCertificate)
{
    CsmsPeer csms;
    const int port = csms.listen(serverTls("server", true));
    ASSERT_GT(port, 0);
    RpcConnectSettings s = settings(port);
    s.securityProfile = 3;
    s.basicPassword.clear();
    s.clientCertFile = certs.certFile("station");
    s.clientKeyFile = certs.keyFile("station");
    RpcClient client;
    ASSERT_EQ(client.connect(s), stl::ErrorE::Ok);
    const nlohmann::json* connect = csms.waitEvent("connect", 5000);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ((*connect)["cn"], "CP-TLS");
    EXPECT_TRUE((*connect)["authorization"].is_null());
}

}  // namespace
