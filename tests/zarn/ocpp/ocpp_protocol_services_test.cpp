// The OCPP 1.6 wrapper over its service: the settings it starts the service on (the version
// subsection over the "ocpp" object, the station's vendor and model), and its answers while the
// service runs, is still connecting and is stopped.
#include "zarn/ocpp/ocpp_protocol_services.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "zarn/config_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;
using protocol::IProtocolService;
using protocol::ProtocolConnectionStatusE;

class OcppProtocolServicesTest : public ::testing::Test {
protected:
    // The sections given; "protocols" and "device" default to empty ones.
    void load(const json& sections)
    {
        writeFile(m_dir.file("config.json"), json{{"version", "1.0"}}.dump());
        ConfigManager& config = ConfigManager::instance();
        config.init("./config.json");  // once per process; later calls keep the first
        for (const char* name : {"protocols", "device"}) {
            config.setSection(name, sections.value(name, json::object()));
        }
    }

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
};

TEST_F(OcppProtocolServicesTest, SettingsAreTheOcppObjectWithItsVersionSubsectionOverItAndTheStationIdentity)
{
    const json ocpp = {{"enabled", true},
                       {"version", "1.6"},
                       {"station_id", "ST"},
                       {"server_url", "ws://top/ocpp"},
                       {"ocpp16", {{"server_url", "ws://v16/ocpp"}, {"authorization_key", "k16"}}},
                       {"ocpp20", {{"server_url", "ws://v20/ocpp"}, {"only20", 1}}}};
    struct Case {
        const char* what;
        json device;
        const char* vendor;
        const char* model;
    };
    const Case cases[] = {
        {"no identity in the device section", json::object(), "ZARN tech", "Vireo"},
        {"the device's own identity", {{"vendor", "Acme"}, {"model", "Volt 2"}}, "Acme", "Volt 2"},
    };
    for (const Case& c : cases) {
        load({{"protocols", {{"ocpp", ocpp}}}, {"device", c.device}});
        const json settings = protocol::ocppServiceSettings("ocpp16");
        EXPECT_EQ(settings.value("server_url", ""), "ws://v16/ocpp") << c.what;
        EXPECT_EQ(settings.value("authorization_key", ""), "k16") << c.what;
        EXPECT_EQ(settings.value("station_id", ""), "ST") << c.what;
        EXPECT_FALSE(settings.contains("only20")) << c.what << ": the other version's members stay out";
        EXPECT_EQ(settings.value("vendor", ""), c.vendor) << c.what;
        EXPECT_EQ(settings.value("model", ""), c.model) << c.what;
    }
    EXPECT_EQ(protocol::ocppServiceSettings("ocpp20").value("server_url", ""), "ws://v20/ocpp");
}

TEST_F(OcppProtocolServicesTest, StoppedWrapperAnswersWithoutItsService)
{
    load({{"protocols", {{"ocpp", {{"enabled", false}, {"version", "1.6"}}}}}});
    protocol::Ocpp16ProtocolService wrapper;
    EXPECT_FALSE(wrapper.running());
    EXPECT_EQ(wrapper.authorizeIdTag(stl::String("CARD"), IProtocolService::IdTokenTypeE::Iso14443),
              IProtocolService::kAuthorizeNotAvailable);
    EXPECT_TRUE(wrapper.applyConfig(json::object())) << "takes effect at the next start";
    EXPECT_FALSE(wrapper.running()) << "nothing started";
    EXPECT_EQ(wrapper.connectionStatus(), ProtocolConnectionStatusE::Disconnected);
    EXPECT_FALSE(wrapper.start());
    EXPECT_EQ(wrapper.lastError(), stl::String("OCPP disabled in config"));
}

TEST_F(OcppProtocolServicesTest, StartedWrapperRunsItsServiceUntilStoppedAndAnswersCardsByItsLink)
{
    // Nothing listens on port 1: the service runs and keeps connecting.
    load({{"protocols",
           {{"ocpp",
             {{"enabled", true},
              {"version", "1.6"},
              {"station_id", "ST"},
              {"ocpp16", {{"server_url", "ws://127.0.0.1:1/ocpp"}}}}}}}});
    protocol::Ocpp16ProtocolService wrapper;
    ASSERT_TRUE(wrapper.start());
    EXPECT_TRUE(wrapper.running());
    EXPECT_EQ(wrapper.lastError(), stl::String());
    EXPECT_EQ(wrapper.connectionStatus(), ProtocolConnectionStatusE::Connecting);
    EXPECT_TRUE(wrapper.start()) << "a second start is a no-op";
    // Once the worker has made the charge point, a card gets "not connected" at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t answer = IProtocolService::kAuthorizeNotAvailable;
    while (answer == IProtocolService::kAuthorizeNotAvailable && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = wrapper.authorizeIdTag(stl::String("CARD"), IProtocolService::IdTokenTypeE::Iso14443);
    }
    EXPECT_EQ(answer, IProtocolService::kAuthorizeNotConnected);
    EXPECT_TRUE(wrapper.applyConfig(json::object())) << "a restart on the same settings";
    EXPECT_TRUE(wrapper.running());

    const auto begun = std::chrono::steady_clock::now();
    wrapper.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5))
        << "the registration wait ends at the stop";
    EXPECT_FALSE(wrapper.running());
    EXPECT_EQ(wrapper.connectionStatus(), ProtocolConnectionStatusE::Disconnected);
    EXPECT_EQ(wrapper.authorizeIdTag(stl::String("CARD"), IProtocolService::IdTokenTypeE::Iso14443),
              IProtocolService::kAuthorizeNotAvailable);
    wrapper.destroy();
    EXPECT_FALSE(wrapper.running());
}

}  // namespace
}  // namespace zarn::test
