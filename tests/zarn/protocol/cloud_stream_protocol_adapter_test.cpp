// The cloud link behind the protocol-service interface: it starts only when the "cloud_stream"
// section names a server, and otherwise says that it is not configured.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/protocol/cloud_stream_protocol_adapter.h"

namespace zarn::protocol {
namespace {

using nlohmann::json;

class CloudStreamAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(CloudStreamAdapterTest, StartsOnlyWhenTheSectionNamesAServer)
{
    EXPECT_EQ(ConfigManager::instance().getSection("cloud_stream")["address"], "") << "the generated default";
    struct Case {
        const char* section;
        bool starts;
        const char* lastError;
    };
    const char* unnamed = "Cloud server address not configured";
    const Case cases[] = {
        {R"({"address":"","port":20020})", false, unnamed},  // the generated document
        {R"({})", false, unnamed},
        {R"({"address":5})", false, unnamed},
        {R"({"address":"","ip":"127.0.0.1"})", false, unnamed},  // an address text, even empty, wins over "ip"
        // A name that does not resolve (yet) still starts the link, which retries it.
        {R"({"address":"cloud.example.test"})", true, "Cloud server address does not resolve"},
        {R"({"ip":"127.0.0.1","port":1})", true, ""},  // nothing listens there
        {R"({"address":7,"ip":"127.0.0.1","port":1})", true, ""},
        {R"({"address":"127.0.0.1","port":0})", false, "Cloud stream config is not valid."},
    };
    for (const Case& c : cases) {
        ConfigManager::instance().setSection("cloud_stream", json::parse(c.section));
        CloudStreamClient client;
        CloudStreamProtocolAdapter adapter(client);
        test::LogCapture log;
        EXPECT_EQ(adapter.start(), c.starts) << c.section;
        EXPECT_EQ(adapter.running(), c.starts) << c.section;
        EXPECT_EQ(client.running(), c.starts) << c.section;
        EXPECT_EQ(adapter.lastError(), c.lastError) << c.section;
        if (c.lastError == unnamed) {
            EXPECT_TRUE(log.contains("info", "[CLOUD] Cloud server address not configured, the cloud link stays off"))
                << c.section;
        }
        adapter.stop();
    }
}

}  // namespace
}  // namespace zarn::protocol
