// The connector numbers kept across the starts of the OCPP services: today's numbering by
// internal id at the first start, then every charge point keeps its number whatever is added or
// removed; a removed charge point frees its number, a configured one not registered holds it.
#include "zarn/ocpp/ocpp_connector_numbers.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace zarn::test {
namespace {

using cp::InternalId;
using Ids = std::vector<InternalId>;

// The charge point of each connector; unset: none (vacant or free).
Ids byConnector(const OcppConnectorMap& map)
{
    Ids out;
    for (unsigned int c = 1; c <= map.size(); ++c) {
        const stl::Optional<InternalId> id = map.chargePointOf(c);
        out.push_back(id.hasValue() ? id.value() : InternalId());
    }
    return out;
}

TEST(OcppConnectorNumbers, EveryChargePointKeepsItsNumberFromOneStartToTheNext)
{
    TempDir dir;
    const OcppConnectorNumbers numbers(dir.file("ocpp/connector-numbers.json"));
    struct Start {
        const char* what;
        Ids registered;  // ascending, as the registry lists them
        Ids configured;  // further entries of the configuration
        Ids expected;
    };
    const InternalId none;
    const Start starts[] = {
        {"the first start numbers by internal id", {4, 7, 9}, {}, {4, 7, 9}},
        {"the same charge points again", {4, 7, 9}, {}, {4, 7, 9}},
        {"one added with a lower id takes the next number", {2, 4, 7, 9}, {}, {4, 7, 9, 2}},
        {"one removed frees its number, the others keep theirs", {2, 4, 9}, {}, {4, none, 9, 2}},
        {"one added later takes the freed number", {2, 4, 5, 9}, {}, {4, 5, 9, 2}},
        {"one configured but not created holds its number", {2, 4, 5}, {9}, {4, 5, none, 2}},
        {"a newcomer meanwhile takes the next free one", {2, 3, 4, 5}, {9}, {4, 5, none, 2, 3}},
        {"created again, it is where it was", {2, 3, 4, 5, 9}, {}, {4, 5, 9, 2, 3}},
    };
    for (const Start& start : starts) {
        const OcppConnectorMap map = numbers.load(start.registered, start.configured);
        EXPECT_EQ(byConnector(map), start.expected) << start.what;
    }
    // A file that cannot be read numbers the charge points anew, by internal id.
    writeFile(numbers.path(), "{\"connectors\": [");
    writeFile(numbers.path() + ".backup", "");
    EXPECT_EQ(byConnector(numbers.load({3, 8}, {})), Ids({3, 8}));
    EXPECT_EQ(byConnector(numbers.load({3, 8}, {})), Ids({3, 8})) << "and keeps them";
}

TEST(OcppConnectorNumbers, EntriesThatHoldNoUsableNumberAreLeftOut)
{
    TempDir dir;
    const OcppConnectorNumbers numbers(dir.file("connector-numbers.json"));
    writeFile(numbers.path(), R"({"connectors": [
        {"connector": 2, "internal_id": 7},
        {"connector": 2, "internal_id": 8},
        {"connector": 0, "internal_id": 9},
        {"connector": 3, "internal_id": -1},
        {"connector": "1", "internal_id": 4},
        {"connector": 5, "internal_id": 7},
        "text"
    ]})");
    // 7 keeps its first number; 8, 9 and 4 had none that counts: the lowest free ones, by id.
    EXPECT_EQ(byConnector(numbers.load({4, 7, 8, 9}, {})), Ids({4, 7, 8, 9}));
}

}  // namespace
}  // namespace zarn::test
