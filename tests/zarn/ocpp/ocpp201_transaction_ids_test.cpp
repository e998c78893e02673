// Transaction ids of the OCPP 2.0.1 service: "<unix seconds>-<evse>", never repeated on one
// EVSE, even for two transactions started within the same second.
#include "zarn/ocpp/ocpp201_transaction_ids.h"

#include <gtest/gtest.h>

#include <set>

namespace zarn::test {
namespace {

TEST(Ocpp201TransactionIds, RepeatsWithinOneSecondOnOneEvseGetASuffix)
{
    struct Row {
        int evse;
        int64_t second;
        const char* id;
    };
    const Row rows[] = {
        {2, 1767000000, "1767000000-2"},    // the plain form
        {2, 1767000000, "1767000000-2-2"},  // the same EVSE in the same second
        {2, 1767000000, "1767000000-2-3"},
        {1, 1767000000, "1767000000-1"},  // another EVSE in that second is a first
        {2, 1767000001, "1767000001-2"},  // the next second starts afresh
        {2, 1767000000, "1767000000-2"},  // a clock stepped back is a new second again...
        {2, 1767000001, "1767000001-2"},  // ...and so is the one after it
        {12, 5, "5-12"},
    };
    Ocpp201TransactionIds ids;
    for (const Row& row : rows) {
        EXPECT_EQ(ids.make(row.evse, row.second), row.id) << "EVSE " << row.evse << " at " << row.second;
    }
}

TEST(Ocpp201TransactionIds, ManyQuickSessionsOnOneEvseAllDiffer)
{
    Ocpp201TransactionIds ids;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(seen.insert(ids.make(1, 1767000000)).second) << "session " << i;
    }
}

}  // namespace
}  // namespace zarn::test
