// Start and stop of the registered protocol services: which services the station start brings up
// under which settings, the one-OCPP-version rule, and the sessions a stopped service ends.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fakes/fake_protocol_service.h"
#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"
#include "zarn/config_manager.h"
#include "zarn/protocol/protocol_proxy_manager.h"

namespace zarn::protocol {
namespace {

using nlohmann::json;

class ProtocolControlTest : public test::CPRegistryTest {
protected:
    void SetUp() override
    {
        CPRegistryTest::SetUp();
        ConfigManager::instance().setSection("cloud_stream", {{"address", "cloud.example.test"}});
        const std::pair<ProtocolTypeE, const char*> services[] = {
            {ProtocolTypeE::CloudStream, "cloud_stream"},
            {ProtocolTypeE::Ocpp16, "ocpp16"},
            {ProtocolTypeE::Ocpp201, "ocpp21"},
            {ProtocolTypeE::ModbusTcp, "modbus_tcp"},
            {ProtocolTypeE::Mqtt, "mqtt"},
        };
        for (const auto& service : services) {
            auto fake = stl::makeUnique<test::FakeProtocolService>(service.first, service.second);
            fake->setRunning(false);  // a registered service runs only once started
            m_services.push_back(fake.get());
            manager().registerService(std::move(fake));
        }
    }

    static ProtocolProxyManager& manager() { return ProtocolProxyManager::instance(); }

    std::set<ProtocolTypeE> runningTypes() const
    {
        std::set<ProtocolTypeE> types;
        for (const test::FakeProtocolService* service : m_services) {
            if (service->running()) {
                types.insert(service->type());
            }
        }
        return types;
    }

    std::vector<test::FakeProtocolService*> m_services;
};

TEST_F(ProtocolControlTest, StationStartBringsUpTheCloudLinkAndWhatTheSettingsEnable)
{
    using T = ProtocolTypeE;
    struct Case {
        const char* protocols;
        std::set<ProtocolTypeE> started;
    };
    const Case cases[] = {
        {"{}", {T::CloudStream}},
        {R"({"ocpp":{"enabled":true}})", {T::CloudStream, T::Ocpp16}},
        {R"({"ocpp":{"enabled":true,"version":"1.6"}})", {T::CloudStream, T::Ocpp16}},
        {R"({"ocpp":{"enabled":true,"version":"2.0.1"}})", {T::CloudStream, T::Ocpp201}},
        {R"({"ocpp":{"enabled":true,"version":"2.0"}})", {T::CloudStream}},    // exact versions only
        {R"({"ocpp":{"enabled":"true","version":"1.6"}})", {T::CloudStream}},  // a text is no flag
        {R"({"ocpp":{"enabled":false,"version":"1.6"}})", {T::CloudStream}},
        {R"({"modbus_tcp":{"enabled":true},"mqtt":{"enabled":true}})", {T::CloudStream, T::ModbusTcp, T::Mqtt}},
        {R"({"mqtt":[true]})", {T::CloudStream}},
    };
    for (const Case& c : cases) {
        ConfigManager::instance().setSection("protocols", json::parse(c.protocols));
        manager().startAll();
        EXPECT_EQ(runningTypes(), c.started) << c.protocols;
        manager().stopAll();
        EXPECT_TRUE(runningTypes().empty()) << c.protocols;
    }
}

TEST_F(ProtocolControlTest, StationStartLeavesTheCloudLinkOffWhileItNamesNoServer)
{
    ConfigManager::instance().setSection("protocols", json::parse(R"({"mqtt":{"enabled":true}})"));
    for (const char* cloud : {R"({"address":""})", "{}", R"({"address":null})"}) {
        ConfigManager::instance().setSection("cloud_stream", json::parse(cloud));
        manager().startAll();
        EXPECT_EQ(runningTypes(), std::set<ProtocolTypeE>{ProtocolTypeE::Mqtt}) << cloud;
        manager().stopAll();
    }
}

TEST_F(ProtocolControlTest, StartingOneOcppVersionDestroysTheOther)
{
    ConfigManager::instance().setSection("protocols", json::parse(R"({"ocpp":{"enabled":true,"version":"1.6"}})"));
    ASSERT_TRUE(manager().startService(ProtocolTypeE::Ocpp16));
    ConfigManager::instance().setSection("protocols", json::parse(R"({"ocpp":{"enabled":true,"version":"2.0.1"}})"));
    test::LogCapture log;
    ASSERT_TRUE(manager().startService(ProtocolTypeE::Ocpp201));
    EXPECT_EQ(runningTypes(), (std::set<ProtocolTypeE>{ProtocolTypeE::Ocpp201}));
    EXPECT_TRUE(
        log.contains("warning", "ProtocolProxyManager: destroying ocpp16 — cannot run concurrently with ocpp21"));
    EXPECT_TRUE(manager().startService(ProtocolTypeE::Ocpp201)) << "already running";
}

// A start of a version the stored settings do not enable and select is refused before the
// running service of the other version is touched.
TEST_F(ProtocolControlTest, AnOcppStartTheSettingsDoNotSelectLeavesTheOtherVersionRunning)
{
    ConfigManager::instance().setSection("protocols", json::parse(R"({"ocpp":{"enabled":true,"version":"1.6"}})"));
    ASSERT_TRUE(manager().startService(ProtocolTypeE::Ocpp16));
    const test::FakeProtocolService* ocpp16 = m_services[1];
    const test::FakeProtocolService* ocpp201 = m_services[2];
    const char* refused[] = {
        R"({"ocpp":{"enabled":true,"version":"1.6"}})",
        R"({"ocpp":{"enabled":false,"version":"2.0.1"}})",
        R"({"ocpp":{"enabled":true,"version":"2.1"}})",
        R"({"ocpp":{"enabled":"true","version":"2.0.1"}})",
        R"({"ocpp":[true]})",
        "{}",
    };
    for (const char* protocols : refused) {
        ConfigManager::instance().setSection("protocols", json::parse(protocols));
        EXPECT_FALSE(manager().startService(ProtocolTypeE::Ocpp201)) << protocols;
        EXPECT_EQ(runningTypes(), (std::set<ProtocolTypeE>{ProtocolTypeE::Ocpp16})) << protocols;
    }
    EXPECT_EQ(ocpp16->calls().destroys, 0);
    EXPECT_EQ(ocpp16->calls().stops, 1) << "only the stop before its own start";
    EXPECT_EQ(ocpp201->calls().starts, 0);
}

TEST_F(ProtocolControlTest, UnregisteredTypesAreRefused)
{
    test::LogCapture log;
    EXPECT_FALSE(manager().startService(static_cast<ProtocolTypeE>(9)));
    EXPECT_TRUE(log.contains("warning", "ProtocolProxyManager: service type 9 not registered"));
    EXPECT_FALSE(manager().stopService(static_cast<ProtocolTypeE>(9)));
}

TEST_F(ProtocolControlTest, StoppingOneServiceEndsTheSessionsItAuthorizedAndStopAllEndsNone)
{
    const std::pair<uint32_t, cp::common::AuthorizedByE> sessions[] = {
        {1, cp::common::AuthorizedByE::Remote},
        {2, cp::common::AuthorizedByE::OCPP},
        {3, cp::common::AuthorizedByE::RFID},
        {4, cp::common::AuthorizedByE::Modbus},
    };
    for (const auto& session : sessions) {
        addCP(session.first);
        withCP(session.first, [&](cp::RegisteredCP& record) {
            record.status.authorized.set(true);
            record.status.authorized_by.set(session.second);
        });
    }
    ConfigManager::instance().setSection("protocols", json::parse(R"({"modbus_tcp":{"enabled":true}})"));
    manager().startAll();
    manager().stopAll();
    for (const auto& session : sessions) {
        EXPECT_TRUE(snapshot(session.first).status.authorized.get()) << "the station stop ends no session";
    }

    manager().startAll();
    EXPECT_TRUE(manager().stopService(ProtocolTypeE::CloudStream));
    EXPECT_FALSE(snapshot(1).status.authorized.get()) << "the cloud link's remote session";
    EXPECT_TRUE(snapshot(2).status.authorized.get());
    EXPECT_TRUE(snapshot(3).status.authorized.get());
    EXPECT_TRUE(snapshot(4).status.authorized.get());
    EXPECT_TRUE(manager().stopService(ProtocolTypeE::ModbusTcp));
    EXPECT_FALSE(snapshot(4).status.authorized.get());
    EXPECT_TRUE(manager().stopService(ProtocolTypeE::Ocpp16)) << "registered, not running";
    EXPECT_TRUE(snapshot(2).status.authorized.get()) << "a service that does not run ends nothing";
}

TEST_F(ProtocolControlTest, StatusListsEveryServiceInTypeOrderWithItsSettingsFlag)
{
    ConfigManager::instance().setSection(
        "protocols", json::parse(R"({"ocpp":{"enabled":true,"version":"2.0.1"},"mqtt":{"enabled":"true"}})"));
    ASSERT_TRUE(manager().startService(ProtocolTypeE::Mqtt));
    const json status = manager().getStatus();
    const char* names[] = {"cloud_stream", "ocpp16", "ocpp21", "modbus_tcp", "mqtt"};
    const bool enabled[] = {false, false, true, false, false};
    ASSERT_EQ(status["protocols"].size(), 5U) << status.dump();
    for (size_t i = 0; i < 5; ++i) {
        const json& entry = status["protocols"][i];
        EXPECT_EQ(entry["type"], names[i]);
        EXPECT_EQ(entry["enabled"], enabled[i]) << names[i];
        EXPECT_EQ(entry["running"], i == 4) << names[i];
        EXPECT_EQ(entry["connection_status"], i == 4 ? "Connected" : "Disconnected") << names[i];
        EXPECT_EQ(entry["last_error"], "");
        EXPECT_EQ(entry["uptime_sec"], 0U);
    }
    // The cloud link's flag is its own key of the section, whatever starts it.
    ConfigManager::instance().setSection("protocols", json::parse(R"({"cloud_stream":{"enabled":true}})"));
    EXPECT_EQ(manager().getStatus()["protocols"][0]["enabled"], true);
}

TEST_F(ProtocolControlTest, ReadersTestsAndSettingsReachOnlyRegisteredServices)
{
    const char* seen = nullptr;
    EXPECT_TRUE(manager().withServiceConst(ProtocolTypeE::Mqtt,
                                           [&](const IProtocolService& service) { seen = service.name(); }));
    EXPECT_STREQ(seen, "mqtt");
    EXPECT_FALSE(manager().withServiceConst(static_cast<ProtocolTypeE>(7),
                                            [&](const IProtocolService&) { ADD_FAILURE() << "no service of type 7"; }));
    EXPECT_THROW(manager().withServiceConst(ProtocolTypeE::Mqtt, {}), std::bad_function_call);

    EXPECT_EQ(manager().testConnection(static_cast<ProtocolTypeE>(7), "ws://x", "CP1", 10000),
              (json{{"success", false}, {"message", "Protocol service not registered"}}));
    EXPECT_EQ(manager().testConnection(ProtocolTypeE::ModbusTcp, "ws://x", "CP1", 10000)["message"],
              "Test connection not supported for this protocol");
    EXPECT_FALSE(manager().applyConfig(static_cast<ProtocolTypeE>(7), json::object()));
    EXPECT_FALSE(manager().applyConfig(ProtocolTypeE::ModbusTcp, json::object())) << "the fake applies nothing";
}

}  // namespace
}  // namespace zarn::protocol
