// Tombstones of deletions: the table, the purge up to an acknowledged version and the in-memory
// list with its JSON form.
#include <gtest/gtest.h>

#include <vector>

#include "support/database_fixture.h"
#include "zarn/zarn_database.h"

namespace {

using stl::ErrorE;

class Tombstones : public zarn::test::StationDatabaseTest {
protected:
    void SetUp() override { openDatabase(); }
};

TEST_F(Tombstones, PurgeUpToAVersionKeepsOnlyLaterDeletions)
{
    ASSERT_EQ(db().addTombstone(stl::String("rfid_card"), zarn::cp::InternalId(1), 1000, 3), ErrorE::Ok);
    ASSERT_EQ(db().addTombstone(stl::String("evse"), zarn::cp::InternalId(2), 2000, 10), ErrorE::Ok);
    ASSERT_EQ(db().addTombstone(stl::String("timer"), zarn::cp::InternalId(4294967295U), 3000, 11), ErrorE::Ok);
    ASSERT_EQ(db().clearTombstonesUpTo(10), ErrorE::Ok);

    std::vector<zarn::PersistedTombstone> rows;
    ASSERT_EQ(db().getAllTombstones(rows), ErrorE::Ok);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_STREQ(rows[0].entity_type.c_str(), "timer");
    EXPECT_EQ(rows[0].internal_id.value(), 4294967295U);
    EXPECT_EQ(rows[0].deleted_at_utc, 3000);
    EXPECT_EQ(rows[0].sync_version, 11UL);

    ASSERT_EQ(db().clearAllTombstones(), ErrorE::Ok);
    ASSERT_EQ(db().getAllTombstones(rows), ErrorE::Ok);
    EXPECT_TRUE(rows.empty());
}

TEST_F(Tombstones, CellsThatAreNoNumbersReadAsZero)
{
    fileExecute(
        "INSERT INTO tombstones (entity_type, internal_id, deleted_at_utc, sync_version) VALUES ('evse', "
        "'x', 'y', 'z');");
    std::vector<zarn::PersistedTombstone> rows;
    ASSERT_EQ(db().getAllTombstones(rows), ErrorE::Ok);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].internal_id.value(), 0U);
    EXPECT_EQ(rows[0].deleted_at_utc, 0);
    EXPECT_EQ(rows[0].sync_version, 0UL);
}

TEST(TombstoneList, PurgeKeepsTheOrderAndSerializeWritesWholeSeconds)
{
    zarn::TombstoneList list;
    list.sync_version = 42;
    list.add(zarn::cp::InternalId(1), 999, 3);
    list.add(zarn::cp::InternalId(2), 2500, 11);
    list.add(zarn::cp::InternalId(3), -1500, 10);
    list.add(zarn::cp::InternalId(4), 7000, 12);
    list.purgeUpTo(10);
    EXPECT_EQ(list.sync_version, 42UL);
    ASSERT_EQ(list.records.size(), 2U);
    EXPECT_EQ(list.records[0].internal_id.value(), 2U);
    EXPECT_EQ(list.records[1].internal_id.value(), 4U);

    EXPECT_EQ(
        list.serialize("internal_id").dump(),
        R"({"list":[{"deleted_at_utc":2,"internal_id":2},{"deleted_at_utc":7,"internal_id":4}],"sync_version":42})");

    zarn::TombstoneList edge;
    edge.sync_version = 5;
    EXPECT_EQ(edge.serialize("id").dump(), R"({"list":[],"sync_version":5})");
    edge.add(zarn::cp::InternalId(9), 999, 1);
    edge.add(zarn::cp::InternalId(8), -1500, 1);
    EXPECT_EQ(edge.serialize("id").dump(),
              R"({"list":[{"deleted_at_utc":0,"id":9},{"deleted_at_utc":-1,"id":8}],"sync_version":5})");

    zarn::TombstoneList copy;
    copy = edge;
    EXPECT_EQ(copy.serialize("id"), edge.serialize("id"));
}

}  // namespace
