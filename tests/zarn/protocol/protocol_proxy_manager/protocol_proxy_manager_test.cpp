// The protocol services manager's register and look-up, and the connection status texts.
#include "zarn/protocol/protocol_proxy_manager.h"

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"
#include "support/log_capture.h"

namespace zarn::protocol {
namespace {

using test::FakeProtocolService;

TEST(ProtocolProxyManager, ServicesAreFiledAndFoundByTheirType)
{
    ProtocolProxyManager& manager = ProtocolProxyManager::instance();
    EXPECT_EQ(manager.getService(ProtocolTypeE::Ocpp16), nullptr);
    EXPECT_TRUE(manager.registeredTypes().empty());

    test::LogCapture log;
    auto* v201 = new FakeProtocolService(ProtocolTypeE::Ocpp201, "ocpp21");
    auto* v16 = new FakeProtocolService(ProtocolTypeE::Ocpp16, "ocpp16");
    manager.registerService(stl::UniquePtr<IProtocolService>(v201));
    manager.registerService(stl::UniquePtr<IProtocolService>(v16));
    manager.registerService(stl::UniquePtr<IProtocolService>());  // ignored
    EXPECT_TRUE(log.contains("info", "ProtocolProxyManager: registering service 'ocpp16'"));
    EXPECT_EQ(manager.getService(ProtocolTypeE::Ocpp16), v16);
    EXPECT_EQ(manager.getService(ProtocolTypeE::Ocpp201), v201);
    EXPECT_EQ(manager.getService(ProtocolTypeE::Mqtt), nullptr);
    EXPECT_EQ(manager.registeredTypes(), (std::vector<ProtocolTypeE>{ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp201}));

    // A second service of one type takes the place of the first.
    auto* replacement = new FakeProtocolService(ProtocolTypeE::Ocpp16, "ocpp16");
    manager.registerService(stl::UniquePtr<IProtocolService>(replacement));
    EXPECT_EQ(manager.getService(ProtocolTypeE::Ocpp16), replacement);
    EXPECT_EQ(manager.registeredTypes().size(), 2U);
}

// A service that relies on the interface's defaults.
class MinimalService final : public IProtocolService {
public:
    bool start() override { return true; }
    void stop() override {}
    bool running() const override { return true; }
    stl::ErrorE configLoad() override { return stl::ErrorE::Ok; }
    stl::ErrorE configSave() const override { return stl::ErrorE::Ok; }
    ProtocolTypeE type() const override { return ProtocolTypeE::ModbusTcp; }
    const char* name() const override { return "modbus_tcp"; }
    ProtocolConnectionStatusE connectionStatus() const override { return ProtocolConnectionStatusE::Connected; }
    nlohmann::json statusJson() const override { return {}; }
    nlohmann::json configJson() const override { return {}; }
    bool applyConfig(const nlohmann::json&) override { return false; }
};

TEST(ProtocolService, DefaultsAnswerNotAvailableAndNoTest)
{
    MinimalService service;
    EXPECT_EQ(service.authorizeIdTag("04AA", IProtocolService::IdTokenTypeE::Iso14443),
              IProtocolService::kAuthorizeNotAvailable);
    EXPECT_EQ(service.uptimeSec(), 0U);
    EXPECT_TRUE(service.lastError().empty());
    EXPECT_EQ(service.testConnection("wss://x", "CP1", 1000),
              (nlohmann::json{{"success", false}, {"message", "Test connection not supported for this protocol"}}));
}

TEST(ProtocolService, ConnectionStatusTexts)
{
    const std::pair<uint32_t, const char*> texts[] = {{0, "Disconnected"}, {1, "Connecting"}, {2, "Connected"},
                                                      {3, "Rejected"},     {4, "Error"},      {5, "Unknown"}};
    for (const auto& [value, text] : texts) {
        EXPECT_STREQ(protocolConnectionStatusToString(static_cast<ProtocolConnectionStatusE>(value)), text);
    }
}

}  // namespace
}  // namespace zarn::protocol
