// The board driver against the standalone board emulator program, driven through its command
// channel as system tests and benchmarks drive it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_direction_line.h"
#include "support/emulator_process.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using stl::ErrorE;
using zarn::EVSE;
using zarn::test::EmulatorProcess;

class DorvaneStandaloneEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_emulator.valid());
        ASSERT_TRUE(m_bus.start(m_emulator.ptyPath(), stl::driver::board::UARTConfig{115200}));
        zarn::EVSEInternalConfig config;
        config.evseId = 1;
        m_device = std::make_unique<EVSE::EVSEDevice>(m_bus, stl::time::Millis(1000), config);
    }
    void TearDown() override
    {
        m_device.reset();
        m_bus.stop();
    }

    // The request ids of the emulator's log, in order.
    std::vector<std::string> loggedIds()
    {
        bool ok = false;
        std::vector<std::string> ids;
        for (const std::string& line : m_emulator.command("log", ok)) {
            if (line.rfind("RX ", 0) == 0) {
                ids.push_back(line.substr(line.find(' ', 3) + 1, 4));
            }
        }
        EXPECT_TRUE(ok);
        return ids;
    }

    zarn::test::FakeDirectionLine m_line;
    EmulatorProcess m_emulator{"dorvane_board_emulator"};
    stl::driver::board::RS485 m_bus;
    std::unique_ptr<EVSE::EVSEDevice> m_device;
};

TEST_F(DorvaneStandaloneEmulatorTest, StartUpAndAuthorizationOverTheProgramsTerminal)
{
    ASSERT_TRUE(m_emulator.send("vendor 1 0 4.9.9"));
    ASSERT_EQ(m_device->configureHardware(), ErrorE::Ok);
    EXPECT_EQ(m_device->poll(), ErrorE::Ok);
    const std::vector<std::string> ids = loggedIds();
    ASSERT_EQ(ids.size(), 14U);  // 11 vendor items, the configuration twice, one control request
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "44CC"), 11);
    EXPECT_EQ(ids[11], "33BB");
    EXPECT_EQ(ids[12], "33BB");
    EXPECT_EQ(ids[13], "55DD");

    ASSERT_TRUE(m_emulator.send("set 1 vehicle 1"));
    EXPECT_EQ(m_device->poll(), ErrorE::Ok);
    ASSERT_TRUE(m_device->readyToCharge());
    ASSERT_EQ(m_device->authorize("tok", EVSEAuthorizedByE::Remote), ErrorE::Ok);
    EXPECT_EQ(m_device->poll(), ErrorE::Ok);
    bool ok = false;
    const std::vector<std::string> last = m_emulator.command("last 1", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(last.size(), 1U);
    // Default settings (charging mode Off, default one-phase 16 A) and a grant of 0 W from the
    // limiter (no limits set): not enabled with 0 A, defaults byte 0x80 + 16.
    EXPECT_EQ(last[0], "COMMAND 1 CURRENT 0 DEFAULTS 144");
}

TEST_F(DorvaneStandaloneEmulatorTest, CommandChannelRefusesBadCommandsAndGoesOn)
{
    bool ok = true;
    for (const char* line : {"set 9 vehicle 1", "fault 1 bogus", "last x", "set 1 colour 3", "fault 1 short many"}) {
        m_emulator.command(line, ok);
        EXPECT_FALSE(ok) << line;
    }
    EXPECT_TRUE(m_emulator.send("set 1 vehicle 1"));
    ASSERT_EQ(m_device->configureHardware(), ErrorE::Ok);
}

TEST_F(DorvaneStandaloneEmulatorTest, CutAndCorruptRepliesFailTheExchangeOnly)
{
    ASSERT_EQ(m_device->configureHardware(), ErrorE::Ok);
    ASSERT_EQ(m_device->poll(), ErrorE::Ok);
    struct Row {
        const char* fault;
        ErrorE result;
    };
    const Row rows[] = {{"badcrc", ErrorE::FormatError},   {"wrongid", ErrorE::FormatError},
                        {"wronglen", ErrorE::FormatError}, {"wrongevse", ErrorE::UnknownDeviceID},
                        {"short", ErrorE::BusError},       {"silence", ErrorE::BusError}};
    for (const Row& row : rows) {
        ASSERT_TRUE(m_emulator.send(std::string("fault 1 ") + row.fault + " 1"));
        EXPECT_EQ(m_device->poll(), row.result) << row.fault;
        EXPECT_EQ(m_device->poll(), ErrorE::Ok) << "after " << row.fault;
    }
}

}  // namespace
