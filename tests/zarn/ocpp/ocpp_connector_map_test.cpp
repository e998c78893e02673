// The connector map of an OCPP service: numbered from 1 in the order given at the worker's start,
// unchanged when the registry later gains or loses a charge point.
#include "zarn/ocpp/ocpp_connector_map.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zarn::test
