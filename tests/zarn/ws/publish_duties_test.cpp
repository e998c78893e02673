#include "zarn/ws/publish_duties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/rfid/elatec_hid_flasher.h"
#include "fakes/fake_hidraw.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/ws/cp_status_message.h"

namespace zarn::ws {
namespace {

using stl::driver::rfid::ElatecHidFlasher;
using stl::driver::rfid::ElatecHidFlashStateE;
using stl::driver::rfid::IHidrawDevice;
using zarn::test::FakeHidraw;

// A USB devices directory as sysfs shows it, with one TWN4 reader whose product id the test
// changes as the reader re-enumerates.
class CardReaderDuties : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_devices = m_dir.path() + "/sys/bus/usb/devices";
        std::filesystem::create_directories(m_devices);
        // Another USB device that is no TWN4.
        addDevice("1-2", "1d6b", "0002");
        ElatecHidFlasher::instance().setSysfsRoot(m_devices);
        ElatecHidFlasher::instance().setHidrawDevice(&m_hidraw);
    }
    void TearDown() override
    {
        ElatecHidFlasher::instance().setHidrawDevice(nullptr);
        ElatecHidFlasher::instance().reset();
    }

    std::string addDevice(const std::string& name, const std::string& vendor, const std::string& product)
    {
        const std::string dir = m_devices + "/" + name;
        std::filesystem::create_directories(dir);
        test::writeFile(dir + "/idVendor", vendor + "\n");
        test::writeFile(dir + "/idProduct", product + "\n");
        return dir;
    }
    // The reader as it shows up in each mode: a HID raw node, or a serial port.
    void plugReader(const std::string& product, bool hidraw, bool tty = false)
    {
        std::filesystem::remove_all(m_devices + "/1-1");
        const std::string dir = addDevice("1-1", "09d8", product);
        if (hidraw) {
            std::filesystem::create_directories(dir + "/1-1:1.0/0003:09D8:" + product + ".0001/hidraw/hidraw3");
        }
        if (tty) {
            std::filesystem::create_directories(dir + "/1-1:1.0/tty/ttyACM0");
        }
    }
    static stl::driver::rfid::ElatecHidFlashStatus status() { return ElatecHidFlasher::instance().status(); }

    test::TempDir m_dir;
    std::string m_devices;
    FakeHidraw m_hidraw;
};

TEST_F(CardReaderDuties, KeyboardReaderIsSwitchedToConfigModeAndFollowedThroughItsModes)
{
    EXPECT_EQ(status().state, ElatecHidFlashStateE::Idle);

    // Keyboard mode: detected (state 1) and switched at once (state 2 while the report goes out,
    // then 3 while the reader re-enumerates).
    plugReader("0410", true);
    test::LogCapture log;
    runCardReaderDuties();
    EXPECT_TRUE(log.contains("warning", "TWN4 HID keyboard detected at " + m_devices + "/1-1, hidraw=/dev/hidraw3"))
        << log.text();
    ASSERT_EQ(m_hidraw.reports.size(), 1U);
    EXPECT_EQ(m_hidraw.nodes[0], "/dev/hidraw3");
    EXPECT_EQ(m_hidraw.reports[0], (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m_hidraw.stateWhileSending[0], ElatecHidFlashStateE::EnteringConfigMode);
    EXPECT_EQ(status().state, ElatecHidFlashStateE::WaitingForConfigMode);
    EXPECT_STREQ(status().message.c_str(), "Waiting for config mode re-enumeration (PID 000A)...");
    EXPECT_STREQ(status().detected_pid.c_str(), "0410");

    // Waiting, nothing changed yet: no second report.
    runCardReaderDuties();
    EXPECT_EQ(m_hidraw.reports.size(), 1U);

    plugReader("000a", true);
    runCardReaderDuties();
    EXPECT_EQ(status().state, ElatecHidFlashStateE::ConfigModeDetected);
    EXPECT_STREQ(status().message.c_str(), "TWN4 config mode detected — starting flash");
    EXPECT_STREQ(status().detected_pid.c_str(), "000a");

    plugReader("0420", false, true);
    runCardReaderDuties();
    EXPECT_EQ(status().state, ElatecHidFlashStateE::Idle);
    EXPECT_STREQ(status().message.c_str(), "TWN4 CDC reader detected");
    EXPECT_STREQ(status().serial_port.c_str(), "/dev/ttyACM0");
    EXPECT_EQ(m_hidraw.reports.size(), 1U);
}

TEST_F(CardReaderDuties, FailedSwitchIsShownAndTriedAgainOnTheNextPass)
{
    struct Row {
        const char* what;
        bool hidrawNode;
        IHidrawDevice::ResultE result;
        const char* message;
        size_t reportsPerPass;
    };
    const Row rows[] = {
        {"no hidraw node", false, IHidrawDevice::ResultE::Ok, "No hidraw device found for TWN4", 0},
        {"node cannot be opened", true, IHidrawDevice::ResultE::OpenFailed, "Failed to enter config mode", 1},
        {"report refused", true, IHidrawDevice::ResultE::SetFeatureFailed, "Failed to enter config mode", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ElatecHidFlasher::instance().reset();
        m_hidraw = FakeHidraw();
        m_hidraw.result = row.result;
        plugReader("0410", row.hidrawNode);
        for (size_t pass = 1; pass <= 2; ++pass) {
            runCardReaderDuties();
            EXPECT_EQ(status().state, ElatecHidFlashStateE::Failed);
            EXPECT_STREQ(status().message.c_str(), row.message);
            EXPECT_EQ(m_hidraw.reports.size(), pass * row.reportsPerPass);
        }
        // The clients see the failure in the status message.
        const nlohmann::json shown = collectStationSnapshot().readerSwitch;
        EXPECT_EQ(shown, (nlohmann::json{{"state", 7}, {"message", row.message}, {"progress", 0}}));
    }
}

TEST_F(CardReaderDuties, FailureStaysUntilAReaderShowsUpAndAMissingBusChangesNothing)
{
    m_hidraw.result = IHidrawDevice::ResultE::Ok;
    plugReader("0410", false);
    runCardReaderDuties();
    ASSERT_EQ(status().state, ElatecHidFlashStateE::Failed);

    // Without any USB devices directory nothing is read and nothing changes.
    ElatecHidFlasher::instance().setSysfsRoot(m_dir.path() + "/missing");
    runCardReaderDuties();
    EXPECT_EQ(status().state, ElatecHidFlashStateE::Failed);

    ElatecHidFlasher::instance().setSysfsRoot(m_devices);
    std::filesystem::remove_all(m_devices + "/1-1");
    runCardReaderDuties();
    EXPECT_EQ(status().state, ElatecHidFlashStateE::Failed) << "a failed state stays until a reader shows up";
    EXPECT_TRUE(collectStationSnapshot().readerSwitch.is_object());

    ElatecHidFlasher::instance().reset();
    EXPECT_TRUE(collectStationSnapshot().readerSwitch.is_null()) << "idle: no \"elatec_flash\"";
}

}  // namespace
}  // namespace zarn::ws
