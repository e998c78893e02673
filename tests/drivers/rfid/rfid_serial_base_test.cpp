// The serial reader base: opening by path or by ttyACM scan, the read cycle's online and offline
// reports, and the reconnect after ten failed cycles.
#include "drivers/rfid/rfid_serial_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "emulators/common/pty_master.h"
#include "support/log_capture.h"
#include "support/reader_recorder.h"
#include "support/test_support.h"

namespace {

using stl::driver::rfid::RFIDConnectionStateE;
using stl::driver::rfid::RFIDSerialBase;
using zarn::test::eventually;
using zarn::test::LogCapture;
using zarn::test::TempDir;

// A serial reader whose read cycle succeeds or fails on demand.
class ProbeReader : public RFIDSerialBase {
public:
    static constexpr long kPeriodMs = 20;

    explicit ProbeReader(const std::string& path) : RFIDSerialBase(path, stl::time::Millis(kPeriodMs)) {}
    ~ProbeReader() override { stop(); }

    void setUpdateResult(stl::ErrorE result) { m_result.store(result); }
    size_t updates() const { return m_updates.load(); }
    std::vector<RFIDConnectionStateE> changes() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_changes;
    }

protected:
    void onStatusChanged(RFIDConnectionStateE state) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_changes.push_back(state);
    }
    stl::ErrorE update() override
    {
        ++m_updates;
        return m_result.load();
    }

private:
    std::atomic<stl::ErrorE> m_result{stl::ErrorE::Ok};
    std::atomic<size_t> m_updates{0};
    mutable std::mutex m_mutex;
    std::vector<RFIDConnectionStateE> m_changes;
};

TEST(RFIDSerialBase, AcmPathScansAllThirtyTwoDevicesAndStartsAnyway)
{
    TempDir dir;
    LogCapture log;
    ProbeReader reader(dir.file("ttyACM7"));
    reader.setAcmPrefix(dir.file("ttyACM").c_str());
    ASSERT_TRUE(reader.start());
    EXPECT_TRUE(reader.scansAcm());
    EXPECT_EQ(reader.devicePath(), dir.file("ttyACM31"));
    EXPECT_FALSE(reader.portOpen());
    EXPECT_TRUE(log.contains("error", "RFID: could not open serial port, worker will retry via reconnect"));
    EXPECT_EQ(log.count("debug", "Could not open serial port " + dir.file("ttyACM")), 32U);

    // A second start while the worker runs changes nothing.
    EXPECT_FALSE(reader.start());
    reader.stop();
    EXPECT_FALSE(reader.running());
}

TEST(RFIDSerialBase, PlainPathIsOpenedAsGiven)
{
    zarn::emu::PtyMaster pty;
    ASSERT_TRUE(pty.valid());
    ProbeReader reader(pty.slavePath());
    ASSERT_TRUE(reader.start());
    EXPECT_FALSE(reader.scansAcm());
    EXPECT_TRUE(reader.portOpen());
    ASSERT_TRUE(eventually([&] { return reader.online(); }));
    EXPECT_EQ(reader.changes(), std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Online});

    // A cycle that fails reports the reader offline with the reason.
    LogCapture log;
    reader.setUpdateResult(stl::ErrorE::BusError);
    ASSERT_TRUE(eventually([&] { return !reader.online(); }));
    EXPECT_TRUE(log.contains("warning", "RFID reader OFFLINE (update failed)"));
    reader.stop();
    EXPECT_FALSE(reader.portOpen());
}

TEST(RFIDSerialBase, UnpluggedReaderGoesOfflineOnceAndIsReopenedWhereItReappears)
{
    TempDir dir;
    zarn::emu::PtyMaster pty;
    ASSERT_TRUE(pty.valid());
    const std::string plugged = dir.file("ttyACM3");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), plugged.c_str()), 0);

    LogCapture log;
    ProbeReader reader(dir.file("ttyACM0"));
    reader.setAcmPrefix(dir.file("ttyACM").c_str());
    ASSERT_TRUE(reader.start());
    EXPECT_EQ(reader.devicePath(), plugged);
    ASSERT_TRUE(eventually([&] { return reader.online(); }));

    // Unplugged: the path is gone, the cycle fails without asking the driver.
    ASSERT_EQ(::unlink(plugged.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !reader.online(); }));
    const size_t updatesWhilePlugged = reader.updates();
    EXPECT_EQ(log.count("warning", "RFID reader OFFLINE (serial path gone)"), 1U);

    // It comes back under another number; the tenth failed cycle reopens it there.
    const std::string replugged = dir.file("ttyACM5");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), replugged.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return log.contains("info", "RFID: reconnected on " + replugged); }, 10000));
    EXPECT_TRUE(log.contains("warning", "RFID: 10 consecutive failures, attempting reconnect"));
    ASSERT_TRUE(eventually([&] { return reader.online(); }));
    EXPECT_GT(reader.updates(), updatesWhilePlugged);
    EXPECT_EQ(reader.changes(),
              (std::vector<RFIDConnectionStateE>{RFIDConnectionStateE::Online, RFIDConnectionStateE::Offline,
                                                 RFIDConnectionStateE::Online}));
    EXPECT_EQ(log.count("warning", "RFID reader OFFLINE"), 1U);
}

TEST(RFIDSerialBase, StopDuringTheReconnectWaitReturnsPromptly)
{
    TempDir dir;
    ProbeReader reader(dir.file("gone"));
    LogCapture log;
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(
        eventually([&] { return log.contains("warning", "consecutive failures, attempting reconnect"); }, 5000));
    const auto begin = std::chrono::steady_clock::now();
    reader.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
    EXPECT_FALSE(log.contains("warning", "did not stop"));
}

}  // namespace
