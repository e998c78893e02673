// The detection of TWN4 readers in keyboard mode over a sysfs tree of the test's own, the switch
// to configuration mode through a hidraw stand-in, and the status record that tracks the reader.
#include "drivers/rfid/elatec_hid_flasher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_hidraw.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using stl::driver::rfid::ElatecHidFlasher;
using stl::driver::rfid::ElatecHidFlashStateE;
using stl::driver::rfid::IHidrawDevice;
using zarn::test::FakeHidraw;
using zarn::test::LogCapture;
using zarn::test::TempDir;

class HidFlasher : public ::testing::Test {
protected:
    void SetUp() override
    {
        flasher().reset();
        flasher().setSysfsRoot(m_sysfs.path());
        flasher().setHidrawDevice(&m_hidraw);
    }
    void TearDown() override
    {
        flasher().setHidrawDevice(nullptr);
        flasher().reset();
    }

    static ElatecHidFlasher& flasher() { return ElatecHidFlasher::instance(); }

    // A USB device directory with its ids and, optionally, a node below it.
    std::string addDevice(const std::string& name, const std::string& vendor, const std::string& product)
    {
        const std::string dir = m_sysfs.file(name);
        std::filesystem::create_directories(dir);
        zarn::test::writeFile(dir + "/idVendor", vendor + "\n");
        zarn::test::writeFile(dir + "/idProduct", product + "\n");
        return dir;
    }
    void addNode(const std::string& device, const std::string& relative)
    {
        std::filesystem::create_directories(m_sysfs.file(device) + "/" + relative);
    }
    void setProduct(const std::string& device, const std::string& product)
    {
        zarn::test::writeFile(m_sysfs.file(device) + "/idProduct", product + "\n");
    }

    TempDir m_sysfs;
    FakeHidraw m_hidraw;
};

TEST_F(HidFlasher, KeyboardReaderIsSwitchedToConfigurationModeAndFollowedBack)
{
    addDevice("1-1", "1d6b", "0002");  // another maker's device is passed over
    addDevice("1-2", "09d8", "0410");
    addNode("1-2", "1-2:1.0/0003:09D8:0410.0001/hidraw/hidraw2");
    addNode("1-2", "1-2:1.0/input/input7");

    LogCapture log;
    flasher().scan();
    auto status = flasher().status();
    EXPECT_EQ(status.state, ElatecHidFlashStateE::FlashNeeded);
    EXPECT_EQ(status.detected_pid, "0410");
    EXPECT_EQ(status.hidraw_path, "/dev/hidraw2");
    EXPECT_EQ(status.message, "TWN4 HID keyboard detected — CDC firmware flash needed");
    EXPECT_TRUE(log.contains(
        "warning", "[ElatecFlasher] TWN4 HID keyboard detected at " + m_sysfs.file("1-2") + ", hidraw=/dev/hidraw2"));

    flasher().startFlash();
    ASSERT_EQ(m_hidraw.nodes, std::vector<std::string>{"/dev/hidraw2"});
    EXPECT_EQ(m_hidraw.reports.front(), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    status = flasher().status();
    EXPECT_EQ(status.state, ElatecHidFlashStateE::WaitingForConfigMode);
    EXPECT_EQ(status.message, "Waiting for config mode re-enumeration (PID 000A)...");
    EXPECT_TRUE(log.contains("info", "[ElatecFlasher] Config mode command sent to /dev/hidraw2"));

    // Seen again as a keyboard while waiting: nothing changes.
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::WaitingForConfigMode);

    // It re-enumerates in configuration mode.
    setProduct("1-2", "000A");
    flasher().scan();
    status = flasher().status();
    EXPECT_EQ(status.state, ElatecHidFlashStateE::ConfigModeDetected);
    EXPECT_EQ(status.detected_pid, "000a");
    EXPECT_EQ(status.message, "TWN4 config mode detected — starting flash");

    // And finally as a serial reader.
    setProduct("1-2", "0420");
    addNode("1-2", "1-2:1.0/tty/ttyACM0");
    flasher().scan();
    status = flasher().status();
    EXPECT_EQ(status.state, ElatecHidFlashStateE::Idle);
    EXPECT_EQ(status.detected_pid, "0420");
    EXPECT_EQ(status.serial_port, "/dev/ttyACM0");
    EXPECT_EQ(status.serialize(), (nlohmann::json{{"state", 0},
                                                  {"message", "TWN4 CDC reader detected"},
                                                  {"progress", 0},
                                                  {"detected_pid", "0420"},
                                                  {"hidraw_path", "/dev/hidraw2"},
                                                  {"serial_port", "/dev/ttyACM0"}}));
    EXPECT_EQ(status.serializeSummary(),
              (nlohmann::json{{"state", 0}, {"message", "TWN4 CDC reader detected"}, {"progress", 0}}));
}

TEST_F(HidFlasher, KeyboardReaderWithoutHidrawNodeFailsAndIsTriedAgainAtTheNextScan)
{
    addDevice("3-1", "09d8", "0410");
    flasher().step();
    auto status = flasher().status();
    EXPECT_EQ(status.state, ElatecHidFlashStateE::Failed);
    EXPECT_EQ(status.message, "No hidraw device found for TWN4");
    EXPECT_TRUE(m_hidraw.nodes.empty());

    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::FlashNeeded);
}

TEST_F(HidFlasher, RefusedConfigModeSwitchEndsInFailed)
{
    struct Case {
        IHidrawDevice::ResultE result;
        const char* error;
    };
    const Case cases[] = {
        {IHidrawDevice::ResultE::OpenFailed, "[ElatecFlasher] Failed to open /dev/hidraw0: errno=13"},
        {IHidrawDevice::ResultE::SetFeatureFailed, "[ElatecFlasher] Config mode SET_REPORT failed: errno=13"},
    };
    addDevice("1-4", "09d8", "0410");
    addNode("1-4", "x/hidraw/hidraw0");
    for (const Case& c : cases) {
        flasher().reset();
        m_hidraw.result = c.result;
        LogCapture log;
        flasher().step();
        EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::Failed) << c.error;
        EXPECT_EQ(flasher().status().message, "Failed to enter config mode");
        EXPECT_TRUE(log.contains("error", c.error)) << log.text();
    }
}

TEST_F(HidFlasher, ReaderRemovedWhileAFlashIsNeededReturnsToIdle)
{
    addDevice("1-1", "09d8", "0410");
    flasher().scan();
    ASSERT_EQ(flasher().status().state, ElatecHidFlashStateE::FlashNeeded);
    std::filesystem::remove_all(m_sysfs.file("1-1"));
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::Idle);
    EXPECT_TRUE(flasher().status().message.empty());
}

TEST_F(HidFlasher, BootloaderCountsAsConfigurationModeOnlyAfterASwitchWasNeeded)
{
    addDevice("2-1", "09d8", "0310");
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::Idle);  // nobody asked for it

    setProduct("2-1", "0410");
    addNode("2-1", "a/hidraw/hidraw5");
    flasher().scan();
    ASSERT_EQ(flasher().status().state, ElatecHidFlashStateE::FlashNeeded);
    setProduct("2-1", "0320");
    LogCapture log;
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::ConfigModeDetected);
    EXPECT_EQ(flasher().status().detected_pid, "0410");  // unchanged for a bootloader
    EXPECT_TRUE(log.contains("info", "[ElatecFlasher] TWN4 bootloader detected at " + m_sysfs.file("2-1")));
}

TEST_F(HidFlasher, UnusableEntriesAndRootsChangeNothing)
{
    addDevice(".hidden", "09d8", "0410");
    addDevice("1-5", "zz", "0410");
    addDevice("1-6", "09d8", "");
    std::filesystem::create_directories(m_sysfs.file("usb1"));  // no ids at all
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::Idle);

    flasher().setSysfsRoot(m_sysfs.file("missing"));
    flasher().scan();
    EXPECT_EQ(flasher().status().state, ElatecHidFlashStateE::Idle);

    // startFlash outside FlashNeeded says so.
    LogCapture log;
    flasher().startFlash();
    EXPECT_TRUE(log.contains("warning", "[ElatecFlasher] Cannot start flash — state is 0"));
}

TEST(HidFlasherFiles, SysfsValuesLoseTrailingBlanksAndLineEnds)
{
    TempDir dir;
    zarn::test::writeFile(dir.file("a"), "09d8 \r\nsecond line\n");
    EXPECT_EQ(ElatecHidFlasher::readSysfsFile(dir.file("a")), "09d8");
    EXPECT_EQ(ElatecHidFlasher::readSysfsFile(dir.file("missing")), "");
    EXPECT_EQ(ElatecHidFlasher::findTtyForDevice(dir.file("missing")), "");
}

}  // namespace
