// ctest-labels: concurrency
// ctest-timeout: 300
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/fake_cp_event_listener.h"
#include "log/logging.h"
#include "support/cp_registry_fixture.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/current_limiter/current_consumer_base.h"

namespace zarn::cp {
namespace {

using common::AuthorizedByE;
using common::CurrentFlowE;
using test::CPRegistryTest;

constexpr uint32_t kChargePoints = 4;
constexpr int kSessionsPerChargePoint = 15;
constexpr int kUpdatesPerSession = 8;

class CPRegistryConcurrencyTest : public CPRegistryTest {};

// Drivers report sessions on their own charge points while other threads read the status,
// authorize, deauthorize, reconfigure and list; every session must end in its own closed row.
TEST_F(CPRegistryConcurrencyTest, EventsFromDriversWithReadersAndCommandsStayConsistent)
{
    logging::setLevel(spdlog::level::warn);
    CurrentConsumerBase consumers[kChargePoints];
    for (uint32_t i = 0; i < kChargePoints; ++i) {
        addCP(i + 1, CurrentFlowE::AC, &consumers[i], stl::Optional<unsigned int>(i % kLedZones));
    }
    test::FakeCPEventListener listener;
    registry().addEventListener(&listener);
    std::atomic<int> pushes{0};
    registry().setCPEventCallback([&](const CPEventData&) { pushes.fetch_add(1, std::memory_order_relaxed); });

    std::atomic<bool> driversDone{false};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < kChargePoints; ++i) {
        threads.emplace_back([this, id = i + 1] {
            float reading = 0.0F;
            for (int s = 0; s < kSessionsPerChargePoint; ++s) {
                send(CPEventE::VehicleConnected, id);
                CPEventData started = event(CPEventE::ChargingStarted, id);
                started.session.startEnergyWh = reading;
                started.session.energyWh = reading;
                registry().handleCPEvent(started);
                for (int u = 0; u < kUpdatesPerSession; ++u) {
                    reading += 10.0F;
                    CPEventData update = energyEvent(CPEventE::ChargingUpdate, id, reading);
                    update.session.activePowerW = 3600.0F;
                    update.session.currentA[0] = 16.0F;
                    registry().handleCPEvent(update);
                }
                CPEventData stopped = energyEvent(CPEventE::ChargingStopped, id, reading);
                stopped.session.stopReason = common::StopReasonE::Local;
                registry().handleCPEvent(stopped);
                send(CPEventE::VehicleDisconnected, id);
            }
        });
    }
    // Status readers.
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([this, &driversDone] {
            while (!driversDone.load()) {
                for (uint32_t id = 1; id <= kChargePoints; ++id) {
                    general::GeneralStatus status;
                    EXPECT_EQ(registry().userGetStatus(InternalId(id), status), stl::ErrorE::Ok);
                    status.serialize();
                }
                EXPECT_EQ(registry().list().items.size(), kChargePoints);
                registry().findByConnectorId(0);
            }
        });
    }
    // Cards, remote commands and the periodic pass.
    threads.emplace_back([this, &driversDone] {
        int round = 0;
        while (!driversDone.load()) {
            registry().authorizeSession(stl::String("CARD"), AuthorizedByE::RFID, stl::Optional<InternalId>());
            registry().deauthorize(stl::String("CARD"));
            const InternalId id(static_cast<uint32_t>(round % kChargePoints) + 1);
            registry().authorize(id, stl::String("REMOTE"), AuthorizedByE::Remote);
            registry().deauthorize(id, AuthorizedByE::Remote);
            registry().checkAuthTimers(true, false);
            registry().getCPsWithToken(stl::String("auto"), AuthorizedByE::Auto);
            ++round;
        }
    });
    // Configuration and the energy meters' pause.
    threads.emplace_back([this, &driversDone] {
        uint32_t limit = 7000;
        while (!driversDone.load()) {
            for (uint32_t id = 1; id <= kChargePoints; ++id) {
                registry().updateCP(InternalId(id), nlohmann::json{{"charging_power_limit", limit}}, PrivilegesE::User);
                registry().setEmergencyPause(InternalId(id), true, stl::String("meter lost"));
                registry().setEmergencyPause(InternalId(id), false, stl::String("meter back"));
            }
            limit = limit == 7000 ? 11000 : 7000;
        }
    });

    for (uint32_t i = 0; i < kChargePoints; ++i) {
        threads[i].join();
    }
    driversDone.store(true);
    for (size_t i = kChargePoints; i < threads.size(); ++i) {
        threads[i].join();
    }
    registry().removeEventListener(&listener);

    std::vector<HistoryRecord> rows;
    ASSERT_EQ(ZARNDatabase::instance().getChargingHistoryPage(0, 1000, rows), stl::ErrorE::Ok);
    EXPECT_EQ(rows.size(), kChargePoints * kSessionsPerChargePoint);
    for (const HistoryRecord& row : rows) {
        EXPECT_FLOAT_EQ(row.stop_energy - row.start_energy, 10.0F * kUpdatesPerSession) << row.evse_id;
        EXPECT_EQ(row.stop_reason, common::StopReasonE::Local);
    }
    std::vector<HistoryRecord> open;
    ASSERT_EQ(ZARNDatabase::instance().getUnfinalisedSessions(open), stl::ErrorE::Ok);
    EXPECT_TRUE(open.empty());
    for (uint32_t id = 1; id <= kChargePoints; ++id) {
        const RegisteredCP cp = snapshot(id);
        EXPECT_FALSE(cp.sessionActive);
        EXPECT_FLOAT_EQ(cp.status.last_session_energy.get(), 10.0F * kUpdatesPerSession);
    }
    EXPECT_GE(listener.events().size(),
              static_cast<size_t>(kChargePoints * kSessionsPerChargePoint * (kUpdatesPerSession + 4)));
    EXPECT_EQ(static_cast<size_t>(pushes.load()), listener.events().size());
}

}  // namespace
}  // namespace zarn::cp
