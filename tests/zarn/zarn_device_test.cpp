#include "zarn/zarn_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"

namespace zarn {
namespace {

using nlohmann::json;

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }

    json savedDevice() const { return json::parse(test::readFile(m_dir.file("config.json")))["device"]; }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(DeviceManagerTest, SyncVersionsCountOnFromTheStoredValueAndReachTheFile)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["sync_version"] = 41U;
    }
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    EXPECT_EQ(nextSyncVersion(), 42U);
    EXPECT_EQ(savedDevice()["sync_version"], 42) << "written before it is handed out";
    EXPECT_EQ(nextSyncVersion(), 43U);
}

TEST_F(DeviceManagerTest, SyncVersionWrapsToOneAfterTheLargestValue)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["sync_version"] = 4294967294ULL;
    }
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    test::LogCapture log;
    EXPECT_EQ(nextSyncVersion(), 4294967295ULL);
    EXPECT_FALSE(log.contains("warning", "[SyncVersion] Counter overflow, resetting to 1"));
    EXPECT_EQ(nextSyncVersion(), 1U);
    EXPECT_TRUE(log.contains("warning", "[SyncVersion] Counter overflow, resetting to 1"));
    EXPECT_EQ(nextSyncVersion(), 2U);
}

TEST_F(DeviceManagerTest, TombstonesAreKeptInMemoryAndInTheDatabase)
{
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 0U);
    addEvseTombstone(cp::InternalId(7));
    addEvseTombstone(cp::InternalId(7));  // deleted, reused and deleted again: two records
    addTimerTombstone(cp::InternalId(8));
    addRfidCardTombstone(cp::InternalId(9));
    addRfidCardReaderTombstone(cp::InternalId(10));
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 5U);

    std::vector<PersistedTombstone> rows;
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
    ASSERT_EQ(rows.size(), 5U);
    std::vector<std::string> kinds;
    for (const PersistedTombstone& row : rows) {
        kinds.push_back(row.entity_type.c_str());
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"evse", "evse", "rfid_card", "rfid_card_reader", "timer"}));
}

}  // namespace
}  // namespace zarn
