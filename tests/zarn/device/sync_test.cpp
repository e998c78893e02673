// The device-wide sync-version counter and the tombstone lists: wrap, persistence across a killed
// process, purges and the reported form.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"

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
    EXPECT_EQ(savedDevice()["sync_version"], 2);
}

TEST_F(DeviceManagerTest, StoredValuesThatAreNoUnsignedNumbersAreIgnored)
{
    const json values[] = {-5, "41", 4.5, nullptr};
    for (const json& value : values) {
        {
            auto device = ConfigManager::instance().lockSection("device");
            (*device)["sync_version"] = value;
        }
        ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
        EXPECT_EQ(DeviceManager::instance().syncVersion(), 0U) << value;
    }
    EXPECT_EQ(nextSyncVersion(), 1U);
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

TEST_F(DeviceManagerTest, ReportCarriesEachNonEmptyListWithDeletionTimesInSeconds)
{
    test::FakeClock clock(1700000123L);
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    addEvseTombstone(cp::InternalId(7));
    addEnergymeterTombstone(cp::InternalId(12));
    json report = json::object();
    DeviceManager::instance().appendTombstonesJSON(report);
    EXPECT_EQ(report, json::parse(R"({
        "evse_tombstones": {"sync_version": 1, "list": [{"internal_id": 7, "deleted_at_utc": 1700000123}]},
        "energymeter_tombstones": {"sync_version": 2, "list": [{"internal_id": 12, "deleted_at_utc": 1700000123}]}
    })"));

    DeviceManager::instance().purgeTombstones();
    json empty = json::object();
    DeviceManager::instance().appendTombstonesJSON(empty);
    EXPECT_TRUE(empty.empty()) << "after a purge no tombstone key is reported";
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 0U);
}

TEST_F(DeviceManagerTest, PurgeUpToAVersionKeepsLaterTombstonesAndTheListVersion)
{
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["sync_version"] = 2U;
    }
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    addTimerTombstone(cp::InternalId(1));  // version 3
    for (int i = 0; i < 3; ++i) {
        nextSyncVersion();  // 4..6: changes elsewhere
    }
    addTimerTombstone(cp::InternalId(2));  // 7
    nextSyncVersion();                     // 8
    addTimerTombstone(cp::InternalId(3));  // 9

    DeviceManager::instance().purgeTombstonesUpTo(0);
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 9U) << "0 purges nothing";
    std::vector<PersistedTombstone> rows;
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
    EXPECT_EQ(rows.size(), 3U);

    DeviceManager::instance().purgeTombstonesUpTo(7);
    json report = json::object();
    DeviceManager::instance().appendTombstonesJSON(report);
    ASSERT_TRUE(report.contains("timer_tombstones"));
    EXPECT_EQ(report["timer_tombstones"]["sync_version"], 9);
    ASSERT_EQ(report["timer_tombstones"]["list"].size(), 1U);
    EXPECT_EQ(report["timer_tombstones"]["list"][0]["internal_id"], 3);
    ASSERT_EQ(ZARNDatabase::instance().getAllTombstones(rows), stl::ErrorE::Ok);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].sync_version, 9U);
}

TEST_F(DeviceManagerTest, RestoredTombstonesKeepTheirKindAndUnknownKindsAreSkipped)
{
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    ZARNDatabase& db = ZARNDatabase::instance();
    ASSERT_EQ(db.addTombstone(stl::String("evse"), cp::InternalId(1), 1000000, 5), stl::ErrorE::Ok);
    ASSERT_EQ(db.addTombstone(stl::String("evse"), cp::InternalId(2), 2000000, 3), stl::ErrorE::Ok);
    ASSERT_EQ(db.addTombstone(stl::String("Evse"), cp::InternalId(3), 3000000, 8), stl::ErrorE::Ok);
    ASSERT_EQ(db.addTombstone(stl::String("rfid_card_reader"), cp::InternalId(4), 4000000, 6), stl::ErrorE::Ok);
    test::LogCapture log;
    ASSERT_EQ(DeviceManager::instance().loadTombstonesFromDB(), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "[SyncVersion] Unknown tombstone entity_type \"Evse\" — skipping"));
    EXPECT_TRUE(log.contains("info", "[SyncVersion] Restored 4 tombstones from DB")) << "skipped rows count";
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 6U);
    json report = json::object();
    DeviceManager::instance().appendTombstonesJSON(report);
    EXPECT_EQ(report["evse_tombstones"]["sync_version"], 5) << "the highest restored version of the kind";
    EXPECT_EQ(report["evse_tombstones"]["list"].size(), 2U);
    EXPECT_EQ(report["rfid_card_reader_tombstones"]["list"][0]["deleted_at_utc"], 4000);
    EXPECT_EQ(DeviceManager::instance().syncVersion(), 0U) << "restoring does not move the counter";
}

// A folder for a process that is started, killed and started again: the test process itself
// loads nothing before the first run (its child) has ended, so that it can act as the restart.
class DeviceRestartTest : public ::testing::Test {
protected:
    void SetUp() override { m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path()); }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

// Runs `body` in a child process in the test's folder; the child writes each number it draws to
// the pipe. Returns the child's pid.
template <typename Body>
pid_t spawnDrawer(int writeFd, Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body(writeFd);
        ::_exit(0);
    }
    return pid;
}

TEST_F(DeviceRestartTest, RestartAfterSigkillContinuesAboveEveryNumberHandedOut)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = spawnDrawer(fds[1], [](int fd) {
        ::close(STDOUT_FILENO);  // keep the child's log out of the test output
        if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok) {
            ::_exit(2);
        }
        DeviceManager::instance().configLoad();
        for (;;) {
            const uint64_t value = nextSyncVersion();
            if (::write(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) {
                ::_exit(3);
            }
        }
    });
    ASSERT_GT(pid, 0);
    ::close(fds[1]);
    uint64_t highest = 0;
    for (int i = 0; i < 40; ++i) {
        uint64_t value = 0;
        ASSERT_EQ(::read(fds[0], &value, sizeof(value)), static_cast<ssize_t>(sizeof(value)));
        EXPECT_GT(value, highest);
        highest = value;
    }
    ::kill(pid, SIGKILL);
    // Numbers already written to the pipe were handed out as well.
    uint64_t value = 0;
    while (::read(fds[0], &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
        highest = std::max(highest, value);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // This process is the restart: it has not loaded the device section yet.
    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    EXPECT_GT(nextSyncVersion(), highest);
}

TEST_F(DeviceRestartTest, TombstonesSurviveARestart)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
            ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
            ::_exit(2);
        }
        DeviceManager::instance().configLoad();
        addEvseTombstone(cp::InternalId(21));
        addRfidCardTombstone(cp::InternalId(22));
        ::kill(::getpid(), SIGKILL);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
    ASSERT_EQ(DeviceManager::instance().loadTombstonesFromDB(), stl::ErrorE::Ok);
    json report = json::object();
    DeviceManager::instance().appendTombstonesJSON(report);
    EXPECT_EQ(report["evse_tombstones"]["list"][0]["internal_id"], 21);
    EXPECT_EQ(report["rfid_card_tombstones"]["list"][0]["internal_id"], 22);
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    EXPECT_EQ(DeviceManager::instance().tombstoneHighWaterMark(), 2U);
    EXPECT_GT(nextSyncVersion(), 2U);
}

}  // namespace
}  // namespace zarn
