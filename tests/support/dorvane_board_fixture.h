// Stations with Dorvane boards on an emulated RS-485 bus, for the board driver and EVSE manager
// tests.
//
// DorvaneBusTest: a temporary working folder with its config.json and station database, the
// current limit manager at 3 phases and 230 V, the board emulator on a pseudo-terminal with board
// 1, an RS-485 bus opened on it (its worker steps only attached devices) and an event recorder on
// the registry. Tests create devices on the bus and drive them by hand (configureHardware, poll)
// from the test thread, so every cycle is theirs to time.
//
// DorvaneStationTest: the same station with the RS-485 service running channel 1 on the
// emulator, so that the EVSE manager picks it and the bus worker polls its boards on schedule,
// and the Dorvane vendor manager registered with the registry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/board/rs485.h"
#include "emulators/common/dorvane_board.h"
#include "fakes/fake_direction_line.h"
#include "support/log_capture_mt.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_vendor_manager.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"
#include "zarn/current_limiter/current_limit_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::test {

// Hears every registry event and lets a test wait for the ones it expects.
class CPEventRecorder : public cp::CPEventListener {
public:
    void onCPEvent(const cp::CPEventData& event) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    std::vector<cp::CPEventData> events() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::vector<cp::CPEventE> codes() const
    {
        std::vector<cp::CPEventE> out;
        for (const cp::CPEventData& event : events()) {
            out.push_back(event.event);
        }
        return out;
    }
    // Codes other than the running updates, in order.
    std::vector<cp::CPEventE> changes() const
    {
        std::vector<cp::CPEventE> out;
        for (cp::CPEventE code : codes()) {
            if (code != cp::CPEventE::ChargingUpdate) {
                out.push_back(code);
            }
        }
        return out;
    }
    size_t count(cp::CPEventE code) const
    {
        size_t n = 0;
        for (cp::CPEventE c : codes()) {
            n += c == code ? 1 : 0;
        }
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
    }
    // Waits until `count` events with the code have come; false when the time ran out.
    bool waitFor(cp::CPEventE code, long timeoutMs, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (const cp::CPEventData& event : m_events) {
                n += event.event == code ? 1 : 0;
            }
            return n >= count;
        });
    }
    // The last event with the code (a default event when there is none).
    cp::CPEventData last(cp::CPEventE code) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
            if (it->event == code) {
                return *it;
            }
        }
        return cp::CPEventData();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<cp::CPEventData> m_events;
};

// The log lines captured since the window was opened.
class LogWindow {
public:
    explicit LogWindow(const ThreadSafeLogCapture& capture) : m_capture(capture), m_mark(capture.lines().size()) {}

    size_t count(const std::string& level, const std::string& text) const
    {
        const std::vector<std::string> lines = m_capture.lines();
        const std::string prefix = level + "|";
        size_t n = 0;
        for (size_t i = m_mark; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.compare(0, prefix.size(), prefix) == 0 && line.find(text, prefix.size()) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    bool contains(const std::string& level, const std::string& text) const { return count(level, text) > 0; }

private:
    const ThreadSafeLogCapture& m_capture;
    size_t m_mark;
};

class DorvaneBusTest : public ::testing::Test {
protected:
    static constexpr uint32_t kBoard = 1;

    void SetUp() override
    {
        m_cwd = std::make_unique<ScopedCwd>(m_dir.path());
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
        ASSERT_EQ(ZARNDatabase::instance().open(), stl::ErrorE::Ok);
        setLimitA(32.0F);
        ASSERT_TRUE(m_emulator.start());
        m_emulator.addBoard(kBoard);
        registry().addEventListener(&m_recorder);
    }

    void TearDown() override
    {
        registry().removeEventListener(&m_recorder);
        m_bus.stop();
        m_emulator.stop();
    }

    static cp::GeneralCPManager& registry() { return cp::GeneralCPManager::instance(); }
    static CurrentLimitManager& limiter() { return CurrentLimitManager::instance(); }

    // Every limit of the station at `amps` per phase, 3 phases at 230 V.
    static void setLimitA(float amps)
    {
        CurrentLimitManager& clm = limiter();
        clm.setPhaseCount(3);
        clm.setNominalVoltage(230.0F);
        clm.setMainCBIMax(amps);
        clm.setChrgCBIMax(amps);
        clm.setUserILimit(amps);
        clm.setExternILimit(amps);
    }

    // Opens the bus on the emulator's terminal (its worker starts too).
    void openBus() { ASSERT_TRUE(m_bus.start(m_emulator.slavePath(), stl::driver::board::UARTConfig{115200})); }

    // The default settings of a board at `evseId` with internal id `id`.
    static EVSEInternalConfig settings(uint32_t id, uint32_t evseId = kBoard)
    {
        EVSEInternalConfig config;
        config.evseId = evseId;
        config.internalId = cp::InternalId(id);
        config.chargingMode = hardware::evse::EVSEChargingModeE::Mode3F;
        config.chargingModeDefault = hardware::evse::EVSEChargingModeE::Mode3F;
        return config;
    }

    // A device on the bus, not attached (the test drives it), its charge point registered (without
    // the device as its consumer: the registry would keep the pointer after the test drops it).
    std::unique_ptr<EVSE::EVSEDevice> makeDevice(const EVSEInternalConfig& config)
    {
        auto device = std::make_unique<EVSE::EVSEDevice>(m_bus, stl::time::Millis(1000), config);
        // As the EVSE manager does: the settings give the consumer its priority and request.
        EVSEInternalSet set;
        static_cast<EVSEInternalConfig&>(set) = config;
        device->evseInternalSet(set);
        registry().registerCP(config.internalId.get(), cp::common::CurrentFlowE::AC, nullptr);
        return device;
    }

    // Runs the emulator command; fails the test on an error.
    void board(const std::string& line) { ASSERT_EQ(m_emulator.command(line), "OK") << line; }

    // The requests of the emulator log with this id.
    std::vector<dorvane_emu::Request> requestsWithId(uint16_t id) const
    {
        std::vector<dorvane_emu::Request> out;
        for (const dorvane_emu::Request& r : m_emulator.requests()) {
            if (r.id() == id) {
                out.push_back(r);
            }
        }
        return out;
    }

    // The log lines logged from now on (the capture is in place before any thread starts).
    LogWindow logWindow() const { return LogWindow(m_log); }

    ThreadSafeLogCapture m_log;
    TempDir m_dir;
    std::unique_ptr<ScopedCwd> m_cwd;
    FakeDirectionLine m_line;
    mutable dorvane_emu::DorvaneBoardEmulator m_emulator;
    stl::driver::board::RS485 m_bus;
    CPEventRecorder m_recorder;
};

class DorvaneStationTest : public DorvaneBusTest {
protected:
    void SetUp() override
    {
        DorvaneBusTest::SetUp();
        nlohmann::json channel = {{"channel_id", 1}, {"serial_port", m_emulator.slavePath()}, {"baud_rate", 115200}};
        ConfigManager::instance().setSection("rs485", {{"channels", nlohmann::json::array({channel})}});
        ASSERT_TRUE(RS485Service::instance().start());
        ASSERT_TRUE(RS485Service::instance().available());
        registry().registerVendorManager(&cp::DorvaneVendorManager::instance());
    }

    void TearDown() override
    {
        RS485Service::instance().stop();
        DorvaneBusTest::TearDown();
    }
};

}  // namespace zarn::test
