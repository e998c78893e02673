// The cloud link client's settings: the load rules of the "cloud_stream" section, the strict
// classification of IP literals, and the address resolution with its "SERVER_IP" fall-back,
// with a scripted resolver in place of the system's.
#include "zarn/cloud_stream_client_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_support.h"

namespace zarn::cloud {
namespace {

using nlohmann::json;

class CloudStreamConfigTest : public ::testing::Test {
protected:
    CloudStreamConfigLoader loader()
    {
        return CloudStreamConfigLoader(cacheFile(), [this](const std::string& host, std::string& ip) {
            asked.push_back(host);
            const auto it = names.find(host);
            if (it == names.end()) {
                return stl::ErrorE::HostNotFound;
            }
            ip = it->second;
            return stl::ErrorE::Ok;
        });
    }
    std::string cacheFile() const { return m_dir.file("SERVER_IP"); }
    std::string cache() const { return test::fileExists(cacheFile()) ? test::readFile(cacheFile()) : "<none>"; }

    test::TempDir m_dir;
    test::LogCapture log;
    std::map<std::string, std::string> names{{"cloud.example.test", "192.0.2.7"}};
    std::vector<std::string> asked;
};

TEST(CloudIpLiteral, OnlyRealAddressesCount)
{
    struct Case {
        const char* text;
        bool literal;
    };
    const Case cases[] = {
        {"127.0.0.1", true},  {"::1", true},         {"2001:db8::7", true},    {"a.b.c.d", false},
        {"host:8080", false}, {"1.2.3", false},      {"256.1.1.1", false},     {"", false},
        {"cloud.x", false},   {"127.0.0.1 ", false}, {"::ffff:1.2.3.4", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isIpLiteral(c.text), c.literal) << c.text;
    }
}

TEST_F(CloudStreamConfigTest, LoadRules)
{
    struct Case {
        const char* what;
        json section;
        stl::ErrorE result;
        std::function<void(const CloudStreamClientConfig&)> check;
    };
    const Case cases[] = {
        {"sizes are raised to 512",
         {{"address", "127.0.0.1"}, {"max_request_size", 100}, {"max_response_size", 600}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) {
             EXPECT_EQ(c.max_request_size, 512U);
             EXPECT_EQ(c.max_response_size, 600U);
         }},
        {"a zero pause becomes 1 s",
         {{"address", "127.0.0.1"}, {"reconnect_timeout_sec", 0}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) { EXPECT_EQ(c.reconnect_timeout_sec, 1U); }},
        {"\"ip\" serves without \"address\"",
         {{"ip", "192.0.2.1"}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) { EXPECT_EQ(c.ip, "192.0.2.1"); }},
        {"\"address\" wins over \"ip\"",
         {{"address", "192.0.2.2"}, {"ip", "192.0.2.1"}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) { EXPECT_EQ(c.ip, "192.0.2.2"); }},
        {"a port as text and one out of range are ignored",
         {{"address", "127.0.0.1"}, {"port", "20021"}, {"max_file_size", -1}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) {
             EXPECT_EQ(c.port, 20020);
             EXPECT_EQ(c.max_file_size, 1073741824U);
         }},
        {"every key of the right type is taken",
         {{"address", "127.0.0.1"},
          {"port", 443},
          {"cert_path", "/c.pem"},
          {"key_path", "/k.pem"},
          {"verify_cert", false},
          {"skip_hostname_check", true},
          {"cert_chain_path", "/ca.pem"}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) {
             EXPECT_EQ(c.port, 443);
             EXPECT_EQ(c.certificateFile("SN1"), "/c.pem");
             EXPECT_EQ(c.keyFile("SN1"), "/k.pem");
             EXPECT_FALSE(c.verify_cert);
             EXPECT_TRUE(c.skip_hostname_check);
             EXPECT_EQ(c.cert_chain_path, "/ca.pem");
         }},
        {"an empty address", {{"address", ""}}, stl::ErrorE::InvalidConfig, nullptr},
        {"port 0", {{"address", "127.0.0.1"}, {"port", 0}}, stl::ErrorE::InvalidConfig, nullptr},
        {"port above 16 bits",
         {{"address", "127.0.0.1"}, {"port", 70000}},
         stl::ErrorE::Ok,
         [](const CloudStreamClientConfig& c) { EXPECT_EQ(c.port, 20020); }},
        {"no log folder", {{"address", "127.0.0.1"}, {"log_dir", ""}}, stl::ErrorE::InvalidConfig, nullptr},
        {"no object", json::array(), stl::ErrorE::InvalidConfig, nullptr},
    };
    for (const Case& c : cases) {
        CloudStreamClientConfig config;
        EXPECT_EQ(loader().load(c.section, config), c.result) << c.what;
        if (c.check) {
            c.check(config);
        }
    }
    EXPECT_TRUE(log.contains("error", "Cloud stream config is not valid."));

    // The record is not reset: a removed key keeps the earlier value.
    CloudStreamClientConfig config;
    ASSERT_EQ(loader().load({{"address", "192.0.2.9"}, {"port", 1234}}, config), stl::ErrorE::Ok);
    ASSERT_EQ(loader().load({{"log_dir", "/tmp"}}, config), stl::ErrorE::Ok);
    EXPECT_EQ(config.address, "192.0.2.9");
    EXPECT_EQ(config.port, 1234);
    EXPECT_EQ(config.certificateFile("SN1"), "../cert/client/SN1.cert.pem");
    EXPECT_EQ(config.keyFile("SN1"), "../cert/client/SN1.key.pem");
}

TEST_F(CloudStreamConfigTest, ResolutionAndTheCachedAddress)
{
    struct Case {
        const char* what;
        const char* address;
        const char* cacheBefore;  // null: no file
        stl::ErrorE result;
        const char* ip;
        const char* cacheAfter;
        bool resolverAsked;
        const char* tlsHostName;
    };
    const Case cases[] = {
        {"an IPv4 literal is taken as it is", "198.51.100.4", nullptr, stl::ErrorE::Ok, "198.51.100.4", "198.51.100.4",
         false, ""},
        {"an IPv6 literal too", "::1", nullptr, stl::ErrorE::Ok, "::1", "::1", false, ""},
        {"a name resolves and is cached", "cloud.example.test", "127.0.0.1", stl::ErrorE::Ok, "192.0.2.7", "192.0.2.7",
         true, "cloud.example.test"},
        {"a name of three dots is a name", "a.b.c.d", "127.0.0.1", stl::ErrorE::Ok, "127.0.0.1", "127.0.0.1", true,
         "a.b.c.d"},
        {"text with a colon is a name", "host:1", nullptr, stl::ErrorE::HostNotFound, "", "<none>", true, "host:1"},
        {"an unresolvable name falls back to the cache", "down.example.test", "127.0.0.1", stl::ErrorE::Ok, "127.0.0.1",
         "127.0.0.1", true, "down.example.test"},
        {"a cached name is refused", "down.example.test", "cloud.example.test", stl::ErrorE::HostNotFound, "",
         "cloud.example.test", true, "down.example.test"},
        {"an empty cache is refused", "down.example.test", "", stl::ErrorE::HostNotFound, "", "", true,
         "down.example.test"},
    };
    for (const Case& c : cases) {
        std::remove(cacheFile().c_str());
        if (c.cacheBefore != nullptr) {
            test::writeFile(cacheFile(), c.cacheBefore);
        }
        asked.clear();
        CloudStreamClientConfig config;
        config.address = c.address;
        EXPECT_EQ(loader().resolve(config), c.result) << c.what;
        EXPECT_EQ(config.ip, c.ip) << c.what;
        EXPECT_EQ(cache(), c.cacheAfter) << c.what;
        EXPECT_EQ(!asked.empty(), c.resolverAsked) << c.what;
        EXPECT_EQ(config.tlsHostName(), c.tlsHostName) << c.what;
    }
    EXPECT_TRUE(log.contains("warning", "Using cached server IP: 127.0.0.1"));
    EXPECT_TRUE(log.contains("warning", "Cached server IP is invalid: cloud.example.test"));
    EXPECT_TRUE(log.contains("error", "No cached server IP available, cannot connect"));

    // Through load: the failure is HostNotFound, the address stays unresolved and the other keys
    // are read (the certificate settings are reported on).
    CloudStreamClientConfig config;
    std::remove(cacheFile().c_str());
    EXPECT_EQ(loader().load({{"address", "down.example.test"}, {"max_request_size", 9999}}, config),
              stl::ErrorE::HostNotFound);
    EXPECT_EQ(config.max_request_size, 9999U);
    EXPECT_EQ(config.ip, "");
    EXPECT_TRUE(log.contains("error", "Failed to resolve server address: down.example.test"));
}

TEST_F(CloudStreamConfigTest, TheCacheIsRewrittenOnlyWhenTheAddressChanges)
{
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    struct Case {
        const char* cacheBefore;
        const char* address;
        bool rewritten;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.2", true},
        {"127.0.0.1\n", "127.0.0.1", true},  // not the same text
        {"192.0.2.7", "cloud.example.test", false},
    };
    for (const Case& c : cases) {
        test::writeFile(cacheFile(), c.cacheBefore);
        std::filesystem::last_write_time(cacheFile(), old);
        CloudStreamClientConfig config;
        config.address = c.address;
        ASSERT_EQ(loader().resolve(config), stl::ErrorE::Ok) << c.address;
        EXPECT_EQ(cache(), config.ip) << c.address;
        EXPECT_EQ(std::filesystem::last_write_time(cacheFile()) != old, c.rewritten)
            << c.cacheBefore << " " << c.address;
    }
}

}  // namespace
}  // namespace zarn::cloud
