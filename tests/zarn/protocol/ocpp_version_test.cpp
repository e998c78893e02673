// The two OCPP version rules and the lenient reader of the stored OCPP link settings.
#include "zarn/protocol/ocpp_version.h"

#include <gtest/gtest.h>

namespace zarn::protocol {
namespace {

using nlohmann::json;

TEST(OcppVersion, EachRuleNamesItsOwnVersionsForOcpp201)
{
    struct Case {
        const char* version;
        ProtocolTypeE status;
        ProtocolTypeE start;
    };
    const Case cases[] = {
        {"2.0.1", ProtocolTypeE::Ocpp201, ProtocolTypeE::Ocpp201},
        {"2.1", ProtocolTypeE::Ocpp201, ProtocolTypeE::Ocpp16},
        {"2.0", ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp201},
        {"1.6", ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp16},
        {"", ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp16},
        {"2.0.1 ", ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp16},
        {"ocpp201", ProtocolTypeE::Ocpp16, ProtocolTypeE::Ocpp16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocppTypeForVersion(c.version), c.status) << c.version;
        EXPECT_EQ(ocppTypeForStartVersion(c.version), c.start) << c.version;
    }
}

TEST(OcppVersion, StoredSettingsOfTheWrongKindReadAsTheirDefaults)
{
    struct Case {
        json protocols;
        bool enabled;
        const char* version;
        ProtocolTypeE type;
    };
    const Case cases[] = {
        {json::object(), false, "1.6", ProtocolTypeE::Ocpp16},
        {nullptr, false, "1.6", ProtocolTypeE::Ocpp16},
        {json::array({1}), false, "1.6", ProtocolTypeE::Ocpp16},
        {{{"ocpp", "on"}}, false, "1.6", ProtocolTypeE::Ocpp16},
        {{{"ocpp", {{"enabled", "true"}, {"version", 2.1}}}}, false, "1.6", ProtocolTypeE::Ocpp16},
        {{{"ocpp", {{"enabled", true}, {"version", "2.1"}}}}, true, "2.1", ProtocolTypeE::Ocpp201},
        {{{"ocpp", {{"enabled", true}, {"version", "2.0.1"}}}}, true, "2.0.1", ProtocolTypeE::Ocpp201},
        {{{"ocpp", {{"enabled", false}, {"version", "2.0"}}}}, false, "2.0", ProtocolTypeE::Ocpp16},
    };
    for (const Case& c : cases) {
        const OcppSelection selection = readOcppSelection(c.protocols);
        EXPECT_EQ(selection.enabled, c.enabled) << c.protocols.dump();
        EXPECT_EQ(selection.version, c.version) << c.protocols.dump();
        EXPECT_EQ(selection.type, c.type) << c.protocols.dump();
    }
}

}  // namespace
}  // namespace zarn::protocol
