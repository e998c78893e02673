// The cloud link's endpoints over the API, with the link registered as a fake protocol service
// in the protocol services manager, as the service root registers the real one.
#include "zarn/http/cloud_endpoints.h"

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/cp_api_fixture.h"
#include "zarn/config_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using protocol::ProtocolTypeE;

class CloudEndpointsTest : public CPApiTest {
protected:
    void SetUp() override
    {
        CPApiTest::SetUp();
        auto fake = stl::makeUnique<FakeProtocolService>(ProtocolTypeE::CloudStream, "cloud_stream");
        fake->setRunning(false);
        link = fake.get();
        protocol::ProtocolProxyManager::instance().registerService(std::move(fake));
    }

    json storedSection() const { return ConfigManager::instance().getSection("cloud_stream"); }

    FakeProtocolService* link = nullptr;
};

TEST_F(CloudEndpointsTest, StatusStartAndStop)
{
    Reply reply = get("/cloud/status");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, (json{{"status", "disconnected"}, {"running", false}}));

    reply = post("/cloud/start", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, (json{{"success", true}, {"message", "Cloud service started"}}));
    EXPECT_EQ(get("/cloud/status").json["running"], true);

    reply = post("/cloud/stop", json::object());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, (json{{"success", true}, {"message", "Cloud service stopped"}}));
    EXPECT_EQ(get("/cloud/status").json["running"], false);

    link->setStartResult(false);
    reply = post("/cloud/start", json::object());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json, (json{{"success", false}, {"message", "Failed to start cloud service"}}));
    EXPECT_EQ(reply.json.size(), 2U);
    EXPECT_FALSE(storedSection().contains("enabled")) << "start and stop leave the switch alone";
}

TEST_F(CloudEndpointsTest, TheStoredSwitchReads)
{
    struct Case {
        const char* what;
        json section;
        bool flag;
    };
    const Case cases[] = {
        {"missing key", json::object(), true},
        {"a text reads as on", {{"enabled", "yes"}}, true},
        {"false", {{"enabled", false}}, false},
        {"true", {{"enabled", true}}, true},
    };
    for (const Case& c : cases) {
        ConfigManager::instance().setSection("cloud_stream", c.section);
        const Reply reply = get("/cloud/config");
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.json, (json{{"zarn_info_communication", c.flag}})) << c.what;
    }
}

TEST_F(CloudEndpointsTest, WritingTheSwitchSavesAndRestartsOrStops)
{
    struct Case {
        const char* what;
        std::string body;
        int status;
        json reply;
        json stored;  // "enabled" afterwards; null: absent
        bool running;
    };
    const Case cases[] = {
        {"an empty object switches on and starts", "{}", 200,
         json{{"success", true}, {"zarn_info_communication", true}}, true, true},
        {"false stops", R"({"zarn_info_communication":false})", 200,
         json{{"success", true}, {"zarn_info_communication", false}}, false, false},
        {"true starts again", R"({"zarn_info_communication":true})", 200,
         json{{"success", true}, {"zarn_info_communication", true}}, true, true},
    };
    for (const Case& c : cases) {
        const Reply reply = postRaw("/cloud/config", c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.json, c.reply) << c.what;
        EXPECT_EQ(storedSection()["enabled"], c.stored) << c.what;
        EXPECT_EQ(json::parse(readFile(m_dir.file("config.json")))["cloud_stream"]["enabled"], c.stored) << c.what;
        EXPECT_EQ(link->running(), c.running) << c.what;
    }

    // Refusals change nothing: a flag that is no boolean, a body that is no object, a failed save.
    const int starts = link->calls().starts;
    for (const char* body : {R"({"zarn_info_communication":"no"})", "[1]", "{"}) {
        const Reply reply = postRaw("/cloud/config", body);
        EXPECT_EQ(reply.status, 500) << body;
        EXPECT_EQ(reply.json.value("success", true), false) << body;
        EXPECT_TRUE(reply.json["error"].is_string()) << body;
    }
    EXPECT_NE(postRaw("/cloud/config", R"({"zarn_info_communication":"no"})")
                  .json["error"]
                  .get<std::string>()
                  .find("type must be boolean"),
              std::string::npos);
    breakConfigSaves();
    const Reply failed = post("/cloud/config", {{"zarn_info_communication", false}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json, (json{{"success", false}, {"error", "Failed to save configuration"}}));
    repairConfigSaves();
    EXPECT_EQ(storedSection()["enabled"], true);
    EXPECT_TRUE(link->running());
    EXPECT_EQ(link->calls().starts, starts);
}

TEST_F(CloudEndpointsTest, StartAllHonoursTheSwitch)
{
    struct Case {
        json section;
        bool started;
    };
    const Case cases[] = {
        {json{{"address", "127.0.0.1"}}, true},
        {json{{"address", "127.0.0.1"}, {"enabled", false}}, false},
        {json{{"address", "127.0.0.1"}, {"enabled", true}}, true},
        {json{{"address", ""}}, false},
    };
    for (const Case& c : cases) {
        link->stop();
        ConfigManager::instance().setSection("cloud_stream", c.section);
        protocol::ProtocolProxyManager::instance().startAll();
        EXPECT_EQ(link->running(), c.started) << c.section.dump();
    }
}

}  // namespace
}  // namespace zarn::test
