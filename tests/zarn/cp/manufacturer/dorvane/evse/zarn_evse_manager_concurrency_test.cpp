// ctest-labels: concurrency
// ctest-timeout: 180
// The EVSE manager and its boards under several threads: a board removed while its poll hands
// the registry an event whose handling calls back into the manager, and callers on many threads
// while the bus worker polls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/dorvane_board_fixture.h"
#include "support/log_capture.h"
#include "zarn/cp/manufacturer/dorvane/evse/dorvane_factory.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse_manager.h"

namespace {

using hardware::evse::EVSEAuthorizedByE;
using stl::ErrorE;
using zarn::EVSEManager;
using zarn::cp::CPEventE;
using zarn::cp::InternalId;
using zarn::test::DorvaneStationTest;

// Holds the bus worker inside the registry's handling of VehicleConnected until released.
class HoldingListener : public zarn::cp::CPEventListener {
public:
    void onCPEvent(const zarn::cp::CPEventData& event) override
    {
        if (event.event != CPEventE::VehicleConnected) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    }
    bool waitInside(long timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

class DorvaneManagerConcurrencyTest : public DorvaneStationTest {
protected:
    InternalId create(uint32_t evseId)
    {
        zarn::cp::CPCreationContext context;
        context.config = {{"evse_id", evseId}};
        const zarn::cp::CPCreationResult result = zarn::cp::DorvaneEVSEFactory::instance().create(context);
        EXPECT_EQ(result.status, ErrorE::Ok);
        return result.internalId;
    }
};

TEST_F(DorvaneManagerConcurrencyTest, RemovalWhilePollDeliversAPendingAuthorizationCompletes)
{
    const InternalId id = create(1);
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 8000));
    // A card tapped with no vehicle anywhere: the free charge point holds it as pending.
    ASSERT_EQ(registry().authorizeSession("card-1", zarn::cp::common::AuthorizedByE::RFID, stl::Optional<InternalId>()),
              ErrorE::Ok);

    HoldingListener holding;
    registry().addEventListener(&holding);
    board("set 1 vehicle 1");
    // The bus worker is now inside the poll's event delivery; the vehicle will take the pending
    // authorization, which calls back into the EVSE manager once the registry lets go.
    ASSERT_TRUE(holding.waitInside(5000));

    std::promise<ErrorE> removed;
    std::future<ErrorE> result = removed.get_future();
    std::thread remover([&removed, id] { removed.set_value(EVSEManager::instance().removeEvse(id)); });
    stl::thread::sleepFor(300);  // the removal is waiting for the board to leave its bus
    holding.release();

    const auto log = logWindow();
    // Well within the 5 s that a detach may take before it gives up.
    if (result.wait_for(std::chrono::seconds(4)) != std::future_status::ready) {
        ADD_FAILURE() << "removal did not complete: deadlock between the EVSE manager and the bus worker";
        std::_Exit(1);
    }
    remover.join();
    EXPECT_EQ(result.get(), ErrorE::Ok);
    EXPECT_EQ(log.count("warning", "EVSE detach timed out"), 0U);
    EXPECT_EQ(EVSEManager::instance().count(), 0U);
    EXPECT_EQ(EVSEManager::instance().getConsumer(id), nullptr);
    registry().removeEventListener(&holding);
}

TEST_F(DorvaneManagerConcurrencyTest, CallersOnManyThreadsWhileTheBusPolls)
{
    m_emulator.addBoard(2);
    const InternalId first = create(1);
    const InternalId second = create(2);
    ASSERT_TRUE(m_recorder.waitFor(CPEventE::ConnectionStateChanged, 8000, 2));
    board("set 1 vehicle 1");
    board("set 2 vehicle 2");

    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            EVSEManager& manager = EVSEManager::instance();
            const InternalId id = t % 2 == 0 ? first : second;
            const stl::String token(t % 2 == 0 ? "a" : "b");
            while (!stop.load()) {
                manager.tryAuthorize(id, token, EVSEAuthorizedByE::Remote);
                manager.pauseCharging(token);
                manager.resumeCharging(token);
                manager.deauthorize(id, "");
                manager.getConsumer(id);
                manager.count();
                if (auto* device = dynamic_cast<zarn::EVSE::EVSEDevice*>(manager.getConsumer(id))) {
                    device->evseGet();
                    device->readyToCharge();
                }
                stl::thread::sleepFor(1);
            }
        });
    }
    // Let the worker poll both boards a few times meanwhile.
    const size_t before = m_emulator.requests().size();
    ASSERT_TRUE(m_emulator.waitFor(
        [before](const std::vector<dorvane_emu::Request>& all) { return all.size() >= before + 6; }, 8000));
    stop.store(true);
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(EVSEManager::instance().count(), 2U);
}

}  // namespace
