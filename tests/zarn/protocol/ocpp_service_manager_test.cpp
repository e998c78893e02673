// The OCPP facade: which service a version text names, and what it reports for a service that is
// missing or answers a status outside the known ones.
#include "zarn/protocol/ocpp_service_manager.h"

#include <gtest/gtest.h>

#include "fakes/fake_protocol_service.h"

namespace zarn::test {
namespace {

using protocol::ProtocolConnectionStatusE;
using protocol::ProtocolTypeE;

TEST(OcppServiceManager, AnUnregisteredServiceIsStoppedAndDisconnected)
{
    const OcppServiceManager facade;
    for (const char* version : {"1.6", "2.1", "2.0.1", ""}) {
        EXPECT_FALSE(facade.running(version)) << version;
        EXPECT_EQ(facade.connectionStatus(version), ProtocolConnectionStatusE::Disconnected) << version;
    }
}

TEST(OcppServiceManager, TheVersionTextNamesTheServiceAsked)
{
    auto fakes = registerFakeProtocolServices();
    fakes[ProtocolTypeE::Ocpp16]->setConnectionStatus(ProtocolConnectionStatusE::Rejected);
    fakes[ProtocolTypeE::Ocpp201]->setRunning(true);
    fakes[ProtocolTypeE::Ocpp201]->setConnectionStatus(ProtocolConnectionStatusE::Connecting);
    struct Case {
        const char* version;
        bool running;
        ProtocolConnectionStatusE status;
    };
    const Case cases[] = {
        {"2.1", true, ProtocolConnectionStatusE::Connecting}, {"2.0.1", true, ProtocolConnectionStatusE::Connecting},
        {"1.6", false, ProtocolConnectionStatusE::Rejected},  {"", false, ProtocolConnectionStatusE::Rejected},
        {"2.0", false, ProtocolConnectionStatusE::Rejected},
    };
    const OcppServiceManager facade;
    for (const Case& c : cases) {
        EXPECT_EQ(facade.running(c.version), c.running) << c.version;
        EXPECT_EQ(facade.connectionStatus(c.version), c.status) << c.version;
    }
}

TEST(OcppServiceManager, StatusValuesOutsideTheKnownOnesReadAsDisconnected)
{
    auto fakes = registerFakeProtocolServices();
    const std::pair<uint32_t, ProtocolConnectionStatusE> cases[] = {
        {0, ProtocolConnectionStatusE::Disconnected},  {1, ProtocolConnectionStatusE::Connecting},
        {2, ProtocolConnectionStatusE::Connected},     {3, ProtocolConnectionStatusE::Rejected},
        {4, ProtocolConnectionStatusE::Error},         {5, ProtocolConnectionStatusE::Disconnected},
        {77, ProtocolConnectionStatusE::Disconnected},
    };
    const OcppServiceManager facade;
    for (const auto& [value, expected] : cases) {
        fakes[ProtocolTypeE::Ocpp16]->setConnectionStatus(static_cast<ProtocolConnectionStatusE>(value));
        EXPECT_EQ(facade.connectionStatus("1.6"), expected) << value;
    }
}

}  // namespace
}  // namespace zarn::test
