// The connector map of an OCPP service: numbered from 1 in the order given at the worker's start,
// then following the registry without renumbering a charge point; and the pending
// authorizations kept by those connectors.
#include "zarn/ocpp/ocpp_connector_map.h"

#include <gtest/gtest.h>

#include <chrono>

#include "zarn/ocpp/ocpp_pending_authorizations.h"

namespace zarn::test {
namespace {

using cp::InternalId;

TEST(OcppConnectorMap, ChargePointsAndConnectorsAnswerBothWays)
{
    const OcppConnectorMap map({InternalId(4), InternalId(7), InternalId(9)});
    ASSERT_EQ(map.size(), 3U);
    const std::pair<InternalId, unsigned int> pairs[] = {{4, 1}, {7, 2}, {9, 3}};
    for (const auto& [id, connector] : pairs) {
        ASSERT_TRUE(map.connectorOf(id).hasValue()) << id.value();
        EXPECT_EQ(map.connectorOf(id).value(), connector);
        ASSERT_TRUE(map.chargePointOf(connector).hasValue()) << connector;
        EXPECT_EQ(map.chargePointOf(connector).value(), id);
    }
    // A charge point added after the start, no identifier, connector 0 and one beyond the map.
    EXPECT_FALSE(map.connectorOf(InternalId(5)).hasValue());
    EXPECT_FALSE(map.connectorOf(InternalId()).hasValue());
    EXPECT_FALSE(map.chargePointOf(0).hasValue());
    EXPECT_FALSE(map.chargePointOf(4).hasValue());
}

TEST(OcppConnectorMap, ARepeatedIdentifierKeepsItsFirstConnector)
{
    const OcppConnectorMap map({InternalId(4), InternalId(4), InternalId(9)});
    EXPECT_EQ(map.size(), 3U);
    EXPECT_EQ(map.connectorOf(InternalId(4)).value(), 1U);
    EXPECT_FALSE(map.chargePointOf(2).hasValue());
    EXPECT_EQ(map.connectorOf(InternalId(9)).value(), 3U) << "later connectors keep their numbers";
    EXPECT_EQ(OcppConnectorMap().size(), 0U);
}

TEST(OcppConnectorMap, FollowingTheRegistryKeepsEveryChargePointsNumber)
{
    using Ids = std::vector<InternalId>;
    using Connectors = std::vector<unsigned int>;
    struct Step {
        const char* what;
        Ids registered;
        Connectors added;
        Connectors removed;
        Ids byConnector;  // the charge point of each connector afterwards; unset: vacant
    };
    const Step steps[] = {
        {"nothing changed", {4, 7}, {}, {}, {4, 7}},
        {"a new one takes the next number, whatever its id", {2, 4, 7}, {3}, {}, {4, 7, 2}},
        {"a removed one leaves its number vacant", {2, 7}, {}, {1}, {InternalId(), 7, 2}},
        {"two new ones after the last, in the registry's order", {2, 7, 8, 9}, {4, 5}, {}, {InternalId(), 7, 2, 8, 9}},
        {"one back takes its former number", {2, 4, 7, 8, 9}, {1}, {}, {4, 7, 2, 8, 9}},
        {"all gone", {}, {}, {1, 2, 3, 4, 5}, {InternalId(), InternalId(), InternalId(), InternalId(), InternalId()}},
    };
    OcppConnectorMap map({InternalId(4), InternalId(7)});
    EXPECT_FALSE(map.hasVacancies());
    for (const Step& step : steps) {
        const OcppConnectorMap::Change change = map.follow(step.registered);
        EXPECT_EQ(change.added, step.added) << step.what;
        EXPECT_EQ(change.removed, step.removed) << step.what;
        ASSERT_EQ(map.size(), step.byConnector.size()) << step.what;
        bool vacancies = false;
        for (unsigned int c = 1; c <= map.size(); ++c) {
            const InternalId expected = step.byConnector[c - 1];
            vacancies = vacancies || !expected.isSet();
            EXPECT_EQ(map.vacant(c), !expected.isSet()) << step.what << ", connector " << c;
            if (expected.isSet()) {
                ASSERT_TRUE(map.chargePointOf(c).hasValue()) << step.what << ", connector " << c;
                EXPECT_EQ(map.chargePointOf(c).value(), expected) << step.what << ", connector " << c;
                EXPECT_EQ(map.connectorOf(expected).value(), c) << step.what;
            } else {
                EXPECT_FALSE(map.chargePointOf(c).hasValue()) << step.what << ", connector " << c;
            }
        }
        EXPECT_EQ(map.hasVacancies(), vacancies) << step.what;
        EXPECT_FALSE(map.vacant(map.size() + 1)) << "beyond the map is not vacant";
    }
}

using Pending = OcppPendingAuthorizations;

Pending::Entry armed(unsigned int connector, const std::string& token, int atSeconds)
{
    Pending::Entry entry;
    entry.connector = connector;
    entry.token = token;
    entry.since = Pending::Clock::time_point(std::chrono::seconds(atSeconds));
    return entry;
}

std::string tokenFor(const Pending& pending, unsigned int connector)
{
    const auto entry = pending.forConnector(connector);
    return entry ? entry->token : std::string();
}

TEST(OcppPendingAuthorizations, AConnectorTakesItsOwnTokenOrAnUntargetedOneNeverAnothers)
{
    Pending pending;
    pending.arm(armed(2, "REMOTE2", 0));
    EXPECT_EQ(tokenFor(pending, 1), "") << "connector 2's token is not connector 1's";
    EXPECT_EQ(tokenFor(pending, 2), "REMOTE2");
    // An untargeted token is no connector's until one is given it.
    pending.arm(armed(0, "ANY", 1));
    EXPECT_EQ(tokenFor(pending, 1), "");
    ASSERT_TRUE(pending.find(3, "ANY").has_value()) << "its data are found for the connector it goes to";
    EXPECT_EQ(pending.find(3, "ANY")->connector, 0U);
    pending.arm(armed(1, "CARD1", 2));
    EXPECT_EQ(tokenFor(pending, 1), "CARD1");
    // Given to connector 3, it waits there only.
    pending.arm(armed(3, "ANY", 3));
    EXPECT_EQ(tokenFor(pending, 3), "ANY");
    EXPECT_EQ(pending.size(), 3U) << "no longer untargeted as well";
    // Another token for connector 1 replaces its earlier one.
    pending.arm(armed(1, "CARD9", 4));
    EXPECT_EQ(tokenFor(pending, 1), "CARD9");
    EXPECT_EQ(pending.size(), 3U);
    pending.removeConnector(2);
    EXPECT_EQ(tokenFor(pending, 2), "");
    pending.remove("ANY");
    EXPECT_EQ(tokenFor(pending, 3), "");
}

TEST(OcppPendingAuthorizations, RenumberedConnectorsTakeTheirChargePointsTokensAlong)
{
    // Charge point 4 left connector 1 vacant; numbered anew, 7 is connector 1 and 9 connector 2.
    OcppConnectorMap before({InternalId(4), InternalId(7), InternalId(9)});
    before.follow({InternalId(7), InternalId(9)});
    const OcppConnectorMap after({InternalId(7), InternalId(9)});
    Pending pending;
    pending.arm(armed(2, "CARD7", 0));
    pending.arm(armed(3, "CARD9", 0));
    pending.arm(armed(0, "ANY", 0));
    pending.renumber(before, after);
    EXPECT_EQ(tokenFor(pending, 1), "CARD7");
    EXPECT_EQ(tokenFor(pending, 2), "CARD9");
    EXPECT_EQ(tokenFor(pending, 3), "");
    EXPECT_TRUE(pending.find(5, "ANY").has_value()) << "an untargeted one stays untargeted";
    EXPECT_EQ(pending.size(), 3U);
}

TEST(OcppPendingAuthorizations, ATokenExpiresOnceEveryOneOfItsPlacesHasWaited)
{
    const auto at = [](int s) { return Pending::Clock::time_point(std::chrono::seconds(s)); };
    Pending pending;
    Pending::Entry remote = armed(2, "REMOTE", 0);
    remote.remoteStartId = 7;
    pending.arm(remote);
    pending.arm(armed(1, "CARD", 5));
    pending.arm(armed(3, "CARD", 10));
    // Given to a connector, an untargeted request keeps its remote start id there.
    Pending::Entry untargeted = armed(0, "REMOTE0", 0);
    untargeted.remoteStartId = 9;
    pending.arm(untargeted);
    pending.arm(armed(4, "REMOTE0", 1));
    pending.arm(armed(5, "REMOTE0", 1));
    EXPECT_EQ(pending.find(4, "REMOTE0")->remoteStartId, 9);
    EXPECT_EQ(pending.find(5, "REMOTE0")->remoteStartId, 9);
    pending.remove("REMOTE0");
    // Armed again without a refresh: the first time stays, and the remote start id too.
    pending.arm(armed(2, "REMOTE", 20), false);
    EXPECT_EQ(pending.find(2, "REMOTE")->remoteStartId, 7);
    EXPECT_TRUE(pending.expired(at(29), std::chrono::seconds(30)).empty());
    std::vector<Pending::Entry> expired = pending.expired(at(35), std::chrono::seconds(30));
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].token, "REMOTE");
    expired = pending.expired(at(40), std::chrono::seconds(30));
    ASSERT_EQ(expired.size(), 2U) << "each token once";
    EXPECT_EQ(expired[1].token, "CARD");
    // A refresh of one place keeps the whole token waiting.
    pending.arm(armed(1, "CARD", 38));
    expired = pending.expired(at(40), std::chrono::seconds(30));
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].token, "REMOTE");
}

}  // namespace
}  // namespace zarn::test
